// Faults from outside: a converted-file write that fails (a full disk, a file size limit, a folder
// without write rights) or is killed midway, a loaded data file changed by another program while the
// window is open, and a whole window session checked for leaks.
//
// Starts that must run under other conditions (a private small file system, another user, a size
// limit, a kill) run in a child: this program started again with KOLVANE_FAULT_CHILD set, which runs
// one function of ChildStarts. The child's own checks decide its exit code.
//
// On Windows the killed write runs (and the leak check, which needs AddressSanitizer, skips): the
// failed writes are made with a mount namespace, a size limit and a change of user, and nobody may
// write a loaded file there at all (tst_windowsplatform shows that on the system itself).

#include "Application.h"
#include "Exceptions.h"
#include "MatrixStore.h"
#include "Unit1.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>

#ifndef _WIN32 // Linux's calls: the children's conditions, and what /proc tells of them
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KOLVANE_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLVANE_HAVE_LSAN 1
#endif
#endif
#ifdef KOLVANE_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace testsupport;

namespace {

#ifndef _WIN32 // the children's set-ups are Linux's (startChild)
// A child that could not set up its conditions (no mount namespace, no other user) exits with this
// before it runs anything.
constexpr int kSetupFailed = 77;
// The uid and gid of "nobody", who owns nothing here.
constexpr uid_t kNobody = 65534;
#endif

// What the distance field shows for the objects with these IDs (each listed alone for its exact ID).
// Each text is pasted in one go, and the second panel is emptied first, so no display in between
// reads a cell that was never set.
QString shownDistance(TForm1& form, const QString& from, const QString& to)
{
    form.EditName2->clear();
    form.EditName1->setText(from);
    form.EditName2->setText(to);
    return form.Edit1->text();
}

// This program again, running one function of ChildStarts with the given environment. setUp runs in
// the child before it starts (only system calls are safe there); it exits with kSetupFailed when the
// conditions cannot be made. Set-ups are Linux's: Windows starts a process without a fork to run
// them in.
void startChild(QProcess& child, const char* function, const QString& dir, const std::function<void()>& setUp,
                const QString& expectedError = QString(), bool writePairs = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOLVANE_FAULT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("KOLVANE_FAULT_DIR"), dir);
    env.insert(QStringLiteral("KOLVANE_FAULT_ERROR"), expectedError);
    env.insert(QStringLiteral("KOLVANE_FAULT_WRITE_PAIRS"), writePairs ? QStringLiteral("1") : QString());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(function)});
#ifndef _WIN32
    if (setUp) child.setChildProcessModifier(setUp);
#endif
    child.start();
}

#ifndef _WIN32
// Up to #else, Linux's: children run under conditions only Linux makes, and /proc, where Linux tells
// which files a process holds open.

// How a child's run ended.
struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

ChildRun runChild(const char* function, const QString& dir, const std::function<void()>& setUp,
                  const QString& expectedError = QString(), bool writePairs = false)
{
    QProcess child;
    startChild(child, function, dir, setUp, expectedError, writePairs);
    ChildRun run;
    if (!child.waitForFinished(300'000)) return run;
    run.exitCode = child.exitCode();
    run.status = child.exitStatus();
    return run;
}

// How many bytes the process pid has written so far to a file in dir other than the pair list it
// reads; -1 while it has none open (or has ended).
qint64 bytesBeingWritten(qint64 pid, const QString& dir)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray prefix = QFile::encodeName(dir) + '/';
    for (const QString& fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds + '/' + fd);
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0) continue;
        const QByteArray t(target, n);
        struct stat st
        {
        };
        if (t.startsWith(prefix) && !t.endsWith("/Vardel.csv") && ::stat(link.constData(), &st) == 0)
            return qint64(st.st_size);
    }
    return -1;
}

// Child set-ups. They run between fork and exec, so they use system calls only.
void mountSmallFileSystem(const QByteArray& dir)
{
    // A mount namespace of its own, so the small file system is seen by this child only and goes
    // away with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        ::_exit(kSetupFailed);
}

void limitFileSize()
{
    rlimit limit{32 * 1024, 32 * 1024};
    ::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing the child
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
}

void becomeNobody()
{
    // Root ignores file rights, so the child gives up root for good before it starts.
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(kSetupFailed);
}
#else
// How many bytes have been written so far to the hidden temporary file that the converted file is
// written through, beside it in dir; -1 while there is none. Windows has no /proc to find the files
// a process holds open, but tells the size of a file another process holds without sharing it.
qint64 bytesBeingWritten(qint64, const QString& dir)
{
    const QStringList temporary{QStringLiteral(".FormatedVardel.csv.*")};
    for (const QString& name : QDir(dir).entryList(temporary, QDir::Files | QDir::Hidden)) {
        const platform::EntryStatus s = platform::fileSystem().status(dir + '/' + name);
        if (s.kind == platform::EntryStatus::File) return qint64(s.size);
    }
    return -1;
}
#endif

} // namespace

// ---- What the children run ------------------------------------------------------------------

class ChildStarts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
#ifndef _WIN32
    // Two starts in a row whose converted-file write fails: each shows KOLVANE_FAULT_ERROR, leaves
    // no file behind, and shows the right distances from the pair list it read (for
    // failedWriteLeavesNoFile, whose faults Linux makes).
    void startsWithFailingWrite();
#endif
    // One start that reads the pair list and writes the converted file (the parent kills it).
    void startAndWrite();

private:
    QString m_dir;
};

void ChildStarts::initTestCase()
{
    m_dir = qEnvironmentVariable("KOLVANE_FAULT_DIR");
    QVERIFY(QFileInfo(m_dir).isDir());
}

#ifndef _WIN32
void ChildStarts::startsWithFailingWrite()
{
    if (!qEnvironmentVariableIsEmpty("KOLVANE_FAULT_WRITE_PAIRS"))
        writeFile(m_dir + "/Vardel.csv", chainPairList(400));
    const QString expected = qEnvironmentVariable("KOLVANE_FAULT_ERROR");
    for (int start = 1; start <= 2; ++start) {
        ErrorBoxRecorder box;
        auto form = startWindow(m_dir);
        QCOMPARE(box.messages, QStringList{expected});
        QCOMPARE(filesIn(m_dir), QStringList{"Vardel.csv"});
        QCOMPARE(form->store().count(), 400);
        QCOMPARE(shownDistance(*form, "12", "13"), QString("127"));
        QCOMPARE(shownDistance(*form, "398", "399"), QString("3987"));
        QCOMPARE(box.messages, QStringList{expected});
    }
}
#endif

void ChildStarts::startAndWrite()
{
    ErrorBoxRecorder box;
    auto form = startWindow(m_dir);
    QCOMPARE(box.messages, QStringList());
}

// ---- The tests ------------------------------------------------------------------------------

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
#ifndef _WIN32
    // A full small file system, a file size limit and a folder without write rights are made by
    // Linux: a mount namespace, RLIMIT_FSIZE, and a start run as nobody after fork.
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
#endif
    void killedWhileWriting();
#ifndef _WIN32
    // Another program changes the loaded file through sh; on Windows nobody may write a file while
    // it is loaded, which tst_windowsplatform shows on the system itself.
    void changedWhileOpen_data();
    void changedWhileOpen();
#endif
    void windowSessionLeaksNothing();
};

#ifndef _WIN32
void TestFaults::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("error");
    QTest::newRow("small file system runs full") << "tmpfs"
                                                 << "Disk full.";
    QTest::newRow("file size limit") << "rlimit"
                                     << "I/O error 27.";
    QTest::newRow("folder without write rights") << "readonly"
                                                 << "File access denied.";
}

void TestFaults::failedWriteLeavesNoFile()
{
    QFETCH(QString, condition);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QByteArray native = QFile::encodeName(dir.path());
    std::function<void()> setUp;
    bool childWritesPairs = false;
    if (condition == "tmpfs") {
        // The small file system covers the folder in the child only, so the child writes the pair
        // list into it itself.
        if (::geteuid() != 0) QSKIP("mounting a small file system needs root");
        setUp = [native] { mountSmallFileSystem(native); };
        childWritesPairs = true;
    } else {
        writeFile(dir.filePath("Vardel.csv"), chainPairList(400));
        if (condition == "rlimit") {
            setUp = limitFileSize;
        } else {
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                          QFile::ExeGroup | QFile::ReadOther |
                                                          QFile::ExeOther));
            if (::geteuid() != 0 && ::access(native.constData(), W_OK) == 0)
                QSKIP("this user may write into a folder without write rights");
            setUp = becomeNobody;
        }
    }
    const ChildRun run = runChild("startsWithFailingWrite", dir.path(), setUp, error, childWritesPairs);
    if (run.status == QProcess::NormalExit && run.exitCode == kSetupFailed)
        QSKIP("the child could not set up its conditions (mount namespace or user change refused)");
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    if (condition == "tmpfs")
        return; // the child's file system went away with it; it checked two starts itself

    // Rights back: the next start reads the pair list again, writes the converted file and shows the
    // right distances.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
    ErrorBoxRecorder box;
    auto form = startWindow(dir.path());
    QCOMPARE(box.messages, QStringList());
    QCOMPARE(filesIn(dir.path()), (QStringList{"FormatedVardel.csv", "Vardel.csv"}));
    QCOMPARE(shownDistance(*form, "12", "13"), QString("127"));
}
#endif

void TestFaults::killedWhileWriting()
{
    // A start killed while it writes a converted file of about 9 MB leaves either the whole file or
    // none (a stray temporary file may stay; no start reads it). The next start shows the right
    // distances either way.
    constexpr int n = 3000;
    QTemporaryDir dir;
    QTemporaryDir referenceDir;
    writeFile(dir.filePath("Vardel.csv"), chainPairList(n));
    {
        MatrixStore reference;
        reference.LoadMatrix(dir.filePath("Vardel.csv"), QLatin1Char(';'), false,
                             referenceDir.filePath("FormatedVardel.csv"));
    }
    const QByteArray whole = readFile(referenceDir.filePath("FormatedVardel.csv"));
    QVERIFY(whole.size() > 8'000'000);

    // Kill the child once it has written part of the converted file. It is written to a hidden
    // temporary file beside it that is renamed into place only when complete; the size of the file
    // the child holds open says how far the write has come.
    QProcess child;
    startChild(child, "startAndWrite", dir.path(), {});
    QVERIFY(child.waitForStarted());
    qint64 writtenAtKill = -1;
    while (child.state() == QProcess::Running) {
        const qint64 written = bytesBeingWritten(child.processId(), dir.path());
        if (written > 0) {
            child.kill();
            writtenAtKill = written;
            break;
        }
        child.waitForFinished(0);
    }
    if (child.state() != QProcess::NotRunning) QVERIFY(child.waitForFinished(60'000));
    const bool killed = writtenAtKill >= 0;
    QVERIFY2(killed, "the child ended before its write could be caught");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString converted = dir.filePath("FormatedVardel.csv");
    if (QFile::exists(converted))
        QVERIFY2(readFile(converted) == whole, "a converted file is left that is not the whole conversion");
    qInfo("killed after %lld of %lld bytes; converted file left: %s; files: %s", writtenAtKill,
          qint64(whole.size()), QFile::exists(converted) ? "whole" : "none",
          qPrintable(filesIn(dir.path()).join(", ")));

    ErrorBoxRecorder box;
    auto form = startWindow(dir.path());
    QCOMPARE(box.messages, QStringList());
    QCOMPARE(form->store().count(), n);
    QCOMPARE(shownDistance(*form, "12", "13"), QString("127"));
    QCOMPARE(shownDistance(*form, "2998", "2999"), QString("29987"));
    QCOMPARE(readFile(converted), whole);
}

#ifndef _WIN32
void TestFaults::changedWhileOpen_data()
{
    // The files hold objects 1, 2, 3; the cells from object 1 stand near the start, those from
    // object 3 far behind 8 KB of padding. Another program changes the file as a shell script with
    // the file as $1 and where the distance from 1 to 2 stands as $2.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("script");
    const QByteArray pad(8192, '9');
    const QByteArray converted("1;One\r\n2;Two\r\n3;Three\r\n\r\n;12;13\r\n;;\r\n" + pad + ";32;\r\n");
    const QByteArray pairList("0;One;1;0;Two;2;0;12\r\n0;One;1;0;Three;3;0;13\r\n0;Two;2;0;One;1;0;" + pad +
                              "\r\n0;Three;3;0;Two;2;0;32\r\n");
    const QString cut = R"(dd if=/dev/null of="$1" bs=1 seek=100 status=none)";
    const QString edit = R"(printf 99 | dd of="$1" bs=1 seek="$2" conv=notrunc status=none)";
    QTest::newRow("converted file cut short") << "FormatedVardel.csv" << converted << cut;
    QTest::newRow("converted file edited in place") << "FormatedVardel.csv" << converted << edit;
    QTest::newRow("pair list cut short") << "Vardel.csv" << pairList << cut;
    QTest::newRow("pair list edited in place") << "Vardel.csv" << pairList << edit;
}

void TestFaults::changedWhileOpen()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, script);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    writeFile(path, bytes);
    ErrorBoxRecorder box;
    auto form = startWindow(dir.path());
    QCOMPARE(box.messages, QStringList());
    QCOMPARE(shownDistance(*form, "1", "2"), QString("12"));

    QCOMPARE(testsupport::runShell(script, {path, QString::number(bytes.indexOf(";12") + 1)}), 0);
    QVERIFY(readFile(path) != bytes);
    // What the window shows is what was loaded, wherever it stood in the file.
    QCOMPARE(shownDistance(*form, "3", "2"), QString("32"));
    QCOMPARE(shownDistance(*form, "1", "2"), QString("12"));
    QCOMPARE(shownDistance(*form, "1", "3"), QString("13"));
    QCOMPARE(box.messages, QStringList());
}
#endif

void TestFaults::windowSessionLeaksNothing()
{
    // A whole session as a user has it: start, type, choose a precision from the menu, close. Then
    // LeakSanitizer looks for memory that nothing points to any more (tests/lsan.supp names the
    // system libraries' own).
#ifndef KOLVANE_HAVE_LSAN
    QSKIP("not built with AddressSanitizer");
#else
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(20));
    {
        ErrorBoxRecorder box;
        auto form = startWindow(dir.path());
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        type(form->EditName1, "City 12");
        type(form->EditName2, "City 13");
        QCOMPARE(form->Edit1->text(), QString("1213"));
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(form->PopupMenu1->isVisible());
        QTest::mouseClick(form->PopupMenu1, Qt::LeftButton, {},
                          form->PopupMenu1->actionGeometry(form->Xxxx1).center());
        QTRY_VERIFY(!form->PopupMenu1->isVisible());
        QCOMPARE(form->Edit1->text(), QString("1213.000"));
        type(form->EditName2, "zz"); // a search that lists nothing
        QVERIFY(form->close());
        QCOMPARE(box.messages, QStringList());
    }
    QCoreApplication::processEvents(); // deferred deletes of the session's objects
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    if (qEnvironmentVariableIsSet("KOLVANE_FAULT_CHILD")) {
        ChildStarts child;
        return QTest::qExec(&child, argc, argv);
    }
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
