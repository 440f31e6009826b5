// How the window comes to its data: the first start without data, a file given on the command line
// ("Open with") or dropped on the window, and the question about a converted file older than its pair
// list. The questions are answered by a recorder; the first-start dialog itself is driven by clicks.

#include "Application.h"
#include "DataStart.h"
#include "FirstStartDialog.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace testsupport;

namespace {

// What the distance field shows for from typed on the left and to on the right.
QString distance(TForm1& form, const QString& from, const QString& to)
{
    type(form.EditName1, from);
    type(form.EditName2, to);
    return form.Edit1->text();
}

void drop(QWidget* target, const QString& file)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QVERIFY(event.isAccepted());
}

#ifndef _WIN32 // its fault is injected under the Linux file layer
// The operating system's files, where no link can be made and chosen files lie on a drive that may
// be gone at the next start: they are copied.
class NoLinks : public FaultyFileSystem
{
public:
    NoLinks()
    {
        fail("symlink", EPERM);
        inPlace = false;
    }
};
#endif

} // namespace

class TestDataStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStart_data();
    void firstStart();
    void openWith_data();
    void openWith();
    void droppedFileOpens_data();
    void droppedFileOpens();
    void dropTakesOneLocalFile_data();
    void dropTakesOneLocalFile();
    void staleQuestionAskedOnce();
    void firstStartDialog_data();
    void firstStartDialog();
    void dialogDefaultButton_data();
    void dialogDefaultButton();
    void rereadKeepsTheUsersConvertedFile();

private:
    // Files moved aside are dated kAsideDay.
    DayClock m_day;
    ErrorBoxRecorder* m_errors = nullptr;
    std::unique_ptr<QTemporaryDir> m_files; // the user's files, outside the data folder
    QString file(const QString& name, const QByteArray& bytes)
    {
        writeFile(m_files->filePath(name), bytes);
        return m_files->filePath(name);
    }
};

void TestDataStart::init()
{
    platform::setClock(&m_day);
    m_errors = new ErrorBoxRecorder;
    m_files = std::make_unique<QTemporaryDir>();
}

void TestDataStart::cleanup()
{
    platform::setClock(nullptr);
    delete m_errors;
    m_errors = nullptr;
}

void TestDataStart::firstStart_data()
{
    // choices: file names made by the test ("pairs", "converted", "text"), or "<sample>".
    QTest::addColumn<bool>("usersOwnFolder");
    QTest::addColumn<bool>("danglingLink");
    QTest::addColumn<bool>("sampleInstalled");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("shown"); // the distance from object 1 (or 7) to 2 (or 8); empty: no data
    QTest::addColumn<QStringList>("errorBox");
    QTest::newRow("the sample") << true << false << true << QStringList{"<sample>"} << true << ""
                                << "12" << QStringList{};
    QTest::newRow("a file chosen after one that is not data")
        << true << false << true << QStringList{"text", "converted"} << true << "не похож на данные"
        << "78" << QStringList{};
    QTest::newRow("leaving: the empty window, no error box")
        << true << false << true << QStringList{} << true << ""
        << "" << QStringList{};
    QTest::newRow("no sample installed") << true << false << false << QStringList{"pairs"} << true << ""
                                         << "12" << QStringList{};
#ifndef _WIN32 // a symbolic link needs a privilege most Windows users lack
    QTest::newRow("a link whose target is gone counts as no data")
        << true << true << true << QStringList{"pairs"} << true << ""
        << "12" << QStringList{};
#endif
    QTest::newRow("a named folder: as ever, the error box")
        << false << false << true << QStringList{"pairs"} << false << ""
        << "" << QStringList{"The specified file was not found."};
}

void TestDataStart::firstStart()
{
    QFETCH(bool, usersOwnFolder);
    QFETCH(bool, danglingLink);
    QFETCH(bool, sampleInstalled);
    QFETCH(QStringList, choices);
    QFETCH(bool, offered);
    QFETCH(QString, problem);
    QFETCH(QString, shown);
    QFETCH(QStringList, errorBox);
    QTemporaryDir dataDir;
    // The sample is installed in a folder the standard data folders name.
#ifdef _WIN32
    // Windows' standard data folders are not named by the environment; besides the user's own and
    // ProgramData they are the program's folder and its "data", where the installer puts the sample.
    // So the sample goes beside this program, and away again after the windows that read it.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
    QDir(installed + "/kolvane").removeRecursively(); // left by a run that was cut short
    const auto removeSample = qScopeGuard([&] {
        QDir(installed + "/kolvane").removeRecursively();
        QDir().rmdir(installed);
    });
#else
    QTemporaryDir installedDir, home;
    const QString installed = installedDir.path();
    ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(installed));
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(home.path()));
#endif
    if (sampleInstalled) {
        QVERIFY(QDir(installed).mkpath("kolvane"));
        writeFile(installed + "/kolvane/Vardel.csv", kPairs);
    }
    if (danglingLink) QVERIFY(QFile::link(m_files->filePath("gone.csv"), dataDir.filePath("Vardel.csv")));
    const QMap<QString, QByteArray> named{
        {"pairs", kPairs}, {"converted", kConvertedSevenEight}, {"text", "a;b\r\n"}};
    PromptRecorder prompts;
    for (const QString& choice : choices)
        prompts.choices << (named.contains(choice) ? file(choice + ".csv", named[choice]) : choice);

    auto form = startWindow(dataDir.path(), QString(), usersOwnFolder);
    QCOMPARE(prompts.offeredSamples.size(), offered ? 1 : 0);
    if (offered)
        QCOMPARE(prompts.offeredSamples.first(),
                 sampleInstalled ? installed + "/kolvane/Vardel.csv" : QString());
    QCOMPARE(prompts.problems.size(), problem.isEmpty() ? 0 : 1);
    if (!problem.isEmpty())
        QVERIFY2(prompts.problems.first().contains(problem), qPrintable(prompts.problems[0]));
    QCOMPARE(m_errors->messages, errorBox);
    QVERIFY(form->isVisible());
    const bool converted = shown == "78";
    QCOMPARE(distance(*form, converted ? "7" : "1", converted ? "8" : "2"), shown);
    if (shown.isEmpty()) QCOMPARE(form->ListBox1->count(), 0);
    // The choice lasts: a second start opens straight on it, asking nothing.
    if (!shown.isEmpty()) {
        form.reset();
        PromptRecorder again;
        auto second = startWindow(dataDir.path(), QString(), usersOwnFolder);
        QCOMPARE(again.offeredSamples, QStringList{});
        QCOMPARE(distance(*second, converted ? "7" : "1", converted ? "8" : "2"), shown);
    }
}

void TestDataStart::openWith_data()
{
    // before: the folder's data ("" none, "placed": Kolvane's link to a first export, "stale": that
    // link with its converted file, the export changed since, "by hand": the user's own files);
    // given: "other" (another pair list), "same" (the first export), "text".
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("shown"); // "12" the first data, "34" the given file's
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("dropped"); // the file dropped on the window instead of given at the start
    for (const bool dropped : {false, true}) {
        const char* how = dropped ? "dropped on the window: " : "";
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s%s", how, name); };
        row("into a folder without data, no question") << ""
                                                       << "other" << true << false << "34"
                                                       << "" << dropped;
        row("replacing, after yes") << "placed"
                                    << "other" << true << true << "34"
                                    << "" << dropped;
        row("replacing, after no") << "placed"
                                   << "other" << false << true << "12"
                                   << "" << dropped;
        row("the same file again, no question") << "placed"
                                                << "same" << true << false << "12"
                                                << "" << dropped;
        row("the same file again, changed since it was converted: no question either")
            << "stale"
            << "same" << true << false << "12"
            << "" << dropped;
        row("not a data file: told, nothing asked") << "placed"
                                                    << "text" << true << false << "12"
                                                    << "не похож на данные" << dropped;
        row("the user's own files are kept aside, and that is told")
            << "by hand"
            << "other" << true << true << "34"
            << "сохранены в папке данных под новыми именами" << dropped;
    }
}

void TestDataStart::openWith()
{
    QFETCH(QString, before);
    QFETCH(QString, given);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(QString, shown);
    QFETCH(QString, told);
    QFETCH(bool, dropped);
    QTemporaryDir dataDir;
    const QString first = file("first.csv", kPairs);
    if (before == "placed" || before == "stale") QVERIFY(DataFolder(dataDir.path()).place(first).ok);
    if (before == "stale") {
        startWindow(dataDir.path()); // converts it
        setModified(dataDir.filePath("FormatedVardel.csv"), -60);
        writeFile(first, kPairs + kOtherPairs);
    }
    if (before == "by hand") {
        writeFile(dataDir.filePath("Vardel.csv"), kPairs);
        writeFile(dataDir.filePath("FormatedVardel.csv"), "1;Alpha\r\n2;Beta\r\n\r\n;12\r\n21;\r\n");
    }
    const QMap<QString, QString> files{
        {"other", file("other.csv", kOtherPairs)}, {"same", first}, {"text", file("text.csv", "hello\r\n")}};
    const QMap<QString, QByteArray> keptBefore{
        {"Vardel.csv", readFile(dataDir.filePath("Vardel.csv"))},
        {"FormatedVardel.csv", readFile(dataDir.filePath("FormatedVardel.csv"))}};
    const QByteArray givenBytes = readFile(files[given]);
    PromptRecorder prompts;
    prompts.replace = answer;
    auto form = startWindow(dataDir.path(), dropped ? QString() : files[given], true);
    // The first start without data offers the sample, which the recorder leaves, before the drop.
    QCOMPARE(prompts.offeredSamples.size(), dropped && before.isEmpty() ? 1 : 0);
    // A start on data whose export changed asks whether to read it again; a drop asks nothing more.
    const qsizetype rereadAtStart = prompts.rereadAsked.size();
    QCOMPARE(rereadAtStart, dropped && before == "stale" ? 1 : 0);
    if (dropped) drop(form.get(), files[given]);
    QCOMPARE(prompts.replaceAsked, asked ? QStringList{files[given]} : QStringList{});
    QCOMPARE(prompts.rereadAsked.size(), rereadAtStart);
    QCOMPARE(m_errors->messages, QStringList{});
    const QStringList toldAll = prompts.problems + prompts.notes;
    QCOMPARE(toldAll.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty()) QVERIFY2(toldAll.first().contains(told), qPrintable(toldAll.first()));
    QCOMPARE(distance(*form, shown == "34" ? "3" : "1", shown == "34" ? "4" : "2"), shown);
    // The given file is only read; what the user had is still there, under its name or aside.
    QCOMPARE(readFile(files[given]), givenBytes);
    if (before == "by hand") {
        QCOMPARE(readFile(dataDir.filePath(asideNameFor("Vardel", kAsideDay))), keptBefore["Vardel.csv"]);
        QCOMPARE(readFile(dataDir.filePath(asideNameFor("FormatedVardel", kAsideDay))),
                 keptBefore["FormatedVardel.csv"]);
    }
}

void TestDataStart::droppedFileOpens_data()
{
    QTest::addColumn<bool>("withData");
    QTest::newRow("on the empty window") << false;
    QTest::newRow("on a window with data") << true;
}

void TestDataStart::droppedFileOpens()
{
    QFETCH(bool, withData);
    QTemporaryDir dataDir;
    if (withData) QVERIFY(DataFolder(dataDir.path()).place(file("first.csv", kPairs)).ok);
    PromptRecorder prompts; // leaves the first-start choice
    auto form = startWindow(dataDir.path(), QString(), true);
    QCOMPARE(prompts.offeredSamples.size(), withData ? 0 : 1);
    // Typed before the drop, ranked again after it.
    type(form->EditName1, "3");
    type(form->EditName2, "4");
    QCOMPARE(form->Edit1->text(), QString());
    drop(form.get(), file("other.csv", kOtherPairs));
    QCOMPARE(prompts.replaceAsked.size(), withData ? 1 : 0);
    QCOMPARE(form->Edit1->text(), QString("34"));
    QCOMPARE(form->ListBox1->count(), 1);
    QCOMPARE(m_errors->messages, QStringList{});
    QVERIFY(QFile::exists(dataDir.filePath("FormatedVardel.csv")));
}

void TestDataStart::dropTakesOneLocalFile_data()
{
    // The main window (holding the first data) and the first-start dialog take a drag the same way.
    QTest::addColumn<bool>("onDialog");
    QTest::addColumn<QStringList>("dropped"); // "other" and "third": pair lists; "web": no local file
    QTest::addColumn<bool>("taken");
    QTest::newRow("one file on the dialog") << true << QStringList{"other"} << true;
    QTest::newRow("two files on the dialog: neither") << true << QStringList{"other", "third"} << false;
    QTest::newRow("two files on the window: neither") << false << QStringList{"other", "third"} << false;
    QTest::newRow("a web address on the window") << false << QStringList{"web"} << false;
}

void TestDataStart::dropTakesOneLocalFile()
{
    QFETCH(bool, onDialog);
    QFETCH(QStringList, dropped);
    QFETCH(bool, taken);
    QTemporaryDir dataDir;
    QList<QUrl> urls;
    for (const QString& name : dropped)
        urls << (name == "web"
                     ? QUrl("https://example.org/Vardel.csv")
                     : QUrl::fromLocalFile(file(name + ".csv", name == "other" ? kOtherPairs : kPairs)));
    QMimeData mime;
    mime.setUrls(urls);
    PromptRecorder prompts;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<FirstStartDialog> dialog;
    QWidget* target = nullptr;
    if (onDialog) {
        dialog = std::make_unique<FirstStartDialog>(dataDir.path(), QString(), [&](const QString& path) {
            return DataFolder(dataDir.path()).place(path);
        });
        target = dialog.get();
    } else {
        QVERIFY(DataFolder(dataDir.path()).place(file("first.csv", kPairs)).ok);
        form = startWindow(dataDir.path(), QString(), true);
        target = form.get();
    }
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QCOMPARE(event.isAccepted(), taken);
    if (onDialog) {
        QCOMPARE(dialog->placed(), taken);
        QCOMPARE(DataFolder(dataDir.path()).hasData(), taken);
    } else {
        QCOMPARE(prompts.replaceAsked, QStringList{});
        QCOMPARE(distance(*form, "1", "2"), QString("12")); // the first data still
    }
    QCOMPARE(prompts.problems, QStringList{});
    QCOMPARE(m_errors->messages, QStringList{});
}

void TestDataStart::staleQuestionAskedOnce()
{
    QTemporaryDir dataDir;
    const QString exported = file("export.csv", kPairs);
    QVERIFY(DataFolder(dataDir.path()).place(exported).ok);
    startWindow(dataDir.path(), QString(), true); // converts it
    const QString converted = dataDir.filePath("FormatedVardel.csv");
    // A new export after the converted file was written.
    setModified(converted, -60);
    writeFile(exported, kOtherPairs);
    {
        PromptRecorder prompts;
        prompts.reread = false;
        auto form = startWindow(dataDir.path(), QString(), true);
        // The pair list as the folder has it: its link, or where no link can be made the export itself.
        QCOMPARE(prompts.rereadAsked,
                 QStringList{DataFolder(dataDir.path()).pathOf("Vardel.csv") + " " + converted});
        QCOMPARE(distance(*form, "1", "2"), QString("12")); // the converted file still wins
    }
    {
        PromptRecorder prompts;
        auto form = startWindow(dataDir.path(), QString(), true);
        QCOMPARE(prompts.rereadAsked, QStringList{}); // declined: not asked again
        QCOMPARE(distance(*form, "1", "2"), QString("12"));
    }
    writeFile(exported, kOtherPairs + "0;Delta;4;0;Gamma;3;0;43\r\n"); // changed again
    {
        PromptRecorder prompts;
        prompts.reread = true;
        auto form = startWindow(dataDir.path(), QString(), true);
        QCOMPARE(prompts.rereadAsked.size(), 1);
        QCOMPARE(distance(*form, "4", "3"), QString("43"));
    }
    PromptRecorder prompts;
    auto form = startWindow(dataDir.path(), QString(), true);
    QCOMPARE(prompts.rereadAsked, QStringList{}); // read again: nothing stale
    QCOMPARE(distance(*form, "4", "3"), QString("43"));
    QCOMPARE(m_errors->messages, QStringList{});
    QCOMPARE(readFile(exported), kOtherPairs + "0;Delta;4;0;Gamma;3;0;43\r\n");
}

void TestDataStart::firstStartDialog_data()
{
    // picked: what the file dialog returns ("" cancelled, "folder", "pairs"); noLinks: links fail.
    QTest::addColumn<bool>("sampleInstalled");
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<bool>("noLinks");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("message");
    QTest::newRow("a good file closes it") << true << QStringList{"pairs"} << false << true << "";
    QTest::newRow("no sample: no sample button") << false << QStringList{"pairs"} << false << true << "";
    QTest::newRow("cancelled: it stays, saying nothing") << true << QStringList{""} << false << false << "";
    QTest::newRow("a folder: it says why and stays")
        << true << QStringList{"folder"} << false << false << "это папка";
    QTest::newRow("a file after a folder") << true << QStringList{"folder", "pairs"} << false << true << "";
#ifndef _WIN32 // Windows reads a chosen file where it is; only the POSIX layer's faults force a copy
    QTest::newRow("a copy is told before it closes")
        << true << QStringList{"pairs"} << true << false << "скопирован";
#endif
}

void TestDataStart::firstStartDialog()
{
    QFETCH(bool, sampleInstalled);
    QFETCH(QStringList, picked);
    QFETCH(bool, noLinks);
    QFETCH(bool, closed);
    QFETCH(QString, message);
    QTemporaryDir dataDir;
    const QString sample = sampleInstalled ? file("sample.csv", kPairs) : QString();
    QVERIFY(QDir(m_files->path()).mkdir("folder"));
#ifndef _WIN32 // the copy's row is Linux's
    NoLinks entries;
    std::optional<platform::ScopedFileSystem> useEntries;
    if (noLinks) useEntries.emplace(entries);
#endif
    FirstStartDialog dialog(dataDir.path(), sample,
                            [&](const QString& path) { return DataFolder(dataDir.path()).place(path); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* sampleButton = dialog.findChild<QPushButton*>("sampleButton");
    auto* pickButton = dialog.findChild<QPushButton*>("pickButton");
    auto* text = dialog.findChild<QLabel*>("message");
    QCOMPARE(sampleButton->isVisible(), sampleInstalled);
    for (const QString& pick : picked) {
        dialog.pickFile = [&] {
            return pick.isEmpty()     ? QString()
                   : pick == "folder" ? m_files->filePath("folder")
                                      : file("p.csv", kPairs);
        };
        QTest::mouseClick(pickButton, Qt::LeftButton);
    }
    QCOMPARE(dialog.isVisible(), !closed);
    QCOMPARE(dialog.placed(), picked.last() == "pairs");
    QVERIFY2(message.isEmpty() ? !text->isVisible() || closed : text->text().contains(message),
             qPrintable(text->text()));
    if (noLinks) {
        // The word about the copy is read, then Continue closes it.
        auto* continueButton = dialog.findChild<QPushButton*>("continueButton");
        QVERIFY(continueButton->isVisible());
        QVERIFY(!pickButton->isVisible());
        QTest::mouseClick(continueButton, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(DataFolder(dataDir.path()).hasData(), picked.last() == "pairs");
}

void TestDataStart::dialogDefaultButton_data()
{
    QTest::addColumn<bool>("sampleInstalled");
    QTest::addColumn<QString>("before"); // what happens before Return: "", "refused", "dropped, copied"
    QTest::addColumn<QString>("defaultButton"); // the object name of the button Return presses
    QTest::newRow("a sample installed: Return opens it") << true << ""
                                                         << "sampleButton";
    QTest::newRow("no sample: Return chooses a file") << false << ""
                                                      << "pickButton";
    QTest::newRow("no sample, a folder refused: Return chooses again") << false << "refused"
                                                                       << "pickButton";
    QTest::newRow("a sample, a folder refused: Return chooses again") << true << "refused"
                                                                      << "pickButton";
#ifndef _WIN32 // Windows reads a chosen file where it is; only the POSIX layer's faults force a copy
    QTest::newRow("a file dropped and copied: Return goes on") << false << "dropped, copied"
                                                               << "continueButton";
#endif
}

void TestDataStart::dialogDefaultButton()
{
    // In each state of the first-start dialog the default button is one the user sees, and Return
    // does what that button does.
    QFETCH(bool, sampleInstalled);
    QFETCH(QString, before);
    QFETCH(QString, defaultButton);
    QTemporaryDir dataDir;
    const QString sample = sampleInstalled ? file("sample.csv", kPairs) : QString();
    QVERIFY(QDir(m_files->path()).mkdir("folder"));
#ifndef _WIN32 // the copy's row is Linux's
    NoLinks entries;
    std::optional<platform::ScopedFileSystem> useEntries;
    if (before == "dropped, copied") useEntries.emplace(entries);
#endif
    FirstStartDialog dialog(dataDir.path(), sample,
                            [&](const QString& path) { return DataFolder(dataDir.path()).place(path); });
    int picks = 0;
    dialog.pickFile = [&] {
        ++picks;
        return file("picked.csv", kOtherPairs);
    };
    auto defaultOf = [&] {
        QStringList names;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->isDefault()) names << b->objectName();
        return names;
    };
    // Before any button has the focus (a window the system has not activated yet), Return presses the
    // dialog's own default, which must be one the user sees.
    if (before.isEmpty()) QCOMPARE(defaultOf(), QStringList{defaultButton});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (before == "refused") {
        dialog.pickFile = [&] { return m_files->filePath("folder"); };
        QTest::mouseClick(dialog.findChild<QPushButton*>("pickButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        dialog.pickFile = [&] {
            ++picks;
            return file("picked.csv", kOtherPairs);
        };
    }
    if (before == "dropped, copied") drop(&dialog, file("dropped.csv", kPairs));
    QCOMPARE(defaultOf(), QStringList{defaultButton});
    QVERIFY(dialog.findChild<QPushButton*>(defaultButton)->isVisible());

    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(picks, defaultButton == "pickButton" ? 1 : 0);
    // What was opened is the sample, the file chosen, or the one dropped.
    DataService data(dataDir.path());
    data.load();
    const QString firstKey = defaultButton == "pickButton" ? "3" : "1";
    QCOMPARE(data.store().Keys.value(0), firstKey);
}

void TestDataStart::rereadKeepsTheUsersConvertedFile()
{
    // Both files put there by hand, the pair list exported again since: reading it again keeps the
    // user's converted file under a dated name, and says so.
    QTemporaryDir dataDir;
    writeFile(dataDir.filePath("FormatedVardel.csv"), "1;Alpha\r\n2;Beta\r\n\r\n;12\r\n21;\r\n");
    setModified(dataDir.filePath("FormatedVardel.csv"), -60);
    writeFile(dataDir.filePath("Vardel.csv"), "0;Alpha;1;0;Beta;2;0;55\r\n");
    PromptRecorder prompts;
    prompts.reread = true;
    auto form = startWindow(dataDir.path(), QString(), true);
    QCOMPARE(prompts.rereadAsked.size(), 1);
    QCOMPARE(distance(*form, "1", "2"), QString("55"));
    const QString aside = asideNameFor("FormatedVardel", kAsideDay);
    QCOMPARE(prompts.notes.size(), 1);
    QVERIFY2(prompts.notes.first().contains(aside), qPrintable(prompts.notes.first()));
    QCOMPARE(readFile(dataDir.filePath(aside)), QByteArray("1;Alpha\r\n2;Beta\r\n\r\n;12\r\n21;\r\n"));
    QCOMPARE(m_errors->messages, QStringList{});
}

QTEST_MAIN(TestDataStart)
#include "tst_datastart.moc"
