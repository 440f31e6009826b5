/*
 * Turns exceptions that leave an event handler or guarded work into a message for the user. Both
 * catch paths end in showException, which passes the text to a substitute installed by
 * ScopedErrorBox or else opens a modal box over the main window. The substitute and the window are
 * process-wide state held in function-local statics.
 */
#include "Application.h"

#include "Exceptions.h"
#include "store/LoadProgress.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <utility>

namespace {

Application::ErrorBox& errorBox()
{
    static Application::ErrorBox box;
    return box;
}

// QPointer becomes null by itself when the widget is destroyed, so an error box never gets a
// dangling parent.
QPointer<QWidget>& mainWindowSlot()
{
    static QPointer<QWidget> window;
    return window;
}

QString messageOf(const std::exception& error)
{
    if (auto* e = dynamic_cast<const Exception*>(&error)) return e->Message();
    return QString::fromUtf8(error.what());
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showException(error);
    }
    // After a caught exception the event counts as not handled.
    return false;
}

void Application::runGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const LoadCancelled&) {
        throw; // the user ended the program; nothing to tell
    } catch (const std::exception& error) {
        showException(error);
    }
}

QString Application::title()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty()) name = QCoreApplication::applicationName();
    // The first full stop counts, not the last: PairTool.v2.exe gives PairTool, and then Pairtool.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString Application::boxMessage(const QString& message)
{
    return messageWithFullStop(message);
}

void Application::showException(const std::exception& error)
{
    const QString message = boxMessage(messageOf(error));
    if (errorBox()) {
        errorBox()(title(), message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title(), message, QMessageBox::Ok, mainWindow());
    box.exec();
}

QWidget* Application::mainWindow()
{
    return mainWindowSlot();
}

void Application::setMainWindow(QWidget* window)
{
    mainWindowSlot() = window;
}

// Keeping the previous box lets scopes nest, provided they end in the reverse order of their
// creation.
Application::ScopedErrorBox::ScopedErrorBox(ErrorBox box)
    : m_before(std::exchange(errorBox(), std::move(box)))
{
}

Application::ScopedErrorBox::~ScopedErrorBox()
{
    errorBox() = std::move(m_before);
}
