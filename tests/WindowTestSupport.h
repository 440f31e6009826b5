#pragma once
// What the window's tests share: starting the window through the program's own start, typing, reading
// a list, recording the error box and the questions about data. For test programs that link the
// window.

#include "TestSupport.h"

#include "Application.h"
#include "DataStart.h"
#include "DataTexts.h"
#include "Unit1.h"
#include "WindowStart.h"

#include <QLineEdit>
#include <QListWidget>

#include <memory>

namespace testsupport {

// A window on the data folder dir, started by the program's own start (showAtStart): file and
// usersOwnFolder as there. Shown unless its load was cancelled.
inline std::unique_ptr<TForm1> startWindow(const QString& dir, const QString& file = QString(),
                                           bool usersOwnFolder = false)
{
    auto form = std::make_unique<TForm1>(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
    showAtStart(*form, file, usersOwnFolder);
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
    QStringList captions;
    QStringList messages;

private:
    Application::ScopedErrorBox m_box{[this](const QString& caption, const QString& message) {
        captions << caption;
        messages << message;
    }};
};

// Answers the questions about data as a test says, and records what was asked and told, while it
// lives.
class PromptRecorder : public DataPrompts
{
public:
    // The files chosen at a first start, one after another until one is placed ("<sample>": the
    // sample offered); none: the user leaves.
    QStringList choices;
    bool replace = true;
    bool reread = false;

    QStringList offeredSamples; // one per first start
    QStringList problems;       // what choosing told, in the dialog or in a box
    QStringList notes;
    QStringList replaceAsked;
    QStringList rereadAsked;

    void firstStart(const QString&, const QString& sample, const Choose& choose) override
    {
        offeredSamples << sample;
        for (const QString& path : choices) {
            const DataFolder::Placed placed = choose(path == QLatin1String("<sample>") ? sample : path);
            if (placed.ok) return;
            problems << DataTexts::problemText(placed.problem);
        }
    }
    bool askReplace(const QString& file, const QString&) override
    {
        replaceAsked << file;
        return replace;
    }
    bool askReread(const QString& pairList, const QString& converted) override
    {
        rereadAsked << pairList + QLatin1Char(' ') + converted;
        return reread;
    }
    void tell(const QString& message, bool problem) override { (problem ? problems : notes) << message; }

private:
    DataStart::ScopedPrompts m_use{*this};
};

} // namespace testsupport
