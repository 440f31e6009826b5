// Process-wide state and small services of uUtil: texts and paths, the try-lock, the 64-bit
// counter and the clock that follows it. Time is moved by hand through an injected clock.

#include "platform/Clock.h"
#include "SectionHolder.h"
#include "TestSupport.h"
#include "uUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace testsupport;

namespace {

// Kept as a double so that msBetween multiplies in floating point and fractions of a millisecond
// survive.
constexpr double MsPerDay = 86400000.0;
// 2019-02-15 12:00:00.000 UTC, which is day 43511.5.
constexpr int64_t Noon = 1550232000000;
// The day number is the Unix day plus 25569: 1550232000000 / 86400000 = 17942.5, and 17942.5 +
// 25569 = 43511.5. It must change together with Noon.
constexpr double NoonDay = 43511.5;

// Milliseconds between two day numbers, for comparisons finer than qFuzzyCompare's (which allows
// several milliseconds at today's day numbers).
double msBetween(double laterDay, double earlierDay)
{
    // Near day 43511 neighbouring doubles lie about 0.0006 ms apart, so callers can demand
    // agreement within 0.01 ms.
    return (laterDay - earlierDay) * MsPerDay;
}

// The counter and the clock compare each reading with what the previous call left in these
// statics. A LastTick left over from another test could make a lower first reading count as a
// wrap, and a leftover ClockCorrection or minute would spoil the first ClockNow.
void resetClockState()
{
    uUtil::LastTick = 0;
    uUtil::TickWraps = 0;
    uUtil::ClockCorrection = 0.0;
    uUtil::LastClockMinute = 0;
}

// Asks from a new thread because a recursive mutex lets its owner in again, so a try_lock by the
// caller would prove nothing. The join comes before the return, which makes reading the plain bool
// free of a race, and the helper thread undoes its own lock.
bool otherThreadCanTake(std::recursive_mutex& section)
{
    bool taken = false;
    std::thread([&] {
        taken = section.try_lock();
        if (taken) section.unlock();
    }).join();
    return taken;
}

enum class HeldBy
{
    Nobody,
    ThisThread,
    OtherThread
};

} // namespace

// Lets HeldBy travel through the test table's columns and QFETCH. The macro has to stand at global
// scope, after the enum and outside the unnamed namespace.
Q_DECLARE_METATYPE(HeldBy)

class TestUUtil : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the wraps or the clock correction of the row before.
    void init() { resetClockState(); }

    void withTrailingChar_data();
    void withTrailingChar();
    void indexOfText_data();
    void indexOfText();
    void tempDir_data();
    void tempDir();
    void programTempDirFor_data();
    void programTempDirFor();
    void startAndFinish();

    void tryEnterFor_data();
    void tryEnterFor();
    void tryEnterForSucceedsOnceReleased();

    void tickCount64_data();
    void tickCount64();
    void utcNow_data();
    void utcNow();
    void clockNowFollowsCounterWithinMinute();
};

// Only the last character decides. An empty text stays empty, since a lone '/' would turn "no
// path" into the root folder, and the two kinds of slash are not treated as equal.
void TestUUtil::withTrailingChar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("c");
    QTest::addColumn<QString>("expected");
    QTest::newRow("appended") << "C:\\Temp" << QChar(u'\\') << "C:\\Temp\\";
    QTest::newRow("already there") << "C:\\Temp\\" << QChar(u'\\') << "C:\\Temp\\";
    QTest::newRow("empty gets nothing") << "" << QChar(u'/') << "";
    QTest::newRow("root stays") << "/" << QChar(u'/') << "/";
    QTest::newRow("other char at the end") << "/tmp\\" << QChar(u'/') << "/tmp\\/";
}

void TestUUtil::withTrailingChar()
{
    QFETCH(QString, text);
    QFETCH(QChar, c);
    QFETCH(QString, expected);
    QCOMPARE(uUtil::WithTrailingChar(text, c), expected);
}

// The expected value is the lowest index that matches, or -1. Whole texts are compared, so "Form"
// does not find "Forms".
void TestUUtil::indexOfText_data()
{
    QTest::addColumn<uUtil::tStringArray>("list");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<int>("expected");
    const auto systemForms = uUtil::ToStringArray({"System", "Forms"});
    const auto formsTwice = uUtil::ToStringArray({"forms", "Forms"});
    QTest::newRow("other case, case-sensitive") << systemForms << QByteArray("forms") << true << -1;
    QTest::newRow("other case, case-insensitive") << systemForms << QByteArray("forms") << false << 1;
    QTest::newRow("exact later, case-sensitive") << formsTwice << QByteArray("Forms") << true << 1;
    // With case ignored, "forms" at index 0 already matches and ends the search, although the
    // exact spelling stands at index 1. The row above finds index 1 with the same list because
    // case counts there.
    QTest::newRow("earlier case-insensitive wins") << formsTwice << QByteArray("Forms") << false << 0;
    QTest::newRow("empty list") << uUtil::tStringArray{} << QByteArray("Forms") << false << -1;
    QTest::newRow("prefix is no match") << systemForms << QByteArray("Form") << false << -1;
    // "ФОРМЫ" and "формы" in code page 1251: the comparison is on the widened texts.
    QTest::newRow("Cyrillic, case-insensitive") << uUtil::ToStringArray({"x", "\xD4\xCE\xD0\xCC\xDB"})
                                                << QByteArray("\xF4\xEE\xF0\xEC\xFB") << false << 1;
    // The same bytes as in the row above, now with case counting: \xD4 and \xF4 are the capital
    // and small form of one letter, so the texts differ and the result is -1.
    QTest::newRow("Cyrillic, case-sensitive") << uUtil::ToStringArray({"x", "\xD4\xCE\xD0\xCC\xDB"})
                                              << QByteArray("\xF4\xEE\xF0\xEC\xFB") << true << -1;
}

void TestUUtil::indexOfText()
{
    QFETCH(uUtil::tStringArray, list);
    QFETCH(QByteArray, text);
    QFETCH(bool, caseSensitive);
    QFETCH(int, expected);
    QCOMPARE(uUtil::IndexOfText(list, text, caseSensitive), expected);
}

// The variable that names the temporary folder: $TMPDIR on Linux, %TMP% (GetTempPathW's first) on
// Windows.
// MissingTemp names a folder that does not exist, as the system's path and as the program's.
#ifdef _WIN32
constexpr char TempVariable[] = "TMP";
// The system's form has backslashes and the program's form has forward slashes, so Windows needs
// two constants. On Linux both spell the same path.
constexpr char MissingTemp[] = "C:\\nonexistent\\kolvane-tmp";
constexpr char MissingTempPath[] = "C:/nonexistent/kolvane-tmp";
#else
constexpr char TempVariable[] = "TMPDIR";
constexpr char MissingTemp[] = "/nonexistent/kolvane-tmp";
constexpr char MissingTempPath[] = "/nonexistent/kolvane-tmp";
#endif

// Whatever the variable holds, the result ends in exactly one forward slash: it is added when
// absent and not doubled when present, which matters for a root such as "/" or "D:\\".
void TestUUtil::tempDir_data()
{
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<QString>("expected");
#ifdef _WIN32
    QTest::newRow("TMP without separator") << QByteArray("C:\\kolvane-tmp") << "C:/kolvane-tmp/";
    QTest::newRow("TMP with separator") << QByteArray("C:\\kolvane-tmp\\") << "C:/kolvane-tmp/";
    QTest::newRow("TMP is a drive's root") << QByteArray("D:\\") << "D:/";
#else
    // A null QByteArray removes the variable, while the "TMPDIR empty" row passes an empty but
    // non-null one, which leaves it set to nothing. Both must lead to /tmp/.
    QTest::newRow("TMPDIR unset") << QByteArray() << "/tmp/";
    QTest::newRow("TMPDIR without separator") << QByteArray("/var/tmp") << "/var/tmp/";
    QTest::newRow("TMPDIR with separator") << QByteArray("/var/tmp/") << "/var/tmp/";
    QTest::newRow("TMPDIR is the root") << QByteArray("/") << "/";
    // Taken as given: neither checked nor created.
    QTest::newRow("TMPDIR names a missing folder")
        << QByteArray("/nonexistent/kolvane-tmp") << "/nonexistent/kolvane-tmp/";
    QTest::newRow("TMPDIR empty") << QByteArray("") << "/tmp/";
    // A relative value is not resolved against the working directory: "tmp" is passed over and the
    // result is the default /tmp/.
    QTest::newRow("TMPDIR relative") << QByteArray("tmp") << "/tmp/";
#endif
}

void TestUUtil::tempDir()
{
    QFETCH(QByteArray, tmpdir);
    QFETCH(QString, expected);
    const ScopedEnv scoped(TempVariable, tmpdir); // unset when null
    QCOMPARE(uUtil::TempDir(), expected);
}

// The folder is the temporary folder, then the executable's file name without its last extension,
// then a slash: "/tmp/" with "/opt/a.b.exe" gives "/tmp/a.b/". Without an executable nothing is
// added, not even a second slash.
void TestUUtil::programTempDirFor_data()
{
    QTest::addColumn<QString>("tempDir");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("extension dropped") << "/home/u/tmp/"
                                       << "/opt/kv/tool.exe"
                                       << "/home/u/tmp/tool/";
    QTest::newRow("no extension") << "/tmp/"
                                  << "/usr/bin/Kolvane"
                                  << "/tmp/Kolvane/";
    QTest::newRow("only the last extension") << "/tmp/"
                                             << "/opt/a.b.exe"
                                             << "/tmp/a.b/";
    QTest::newRow("no executable: the temporary folder") << "/tmp/"
                                                         << ""
                                                         << "/tmp/";
}

void TestUUtil::programTempDirFor()
{
    QFETCH(QString, tempDir);
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QCOMPARE(uUtil::ProgramTempDirFor(tempDir, executable), expected);
}

// Runs two rounds of start and finish, the first with a real temporary folder and the second with
// a missing one, so it also shows that start works again after finish. The variable and the
// simulated clock have to be in place before start, which takes the folder and StartTime from
// them.
void TestUUtil::startAndFinish()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray savedTmp = qgetenv(TempVariable);
    qputenv(TempVariable, QFile::encodeName(tmp.path()));
    testsupport::SimulatedClock sim;
    sim.tick = 123456;
    sim.utcMs = Noon;
    platform::ScopedClock useSim(sim);

    uUtil::start(144);
    qputenv(TempVariable, savedTmp);

    QCOMPARE(uUtil::PerfFrequency, int64_t(1000000000));
    QCOMPARE(uUtil::ProgramPath, QCoreApplication::applicationDirPath() + u'/');
    QCOMPARE(uUtil::StartTime, NoonDay);
    // The last part comes from the test executable's own name, so renaming the test program
    // changes the expected text here and below.
    QCOMPARE(uUtil::ProgramTempDir, tmp.path() + QStringLiteral("/tst_uutil/"));
    // start only works out the name of the folder and does not create it.
    QVERIFY(!QFileInfo::exists(uUtil::ProgramTempDir));
    uUtil::finish();

    // A temporary folder that does not exist still gives an absolute per-program folder.
    {
        ScopedEnv missing(TempVariable, MissingTemp);
        uUtil::start(144);
    }
    QCOMPARE(uUtil::ProgramTempDir, QLatin1String(MissingTempPath) + QStringLiteral("/tst_uutil/"));
    // The argument of start is a screen resolution relative to 96: 144 / 96 = 1.5.
    QCOMPARE(double(uUtil::ScreenScale), 1.5);
    QVERIFY(uUtil::Win1251Encoding);
    QCOMPARE(uUtil::Win1251Encoding->GetBytes(QStringLiteral(u"Жук")), QByteArray("\xC6\xF3\xEA"));
    QCOMPARE(uUtil::Win1251Encoding->GetString(QByteArray("\xC6\xF3\xEA")), QStringLiteral(u"Жук"));

    uUtil::finish();
    QVERIFY(!uUtil::Win1251Encoding);
    QVERIFY(uUtil::ProgramPath.isEmpty());
    QVERIFY(uUtil::ProgramTempDir.isEmpty());
}

// A try fails for good once the elapsed ticks reach the time-out. With step 1 and time-out 5 the
// readings after the tries show 1, 2, 3, 4 and 5 ticks elapsed, hence five tries. With step 30 and
// time-out 50 they show 30 and 60, hence two.
void TestUUtil::tryEnterFor_data()
{
    QTest::addColumn<HeldBy>("heldBy");
    QTest::addColumn<uint>("startTick");
    QTest::addColumn<uint>("step");
    QTest::addColumn<uint>("timeout");
    QTest::addColumn<bool>("entered");
    QTest::addColumn<int>("tries");
    QTest::newRow("free: entered at once") << HeldBy::Nobody << 100u << 1u << 50u << true << 1;
    QTest::newRow("held by this thread: re-entered") << HeldBy::ThisThread << 100u << 1u << 0u << true << 1;
    QTest::newRow("held, time-out 0: one try") << HeldBy::OtherThread << 100u << 0u << 0u << false << 1;
    QTest::newRow("held, time-out 5 ms") << HeldBy::OtherThread << 100u << 1u << 5u << false << 5;
    // From 0xFFFFFFFD five steps lead to 2, and the unsigned difference 2 - 0xFFFFFFFD is again 5.
    // Comparing against a precomputed end tick would go wrong here.
    QTest::newRow("held, time-out across the counter's wrap")
        << HeldBy::OtherThread << 0xFFFFFFFDu << 1u << 5u << false << 5;
    QTest::newRow("held, counter leaping past the time-out")
        << HeldBy::OtherThread << 100u << 30u << 50u << false << 2;
}

void TestUUtil::tryEnterFor()
{
    QFETCH(HeldBy, heldBy);
    QFETCH(uint, startTick);
    QFETCH(uint, step);
    QFETCH(uint, timeout);
    QFETCH(bool, entered);
    QFETCH(int, tries);

    std::recursive_mutex section;
    // Filled only when another thread shall hold the lock. It is declared after section and is
    // therefore destroyed first, while the mutex still exists.
    std::optional<SectionHolder> other;
    if (heldBy == HeldBy::OtherThread) other.emplace(section);
    if (heldBy == HeldBy::ThisThread) section.lock();
    SteppingClock counter;
    counter.utcMillis = Noon;
    counter.tick = startTick;
    counter.step = step;
    platform::ScopedClock useCounter(counter);

    const bool got = uUtil::TryEnterFor(section, timeout);

    QCOMPARE(got, entered);
    // One reading to note the start, then one after each failed try.
    QCOMPARE(counter.reads.load() - 1 + (entered ? 1 : 0), tries);
    if (got) {
        QVERIFY(!otherThreadCanTake(section));
        section.unlock();
    }
    // A recursive mutex needs one unlock for each lock. In the ThisThread rows this undoes the
    // lock taken by the test, the one above undoes TryEnterFor's.
    if (heldBy == HeldBy::ThisThread) section.unlock();
}

void TestUUtil::tryEnterForSucceedsOnceReleased()
{
    std::recursive_mutex section;
    SectionHolder other(section);
    SteppingClock counter;
    counter.utcMillis = Noon;
    counter.step = 1;
    // Reading 1 notes the start and readings 2 and 3 follow failed tries, so the lock is let go in
    // the middle of the wait. The time-out of 100000 steps leaves ample room for a later try to
    // succeed.
    counter.onRead = [&](int reads) {
        if (reads == 3) other.release();
    };
    platform::ScopedClock useCounter(counter);

    QVERIFY(uUtil::TryEnterFor(section, 100000));
    QVERIFY(counter.reads >= 3);
    QVERIFY(!otherThreadCanTake(section));
    section.unlock();
}

// The result is the number of wraps seen times 2^32 plus the reading, and a wrap is counted when a
// reading is lower than the one before. So 0xFFFFFFFA gives 2^32 - 6, and the following 5 gives
// 2^32 + 5.
void TestUUtil::tickCount64_data()
{
    QTest::addColumn<QList<uint>>("readings");
    QTest::addColumn<QList<quint64>>("expected");
    const quint64 wrap = quint64(1) << 32;
    QTest::newRow("wrap seen") << QList<uint>{0xFFFFFFFAu, 5u} << QList<quint64>{wrap - 6, wrap + 5};
    QTest::newRow("equal reading is no wrap") << QList<uint>{7u, 7u, 8u} << QList<quint64>{7, 7, 8};
    QTest::newRow("two wraps") << QList<uint>{0xFFFFFFF0u, 3u, 0xFFFFFFFFu, 0u}
                               << QList<quint64>{wrap - 16, wrap + 3, 2 * wrap - 1, 2 * wrap};
}

void TestUUtil::tickCount64()
{
    QFETCH(QList<uint>, readings);
    QFETCH(QList<quint64>, expected);
    testsupport::SimulatedClock sim;
    platform::ScopedClock useSim(sim);
    QList<quint64> got;
    // Calls once for each reading, because a wrap shows only as a drop between two successive
    // calls.
    for (uint r : readings) {
        sim.tick = r;
        got.append(uUtil::TickCount64());
    }
    QCOMPARE(got, expected);
}

// The day is 25569 plus utcMs / 86400000, also for negative times: -21600000 ms is -0.25 day,
// which gives 25568.75. extraMs stands apart so that the 1234 ms are checked as milliseconds.
void TestUUtil::utcNow_data()
{
    QTest::addColumn<qint64>("utcMs");
    QTest::addColumn<double>("day");
    QTest::addColumn<double>("extraMs");
    QTest::newRow("Unix epoch") << qint64(0) << 25569.0 << 0.0;
    QTest::newRow("2019-02-15 12:00") << qint64(Noon) << NoonDay << 0.0;
    QTest::newRow("milliseconds kept") << qint64(Noon + 1234) << NoonDay << 1234.0;
    QTest::newRow("before the epoch") << qint64(-21600000) << 25568.75 << 0.0;
}

void TestUUtil::utcNow()
{
    QFETCH(qint64, utcMs);
    QFETCH(double, day);
    QFETCH(double, extraMs);
    testsupport::SimulatedClock sim;
    sim.utcMs = utcMs;
    platform::ScopedClock useSim(sim);
    const double got = uUtil::UtcNow();
    QVERIFY2(std::abs(msBetween(got, day) - extraMs) < 0.01, qPrintable(QString::number(got, 'f', 12)));
}

// The counter and the system time are moved by different amounts before each check, so the size of
// the step tells which of the two ClockNow followed. The calls build on each other and cannot be
// reordered.
void TestUUtil::clockNowFollowsCounterWithinMinute()
{
    testsupport::SimulatedClock sim;
    platform::ScopedClock useSim(sim);
    // The counter starts close to its wrap, so the run below also crosses it.
    sim.tick = 0xFFFFFFFFu - 10000;
    sim.utcMs = Noon;

    // First call: the system time.
    const double t1 = uUtil::ClockNow();
    QCOMPARE(t1, NoonDay);

    // Second call: the system time again, even 10 ms later on the counter.
    sim.tick += 10;
    // The system time moves 7000 ms and the counter only 10, so a difference of 7000 proves that
    // the system time was read.
    sim.utcMs += 7000;
    const double t2 = uUtil::ClockNow();
    QVERIFY(std::abs(msBetween(t2, NoonDay) - 7000) < 0.01);

    // From the third call on, within the minute the clock follows the counter: a jump of the
    // system clock by three hours does not show.
    sim.tick += 20;
    sim.utcMs += 3 * 3600 * 1000;
    const double t3 = uUtil::ClockNow();
    QVERIFY2(std::abs(msBetween(t3, t2) - 20) < 0.01, qPrintable(QString::number(msBetween(t3, t2))));

    // Across the wrap of the 32-bit counter, still in minute 12:00 (12:00:22.030).
    sim.tick += 15000;
    const double t4 = uUtil::ClockNow();
    QVERIFY2(std::abs(msBetween(t4, t3) - 15000) < 0.01, qPrintable(QString::number(msBetween(t4, t3))));

    // The counter enters minute 12:01: the clock re-reads the system time and shows the jump.
    sim.tick += 40000;
    const double t5 = uUtil::ClockNow();
    // Going by the counter alone the clock would show about 62 seconds after noon. The expected
    // value is the whole movement of the system time, 7000 + 10800000 = 10807000 ms.
    QVERIFY(std::abs(msBetween(t5, NoonDay) - (7000 + 3 * 3600 * 1000)) < 0.01);
}

// Makes a QCoreApplication without any GUI, which startAndFinish needs for applicationDirPath. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUUtil)
#include "tst_uutil.moc"
