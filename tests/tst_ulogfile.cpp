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

#include <condition_variable>
#include <mutex>
#include <thread>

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

} // namespace

class TestULogFile : public QObject
{
    Q_OBJECT

private slots:
    void stateBeforeStart();
    void debugFlags_data();
    void debugFlags();
    void hivePath_data();
    void hivePath();
    void finishReleasesLockAndState();
    void finishGivesUpOnLockHeldElsewhere();
};

void TestULogFile::stateBeforeStart()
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
    QTest::newRow("not a registry export") << OrvaneKey + "\"Debug\"=dword:00000001\n" << false << false;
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
