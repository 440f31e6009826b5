#pragma once
// The application object. It is the one place where an exception that leaves an event handler, or
// the creation of the window, is shown to the user: an error box with the application's title, and
// the program goes on. Handlers that Qt calls through signals are run through runGuarded, so an
// error never unwinds through Qt's frames (which are not exception-safe); notify() catches what an
// event handler of our own lets escape. GUI thread only.

#include <QApplication>

#include <exception>
#include <functional>

class Application : public QApplication
{
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs work; an exception that leaves it is shown in the error box, as for an event handler.
    // LoadCancelled (the user stopped the load) passes through.
    static void runGuarded(const std::function<void()>& work);
    // Shows the error box for an exception.
    static void showException(const std::exception& error);

    // The title: the running program's file name up to its first full stop, letters after the
    // first in lower case.
    static QString title();
    // The box's message: a full stop is appended when the last character's code is above 46.
    static QString boxMessage(const QString& message);

    // The main window, which owns the error boxes (so they carry its icon and stay over it); nullptr
    // while there is none. The window names itself when it is built and unnames itself when it goes.
    static QWidget* mainWindow();
    static void setMainWindow(QWidget* window);

    // What shows an error instead of the box (tests record the messages).
    using ErrorBox = std::function<void(const QString& caption, const QString& message)>;
    // Puts box in place of the error box while it lives; the one before comes back when it goes.
    class ScopedErrorBox
    {
    public:
        explicit ScopedErrorBox(ErrorBox box);
        ~ScopedErrorBox();
        ScopedErrorBox(const ScopedErrorBox&) = delete;
        ScopedErrorBox& operator=(const ScopedErrorBox&) = delete;

    private:
        ErrorBox m_before;
    };
};
