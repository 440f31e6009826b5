// The file layer's promises on the real file system, the same on Linux and on Windows (under Wine when
// cross-built): what it refuses, with the user's text and the system's error number; that a move
// never replaces what is there; that a write is whole or not there at all; and what a path names.
// What is one system's own (read leases and faults injected through SystemCalls on Linux, share
// modes, drives and the registry on Windows) is tested in tst_filesystem and tst_windowsplatform.

#include "Exceptions.h"
#include "platform/FileSystem.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace testsupport;

namespace {

// Every entry of folder, hidden ones included, by name.
QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A device standing where a file is looked for: on Linux a link to one; on Windows a device's name,
// which names the device in every folder.
QString deviceIn(const QTemporaryDir& dir)
{
#ifdef _WIN32
    return dir.filePath("NUL");
#else
    const QString path = dir.filePath("device");
    VERIFY_OR_THROW(QFile::link("/dev/null", path), "no link to the device");
    return path;
#endif
}

// Bytes that differ from one position to the next, so a block written twice or out of order shows.
QByteArray varied(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

} // namespace

class TestFileLayer : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void wholeOrNothing_data();
    void wholeOrNothing();
    void entries();
};

void TestFileLayer::refusals_data()
{
    // action: what is asked of the file layer in a folder that holds a.csv ("aaaa"), b.csv ("bb"),
    // the folder "folder", and, where the row needs them, a named pipe and a device. code and message:
    // the error's number and the user's text.
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString notFound = "The specified file was not found", denied = "File access denied";
    QTest::newRow("open a missing file") << "open none.csv" << ENOENT << notFound;
    QTest::newRow("open below a missing folder") << "open none/Vardel.csv" << ENOENT << notFound;
    QTest::newRow("open a folder") << "open folder" << EACCES << denied;
    QTest::newRow("open a device") << "open device" << EACCES << denied;
    QTest::newRow("first bytes of a missing file") << "start none.csv" << ENOENT << notFound;
    QTest::newRow("first bytes of a folder") << "start folder" << EISDIR << "I/O error 21";
    QTest::newRow("first bytes of a device") << "start device" << EINVAL << "I/O error 22";
#ifndef _WIN32 // Windows has no named pipe that stands in a folder
    QTest::newRow("open a named pipe") << "open pipe" << EACCES << denied;
    QTest::newRow("first bytes of a named pipe") << "start pipe" << EINVAL << "I/O error 22";
#endif
    // Nothing is ever replaced by a move: what stands at the new name keeps its bytes.
    QTest::newRow("move onto a file") << "move a.csv b.csv" << EEXIST << "I/O error 17";
    QTest::newRow("move onto a folder") << "move a.csv folder" << EEXIST << "I/O error 17";
    QTest::newRow("move a missing file") << "move none.csv c.csv" << ENOENT << notFound;
    QTest::newRow("remove a missing file") << "remove none.csv" << ENOENT << notFound;
    QTest::newRow("copy a missing file") << "copy none.csv c.csv" << ENOENT << notFound;
    QTest::newRow("copy a folder") << "copy folder c.csv" << EACCES << denied;
    QTest::newRow("write into a missing folder") << "write none/c.csv" << ENOENT << notFound;
    QTest::newRow("folders where a file is") << "folders b.csv" << ENOTDIR << notFound;
    // Linux finds the file on the way no folder, Windows the path not found: one text for the user.
#ifdef _WIN32
    QTest::newRow("folders below a file") << "folders b.csv/sub" << ENOENT << notFound;
#else
    QTest::newRow("folders below a file") << "folders b.csv/sub" << ENOTDIR << notFound;
#endif
#ifdef _WIN32 // links need a privilege most Windows users lack; their callers read the file in place
    QTest::newRow("link") << "link a.csv link.csv" << EPERM << denied;
#endif
}

void TestFileLayer::refusals()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    writeFile(dir.filePath("a.csv"), "aaaa");
    writeFile(dir.filePath("b.csv"), "bb");
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QStringList words = action.split(' ');
    QString device;
    if (words.contains("device")) device = deviceIn(dir);
#ifndef _WIN32
    if (words.contains("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
#endif
    auto path = [&](qsizetype i) { return words[i] == "device" ? device : dir.filePath(words[i]); };
    auto& fs = platform::fileSystem();
    const QMap<QString, std::function<void()>> actions{
        {"open", [&] { fs.openForReading(path(1)); }},
        {"start", [&] { fs.readStart(path(1), 10); }},
        {"move", [&] { fs.moveEntry(path(1), path(2)); }},
        {"remove", [&] { fs.removeEntry(path(1)); }},
        {"copy", [&] { fs.copyFile(path(1), path(2)); }},
        {"write", [&] { fs.writeWhole(path(1), [](platform::FileSink& sink) { sink.write("new", 3); }); }},
        {"folders", [&] { fs.makeFolders(path(1)); }},
        {"link", [&] { fs.makeLink(path(1), path(2)); }},
    };
    QVERIFY(actions.contains(words[0]));
    const QStringList before = entriesIn(dir.path());
    bool refused = false;
    int gotCode = 0;
    QString gotMessage;
    // Nothing waits: a pipe without a writer is refused, not read.
    withinDeadline(qPrintable(action), 20, [&] {
        try {
            actions[words[0]]();
        } catch (const EInOutError& e) {
            refused = true;
            gotCode = e.ErrorCode;
            gotMessage = e.Message();
        }
    });
    QVERIFY2(refused, "the action was not refused");
    QCOMPARE(gotCode, code);
    QCOMPARE(gotMessage, message);
    // What was there stays as it was, and nothing is left behind.
    QCOMPARE(readFile(dir.filePath("a.csv")), QByteArray("aaaa"));
    QCOMPARE(readFile(dir.filePath("b.csv")), QByteArray("bb"));
    QCOMPARE(entriesIn(dir.filePath("folder")), QStringList());
    QCOMPARE(entriesIn(dir.path()), before);
}

void TestFileLayer::wholeOrNothing_data()
{
    // old: the target's bytes before (null: no target); size: how many bytes produce hands over, in
    // three pieces across the sink's block of 1 MiB; fails: produce then throws.
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fails");
    const QByteArray none;
    QTest::newRow("a failure before any byte keeps the old file") << QByteArray("old") << 0 << true;
    QTest::newRow("a failure after a few bytes keeps the old file") << QByteArray("old") << 3 << true;
    QTest::newRow("a failure after more than a block keeps the old file")
        << QByteArray("old") << (3 << 20) << true;
    QTest::newRow("a failure where no file was leaves none") << none << 3 << true;
    QTest::newRow("a new file") << none << 10 << false;
    QTest::newRow("an empty file replaces the old one") << QByteArray("old") << 0 << false;
    QTest::newRow("a file of more than a block replaces the old one whole")
        << QByteArray("old") << (3 << 20) << false;
}

void TestFileLayer::wholeOrNothing()
{
    QFETCH(QByteArray, old);
    QFETCH(int, size);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    const QString path = dir.filePath("FormatedVardel.csv");
    if (!old.isNull()) writeFile(path, old);
    const QByteArray bytes = varied(size);
    auto produce = [&](platform::FileSink& sink) {
        const size_t first = std::min<size_t>(10, size_t(size));
        const size_t second = std::min<size_t>((size_t(1) << 20) - 5, size_t(size) - first);
        sink.write(bytes.constData(), first);
        sink.write(bytes.constData() + first, second);
        sink.write(bytes.constData() + first + second, size_t(size) - first - second);
        if (fails) throw EInOutError("Disk full", ENOSPC);
    };
    try {
        platform::fileSystem().writeWhole(path, produce);
        QVERIFY(!fails);
    } catch (const EInOutError& e) {
        // produce's own error, as it threw it
        QVERIFY(fails);
        QCOMPARE(e.ErrorCode, ENOSPC);
        QCOMPARE(e.Message(), QString("Disk full"));
    }
    const bool there = !fails || !old.isNull();
    QCOMPARE(entriesIn(dir.path()), there ? QStringList{"FormatedVardel.csv"} : QStringList());
    if (there) QCOMPARE(readFile(path), fails ? old : bytes);
}

void TestFileLayer::entries()
{
    QTemporaryDir dir;
    auto& fs = platform::fileSystem();
    const QString a = dir.filePath("a.csv"), b = dir.filePath("b.csv");
    writeFile(a, "aaaa");
    writeFile(b, "bb");

    const platform::EntryStatus file = fs.status(a);
    QCOMPARE(file.kind, platform::EntryStatus::File);
    QCOMPARE(file.size, 4u);
    QVERIFY(qAbs(file.modifiedNs / 1000000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
    QVERIFY(!(file.identity == fs.status(b).identity));
    QVERIFY(fs.isFile(a));
    QCOMPARE(fs.fileSize(a), 4u);
    QCOMPARE(fs.status(dir.path()).kind, platform::EntryStatus::Folder);
    QVERIFY(!fs.isFile(dir.path()));
    const platform::EntryStatus missing = fs.status(dir.filePath("none"));
    QCOMPARE(missing.kind, platform::EntryStatus::Missing);
    QCOMPARE(missing.error, ENOENT);
    QCOMPARE(fs.fileSize(dir.filePath("none")), 0u);
    QCOMPARE(fs.linkTarget(a), QString());

    QCOMPARE(fs.readStart(a, 2), QByteArray("aa"));
    QCOMPARE(fs.readStart(a, 100), QByteArray("aaaa"));

    // Names as the system holds them, Cyrillic kept, "." and ".." left out.
    writeFile(dir.filePath("Москва.csv"), "");
    std::vector<QByteArray> names = fs.entryNames(dir.path());
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (std::vector<QByteArray>{"a.csv", "b.csv", QString("Москва.csv").toUtf8()}));
    QVERIFY(fs.entryNames(dir.filePath("none")).empty());

    // A copy replaces its target whole, as every write does.
    fs.copyFile(a, b);
    QCOMPARE(fs.readStart(b, 100), QByteArray("aaaa"));
    const platform::FileIdentity moved = fs.status(a).identity;
    fs.moveEntry(a, dir.filePath("d.csv"));
    QVERIFY(fs.status(dir.filePath("d.csv")).identity == moved);
    QCOMPARE(fs.status(a).kind, platform::EntryStatus::Missing);
    fs.removeEntry(dir.filePath("d.csv"));
    QCOMPARE(fs.status(dir.filePath("d.csv")).kind, platform::EntryStatus::Missing);

    fs.makeFolders(dir.filePath("x/y/z"));
    QCOMPARE(fs.status(dir.filePath("x/y/z")).kind, platform::EntryStatus::Folder);
    fs.makeFolders(dir.filePath("x/y/z")); // there already: nothing to do
}

QTEST_GUILESS_MAIN(TestFileLayer)
#include "tst_filelayer.moc"
