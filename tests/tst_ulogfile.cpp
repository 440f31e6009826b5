// uLogFile: the debug flags read from the user's hive file, and the end of the unit, which must not
// wait on a log lock that another thread keeps.

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "SectionHolder.h"
#include "TestSupport.h"
#include "uLogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>

// The sanitizer runtimes' allocation hooks, present in every build the tests run in (weak: absent
// elsewhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*))
    __attribute__((weak));

using namespace testsupport;

namespace {

const QByteArray Header = "Windows Registry Editor Version 5.00\n\n";
const QByteArray OrvaneKey = "[HKEY_CURRENT_USER\\Software\\Orvane]\n";

// As regedit writes it: UTF-16LE with its byte-order mark, lines ending in CR LF.
QByteArray regeditExport(const QString& text)
{
    QString crlf = text;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE)(crlf);
}

// Points XDG_CONFIG_HOME at a fresh folder for the guard's lifetime; the hive file's folder exists.
class HiveHome
{
public:
    HiveHome() : m_xdg("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()))
    {
        QDir(m_config.path()).mkpath(QStringLiteral("kolvane"));
    }
    QString hivePath() const { return m_config.filePath(QStringLiteral("kolvane/registry.reg")); }

private:
    QTemporaryDir m_config;
    ScopedEnv m_xdg;
};

// Bytes the process allocates while counting is on, through the sanitizer's hooks.
std::atomic<bool> countingAllocations{false};
std::atomic<uint64_t> allocatedBytes{0};

void onMalloc(const volatile void*, size_t size)
{
    if (countingAllocations.load(std::memory_order_relaxed))
        allocatedBytes.fetch_add(size, std::memory_order_relaxed);
}

void onFree(const volatile void*) {}

bool allocationHooksInstalled()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

// A binary value of n bytes as regedit writes it: hex pairs, lines continued with '\'.
QString continuedBinaryValue(const QString& name, int n)
{
    QString text = u'"' + name + QStringLiteral("\"=hex:");
    for (int i = 0; i < n; ++i) {
        text += QStringLiteral("%1").arg(i & 0xFF, 2, 16, QLatin1Char('0'));
        if (i + 1 < n) text += u',';
        if (i % 25 == 24 && i + 1 < n) text += QStringLiteral("\\\n  ");
    }
    return text + u'\n';
}

enum class NotAHive
{
    NamedPipe,
    Folder,
    EndlessDevice,
    FarTooLarge
};

} // namespace

Q_DECLARE_METATYPE(NotAHive)

class TestULogFile : public QObject
{
    Q_OBJECT

private slots:
    // The state before the unit starts: checked before any test runs, whichever tests are run.
    void initTestCase();
    void debugFlags_data();
    void debugFlags();
    void unreadableHiveCountsAsMissing_data();
    void unreadableHiveCountsAsMissing();
    void hiveReadThroughTheFileLayer();
    void readingTakesWorkInProportionToTheFile_data();
    void readingTakesWorkInProportionToTheFile();
    void hivePath_data();
    void hivePath();
    void finishReleasesLockAndState();
    void finishGivesUpOnLockHeldElsewhere();
};

void TestULogFile::initTestCase()
{
    QVERIFY(uLogFile::LogDebug);
    QVERIFY(!uLogFile::DebugFlag);
    QVERIFY(!uLogFile::OrvaneFlag);
    QVERIFY(!uLogFile::LogLock);
    QCOMPARE(uLogFile::LogName, QStringLiteral("Log"));
}

void TestULogFile::debugFlags_data()
{
    QTest::addColumn<QByteArray>("hive"); // null: no file at all
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("orvane");

    const QByteArray head = Header + OrvaneKey;
    QTest::newRow("no hive file") << QByteArray() << false << false;
    QTest::newRow("empty hive file") << QByteArray("") << false << false;
    QTest::newRow("key missing") << Header +
                                        "[HKEY_CURRENT_USER\\Software\\Other]\n\"Debug\"=dword:00000001\n"
                                 << false << false;
    QTest::newRow("values only in a subkey")
        << Header + OrvaneKey + "\n[HKEY_CURRENT_USER\\Software\\Orvane\\Sub]\n\"Debug\"=dword:00000001\n"
        << false << false;
    QTest::newRow("Debug=1, Orvane missing") << head + "\"Debug\"=dword:00000001\n" << true << false;
    QTest::newRow("Debug=0, Orvane=1") << head + "\"Debug\"=dword:00000000\n\"Orvane\"=dword:00000001\n"
                                       << false << true;
    QTest::newRow("any non-zero is true") << head + "\"Debug\"=dword:80000000\n\"Orvane\"=dword:00000100\n"
                                          << true << true;
    QTest::newRow("Debug as text abandons the read") << head + "\"Debug\"=\"1\"\n\"Orvane\"=dword:00000001\n"
                                                     << false << false;
    QTest::newRow("Orvane as text abandons the read") << head + "\"Debug\"=dword:00000001\n\"Orvane\"=\"1\"\n"
                                                      << false << false;
    QTest::newRow("Orvane as binary abandons the read")
        << head + "\"Debug\"=dword:00000001\n\"Orvane\"=hex:01\n"
        << false << false;
    QTest::newRow("unreadable dword abandons the read") << head + "\"Debug\"=dword:zz\n" << false << false;
    QTest::newRow("dword spelled as hex(4)") << head + "\"Debug\"=hex(4):01,00,00,00\n" << true << false;
    QTest::newRow("names without regard to case")
        << Header + "[hkey_current_user\\SOFTWARE\\orvane]\n\"DEBUG\"=dword:00000001\n\"orvane\"=dword:1\n"
        << true << true;
    QTest::newRow("comments and continued hex data")
        << head + "; \"Debug\"=dword:00000000\n\"Blob\"=hex:01,02,\\\n  03,04\n\"Debug\"=dword:00000001\n"
        << true << false;
    QTest::newRow("removed value") << head + "\"Debug\"=dword:00000001\n\"Debug\"=-\n" << false << false;
    QTest::newRow("removed parent key")
        << head + "\"Debug\"=dword:00000001\n\n[-HKEY_CURRENT_USER\\Software]\n"
        << false << false;
    QTest::newRow("key line without its closing bracket")
        << Header + "[HKEY_CURRENT_USER\\Software\\Orvane\n\"Debug\"=dword:00000001\n"
        << false << false;
    QTest::newRow("unclosed key line ends the key")
        << head +
               "\"Orvane\"=dword:00000001\n[HKEY_CURRENT_USER\\Software\\Orvane\n\"Debug\"=dword:00000001\n"
        << false << true;
    QTest::newRow("not a registry export") << OrvaneKey + "\"Debug\"=dword:00000001\n" << false << false;
    QTest::newRow("another first line is no registry export")
        << "Exported values\n" + OrvaneKey + "\"Debug\"=dword:00000001\n"
        << false << false;
    QTest::newRow("a dword of nine digits abandons the read") << head + "\"Debug\"=dword:000000001\n"
                                                              << false << false;
    QTest::newRow("a backslash in a quoted name takes the next character as it is")
        << head + "\"Deb\\ug\"=dword:00000001\n"
        << true << false;
    QTest::newRow("regedit's UTF-16BE")
        << QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringEncoder::Utf16BE)(
                                           QStringLiteral(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                          u"[HKEY_CURRENT_USER\\Software\\Orvane]\r\n"
                                                          u"\"Orvane\"=dword:00000001\r\n"))
        << false << true;
    QTest::newRow("regedit's UTF-16LE with CR LF")
        << regeditExport(
               QStringLiteral(u"Windows Registry Editor Version 5.00\n\n"
                              u"[HKEY_CURRENT_USER\\Software\\Orvane]\n"
                              u"\"Имя\"=\"Журнал\"\n\"Debug\"=dword:00000001\n\"Orvane\"=dword:00000001\n"))
        << true << true;
    // Windows-1251 bytes ("Журнал") that are not UTF-8.
    QTest::newRow("REGEDIT4 in the ANSI code page")
        << QByteArray("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orvane]\r\n\"Name\"="
                      "\"\xC6\xF3\xF0\xED\xE0\xEB\"\r\n"
                      "\"Orvane\"=dword:00000001\r\n")
        << false << true;
}

void TestULogFile::debugFlags()
{
    QFETCH(QByteArray, hive);
    QFETCH(bool, debug);
    QFETCH(bool, orvane);

    QTemporaryDir config;
    QVERIFY(config.isValid());
    ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (!hive.isNull()) {
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("kolvane")));
        QFile file(config.filePath(QStringLiteral("kolvane/registry.reg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(hive), hive.size());
    }
    uLogFile::DebugFlag = false;
    uLogFile::OrvaneFlag = false;

    uLogFile::start();
    const bool gotDebug = uLogFile::DebugFlag;
    const bool gotOrvane = uLogFile::OrvaneFlag;
    const bool gotLogDebug = uLogFile::LogDebug;
    uLogFile::finish();

    QCOMPARE(gotDebug, debug);
    QCOMPARE(gotOrvane, orvane);
    QCOMPARE(gotLogDebug, debug);
    // Reading creates nothing.
    if (hive.isNull()) QVERIFY(!QFileInfo::exists(config.filePath(QStringLiteral("kolvane"))));
}

void TestULogFile::unreadableHiveCountsAsMissing_data()
{
    QTest::addColumn<NotAHive>("kind");
    QTest::newRow("named pipe") << NotAHive::NamedPipe;
    QTest::newRow("folder") << NotAHive::Folder;
    QTest::newRow("link to an endless device") << NotAHive::EndlessDevice;
    QTest::newRow("far too large to read") << NotAHive::FarTooLarge;
}

void TestULogFile::unreadableHiveCountsAsMissing()
{
    QFETCH(NotAHive, kind);
    HiveHome home;
    const QByteArray path = QFile::encodeName(home.hivePath());
    switch (kind) {
    case NotAHive::NamedPipe:
        // Nobody ever writes into it: opening it to read would wait for a writer for ever.
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        break;
    case NotAHive::Folder:
        QVERIFY(QDir().mkpath(home.hivePath()));
        break;
    case NotAHive::EndlessDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), home.hivePath()));
        break;
    case NotAHive::FarTooLarge: {
        // Sparse: a valid beginning, then 2 TiB that take no room on the disk.
        writeFile(home.hivePath(), Header + OrvaneKey + "\"Debug\"=dword:00000001\n");
        QFile file(home.hivePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY2(file.resize(qint64(2) << 40), qPrintable(file.errorString()));
        break;
    }
    }
    uLogFile::DebugFlag = true;
    uLogFile::OrvaneFlag = true;
    QVERIFY(!platform::RegistryKey::openCurrentUser(QStringLiteral("\\Software\\Orvane")));
    QVERIFY(!uLogFile::ReadDebugFlags());
    QVERIFY(!uLogFile::DebugFlag);
    QVERIFY(!uLogFile::OrvaneFlag);
}

void TestULogFile::hiveReadThroughTheFileLayer()
{
    // The hive is read through the file layer, as every file of the program is (this one is on no
    // disk); a read the system refuses counts as no hive, and start-up goes on.
    HiveHome home;
    MemoryFileSystem memory;
    memory.files[home.hivePath()] = Header + OrvaneKey + "\"Debug\"=dword:00000001\n";
    platform::ScopedFileSystem served(memory);
    QVERIFY(uLogFile::ReadDebugFlags());
    memory.failReadsFrom = 0;
    QVERIFY(!uLogFile::ReadDebugFlags());
}

void TestULogFile::readingTakesWorkInProportionToTheFile_data()
{
    QTest::addColumn<QByteArray>("hive");
    // A 64 KiB binary value in 2622 continued lines, then the flag.
    QTest::newRow("long continued binary value")
        << regeditExport(QString::fromLatin1(Header + OrvaneKey) + continuedBinaryValue("Blob", 65536) +
                         QStringLiteral("\"Debug\"=dword:00000001\n"));
    QTest::newRow("a million line ends")
        << Header + QByteArray(1000000, '\n') + OrvaneKey + "\"Debug\"=dword:00000001\n";
}

void TestULogFile::readingTakesWorkInProportionToTheFile()
{
    QFETCH(QByteArray, hive);
    if (!allocationHooksInstalled())
        QSKIP("Allocations are counted through a sanitizer runtime; this build has none.");
    HiveHome home;
    writeFile(home.hivePath(), hive);

    allocatedBytes = 0;
    countingAllocations = true;
    const auto key = platform::RegistryKey::openCurrentUser(QStringLiteral("\\Software\\Orvane"));
    countingAllocations = false;

    QVERIFY(key);
    QVERIFY(key->valueExists(QStringLiteral("Blob")) == hive.startsWith("\xFF\xFE"));
    QVERIFY(key->readBool(QStringLiteral("Debug")));
    // The file, its text and one joined line, each a few times over; nothing for each line end, and
    // no copy of the joined line for each of its parts.
    const uint64_t bound = 16 * uint64_t(hive.size()) + (1 << 20);
    QVERIFY2(allocatedBytes.load() <= bound,
             qPrintable(QStringLiteral("%1 bytes allocated for a file of %2 bytes")
                            .arg(allocatedBytes.load())
                            .arg(hive.size())));
}

void TestULogFile::hivePath_data()
{
    QTest::addColumn<QByteArray>("xdgConfigHome"); // null: unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_CONFIG_HOME set") << QByteArray("/cfg") << "/cfg/kolvane/registry.reg";
    QTest::newRow("XDG_CONFIG_HOME unset") << QByteArray() << "/home/u/.config/kolvane/registry.reg";
    QTest::newRow("XDG_CONFIG_HOME empty") << QByteArray("") << "/home/u/.config/kolvane/registry.reg";
    QTest::newRow("XDG_CONFIG_HOME relative") << QByteArray("cfg") << "/home/u/.config/kolvane/registry.reg";
}

void TestULogFile::hivePath()
{
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QString, expected);
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv xdg("XDG_CONFIG_HOME", xdgConfigHome);
    QCOMPARE(platform::currentUserHivePath(), expected);
}

void TestULogFile::finishReleasesLockAndState()
{
    uLogFile::start();
    QVERIFY(uLogFile::LogLock);
    QPointer<QObject> first = uLogFile::LogFileObject = new QObject;
    QPointer<QObject> second = uLogFile::LogBufferObject = new QObject;
    uLogFile::LogFileName = QStringLiteral("x.log");
    uLogFile::LogValues = {1, 2};

    uLogFile::finish();

    QVERIFY(!uLogFile::LogLock);
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY(!uLogFile::LogFileObject && !uLogFile::LogBufferObject);
    QVERIFY(uLogFile::LogName.isEmpty());
    QVERIFY(uLogFile::LogFileName.isEmpty());
    QVERIFY(uLogFile::LogValues.empty());
}

void TestULogFile::finishGivesUpOnLockHeldElsewhere()
{
    uLogFile::start();
    std::recursive_mutex* lock = uLogFile::LogLock;
    QPointer<QObject> first = uLogFile::LogFileObject = new QObject;
    QPointer<QObject> second = uLogFile::LogBufferObject = new QObject;
    uLogFile::LogValues = {1};
    // Moves 1 ms at every reading, from near the wrap, which must not shorten or lengthen the wait.
    SteppingClock counter;
    counter.tick = 0xFFFFFFF0u;
    counter.step = 1;
    {
        SectionHolder other(*lock);
        platform::ScopedClock useCounter(counter);
        uLogFile::finish();
    }

    // It gave up once the counter had moved 50 ms: the reading at the start, one after each of
    // 50 tries.
    QCOMPARE(counter.reads.load(), 51);
    QCOMPARE(uLogFile::LogLock, lock);
    QVERIFY(first);
    QCOMPARE(uLogFile::LogFileObject, first.data());
    QVERIFY(!second);
    QVERIFY(uLogFile::LogName.isEmpty());
    QVERIFY(uLogFile::LogValues.empty());

    // The process would keep both to its end; the test frees them now the other thread let go.
    delete uLogFile::LogFileObject;
    uLogFile::LogFileObject = nullptr;
    delete uLogFile::LogLock;
    uLogFile::LogLock = nullptr;
}

QTEST_GUILESS_MAIN(TestULogFile)
#include "tst_ulogfile.moc"
