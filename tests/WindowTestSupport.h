#pragma once
// What the window's tests share: starting the window as the program does, typing, reading a list,
// recording the error box. For test programs that link the window.

#include "TestSupport.h"

#include "Application.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QListWidget>

#include <memory>

namespace testsupport {

// A window started as the program starts it: created, its creation handler run under the error box,
// then shown.
inline std::unique_ptr<TForm1> startWindow(const QString& dir)
{
    auto form = std::make_unique<TForm1>(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
    Application::runGuarded([&] { form->FormCreate(form.get()); });
    form->show();
    return form;
}

// Replaces the edit's text by typing it, key by key, as a user does.
inline void type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The texts of a list's rows.
inline QStringList rows(const QListWidget* list)
{
    QStringList r;
    for (int i = 0; i < list->count(); ++i)
        r << list->item(i)->text();
    return r;
}

// Records the error box's messages instead of showing them, while it lives.
class ErrorBoxRecorder
{
public:
    ErrorBoxRecorder()
    {
        Application::setErrorBox([this](const QString& caption, const QString& message) {
            captions << caption;
            messages << message;
        });
    }
    ~ErrorBoxRecorder() { Application::setErrorBox(nullptr); }
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;
    QStringList captions;
    QStringList messages;
};

} // namespace testsupport
