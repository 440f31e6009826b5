// kolvane-query as a script sees it: its output lines, exit codes and error lines.

#include "DataFolder.h"
#include "TestSupport.h"
#include <QFile>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// Each row gives a start's name and id, an end's name and id, and the distance as text in the last
// field. Together they cover a point decimal, a comma decimal, text that is no number, a reverse
// direction with its own value (1 to 2 is 12.345, 2 to 1 is 99) and an end without a name.
// Expected outputs across the tests are worked out from these values and from the order in which
// the objects first appear, so a change here reaches many rows.
const char* const kCellKinds = "0;Alpha;1;0;Beta;2;0;12.345\r\n"
                               "0;Alpha;1;0;Gamma;3;0;12,5\r\n"
                               "0;Alpha;1;0;Omega;4;0;n/a\r\n"
                               "0;Beta;2;0;Alpha;1;0;99\r\n"
                               "0;Omega;4;0;;5;0;7\r\n";

// Names of several words beside one that a shortened name's own letters come closest to.
const char* const kLongNames = "0;Петропавловск-Камчатский;1;0;Южно-Сахалинск;2;0;1200\r\n"
                               "0;Петропавловск-Камчатский;1;0;Дамаск;3;0;9000\r\n"
                               "0;Южно-Сахалинск;2;0;Дамаск;3;0;8000\r\n"
                               "0;Дамаск;3;0;Петропавловск-Камчатский;1;0;9001\r\n";

// What one run of a program left behind. When runWithoutDisplay() sees a timeout or a crash, code
// is -1 and err holds its own message instead of the program's error output.
struct Run
{
    int code;
    QString out;
    QString err;
};

} // namespace

// Qt Test calls initTestCase() first, then the other private slots in the order declared, calling
// each test once per row of the slot that has its name plus _data. If initTestCase() fails, no
// test runs. The tests share the two folders it fills, so a test that needs different or altered
// data makes a temporary folder of its own.
class TestQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void distancesFromStdin();
    void searchAllListsEveryObject();
    void convertWritesAllOrNothing();
    void missingDataGoesOn();
    void options_data();
    void options();
    void userDataFolder();
    void staleConvertedFileIsTold_data();
    void staleConvertedFileIsTold();
    void otherReadings_data();
    void otherReadings();
    void shortenedNames_data();
    void shortenedNames();
    void windowOptions_data();
    void windowOptions();
    void helpEndsWithTheManual_data();
    void helpEndsWithTheManual();

private:
    Run run(const QStringList& args, const QByteArray& input = QByteArray());
    // Runs program as on a machine without a display.
    Run runWithoutDisplay(const QString& program, const QStringList& args);
    // Holds kCellKinds as a pair list and, once initTestCase() has run, its converted file as
    // well.
    QTemporaryDir m_dir;
    // Holds kLongNames. Only the pair list is written here during setup; its conversion is left to
    // the first command that uses the folder.
    QTemporaryDir m_longNamesDir;
};

// Gives up with code -1 if the program does not end normally in time, so a caller can tell that
// from a real exit code by checking for a negative value. A program that cannot be started takes
// the first of these returns too, because waitForFinished() is false for it as well.
Run TestQuery::runWithoutDisplay(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // An inherited value such as offscreen would let a window program start without a display, and
    // the test would then no longer show that the options are handled before one is needed.
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30000)) return {-1, QString(), program + " did not end within 30 s"};
    // The exit code means nothing after a crash, so the exit status has to be looked at first.
    if (p.exitStatus() != QProcess::NormalExit) return {-1, QString(), program + " crashed"};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Runs kolvane-query with input as its whole standard input and collects both output channels as
// UTF-8. The child inherits this process's environment, which userDataFolder() relies on to point
// it at another data folder.
Run TestQuery::run(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral(KOLVANE_QUERY), args);
    // QProcess buffers this, so it can be called straight after start() without waiting for the
    // child to be running.
    p.write(input);
    // Gives the child its end of input. Without this, a command that reads standard input to the
    // end would keep waiting for more lines until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

void TestQuery::initTestCase()
{
    QFile f(m_dir.filePath("Vardel.csv"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kCellKinds);
    // The rows must be on disk before the run below reads them from another process. The second
    // file needs no such call, as its destructor closes it on return, before a test can use it.
    f.close();
    // The first run converts the pair list beside it, as the window does.
    QCOMPARE(run({"--data-dir", m_dir.path(), "search", "1"}).code, 0);
    QVERIFY(QFile::exists(m_dir.filePath("FormatedVardel.csv")));
    QFile longNames(m_longNamesDir.filePath("Vardel.csv"));
    QVERIFY(longNames.open(QIODevice::WriteOnly));
    longNames.write(kLongNames);
}

// Each row's err and out are the complete expected texts, so stray output on either channel fails
// the row.
void TestQuery::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // A search line holds the rank, the object's place counted from 0, its id and its name,
    // separated by tabs. A text equal to an id ranks -1, ahead of the 0 that an exact name gets,
    // and here it is the only line printed.
    QTest::newRow("search by exact id") << QStringList{"search", "2"} << 0 << "-1\t1\t2\tBeta\n"
                                        << "";
    // Object 5 has an empty name in the data, so a placeholder is printed in its stead. It is the
    // fifth object met, hence place 4.
    QTest::newRow("search by id of a nameless object")
        << QStringList{"search", "5"} << 0 << "-1\t4\t5\t(Объект без названия)\n"
        << "";
    QTest::newRow("search without match") << QStringList{"search", "zzzzzzzzzzzz"} << 0 << ""
                                          << "";
    // Without --digits the distance is rounded to a whole number: 12.345 gives 12, and 12,5 gives
    // 13 in otherReadings_data().
    QTest::newRow("distance") << QStringList{"distance", "1", "2"} << 0 << "12\n"
                              << "";
    // The two directions are separate cells: 2 to 1 has a row of its own holding 99, and the
    // 12.345 of 1 to 2 must not be used for it.
    QTest::newRow("distance, other direction") << QStringList{"distance", "2", "1"} << 0 << "99\n"
                                               << "";
    // The cell holds 12,5 with a comma; it is read as a decimal and printed with a point, padded
    // to three places.
    QTest::newRow("distance with decimals")
        << QStringList{"--digits", "3", "distance", "1", "3"} << 0 << "12.500\n"
        << "";
    // The leading space and the four exponent digits are part of the expected text.
    QTest::newRow("negative digits give the exponent form")
        << QStringList{"--digits", "-1", "distance", "1", "2"} << 0 << " 1.2E+0001\n"
        << "";
    // An object has no distance to itself, but that is no error: the answer is a blank line with
    // exit code 0, unlike the empty cell of the "never set" row.
    QTest::newRow("same object") << QStringList{"distance", "1", "1"} << 0 << "\n"
                                 << "";
    // Exit code 3 tells a script that one of the texts matched no object. Nothing is printed, not
    // even a blank line or an error.
    QTest::newRow("an empty list") << QStringList{"distance", "1", "zzzzzzzzzzzz"} << 3 << ""
                                   << "";
    // The cell's text is only parsed when it is asked for, so the n/a in the data harms this one
    // pair and the other rows still work.
    QTest::newRow("not a number") << QStringList{"distance", "1", "4"} << 1 << ""
                                  << "kolvane-query: 'n/a' is not a valid floating point value.\n";
    // The data has no row from Omega to Alpha, so the cell is empty and the message quotes an
    // empty text.
    QTest::newRow("never set") << QStringList{"distance", "4", "1"} << 1 << ""
                               << "kolvane-query: '' is not a valid floating point value.\n";
}

// Error text is compared first because QCOMPARE leaves the test at the first mismatch; a failing
// run then shows its own message rather than just a wrong exit code.
void TestQuery::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(QStringList{"--data-dir", m_dir.path()} + args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.code, code);
}

// Every input line must give exactly one output line, so that a script can pair them up. Here
// 12.345 gives 12.3, then come blanks for n/a, for the same object twice and for a text without a
// match, and 12,5 gives 12.5. Only the n/a is reported, with its line number; it makes the exit
// code 1 but does not stop the lines after it.
void TestQuery::distancesFromStdin()
{
    // The last line ends in CR LF: the carriage return is no part of "3", so it still matches.
    const Run r = run({"--data-dir", m_dir.path(), "--digits", "1", "distances"},
                      "1\t2\n1\t4\n1\t1\nnothing like it\t2\n1\t3\r\n");
    QCOMPARE(r.out, QString("12.3\n\n\n\n12.5\n"));
    QCOMPARE(r.err, QString("line 2: 'n/a' is not a valid floating point value.\n"));
    QCOMPARE(r.code, 1);
    QCOMPARE(run({"--data-dir", m_dir.path(), "distances"}, "1\t2\n").code, 0);
}

// With --all even the worst matches are listed, best first: the exact name ranks 0 and the
// nameless object comes last. Without it a search can leave objects out, as the four-line results
// in otherReadings_data() show.
void TestQuery::searchAllListsEveryObject()
{
    const Run r = run({"--data-dir", m_dir.path(), "search", "--all", "Alpha"});
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.first(), QString("0\t0\t1\tAlpha"));
    QCOMPARE(lines.last(), QString("100050\t4\t5\t(Объект без названия)"));
}

void TestQuery::convertWritesAllOrNothing()
{
    // The results go to a separate folder so that the shared m_dir keeps just the files other
    // tests expect.
    QTemporaryDir dir;
    const Run ok = run({"convert", m_dir.filePath("Vardel.csv"), dir.filePath("out.csv")});
    QCOMPARE(ok.code, 0);
    QFile out(dir.filePath("out.csv"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The converted file lists the objects as id and name, then a blank line, then one row of
    // cells per start. Alpha's row begins with its own empty cell and ends with the unset one to
    // object 5. The cells are copied as text, so 12,5 and n/a come through unchanged. The rows
    // after Alpha's are not compared.
    QVERIFY(out.readAll().startsWith(
        "1;Alpha\r\n2;Beta\r\n3;Gamma\r\n4;Omega\r\n5;\r\n\r\n;12.345;12,5;n/a;\r\n"));

    QFile bad(dir.filePath("bad.csv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The first line is valid and the second has just two fields, so reading its field 2 fails. By
    // then one good line has been read, which is what makes the check for a missing output file
    // worthwhile.
    bad.write("0;A;1;0;B;2;0;5\r\nshort;line\r\n");
    bad.close();
    const Run failed = run({"convert", dir.filePath("bad.csv"), dir.filePath("never.csv")});
    QCOMPARE(failed.code, 1);
    QCOMPARE(failed.err, QString("kolvane-query: List index out of bounds (2)\n"));
    QVERIFY(!QFile::exists(dir.filePath("never.csv")));

    // Wrong usage ends with 2, which keeps it apart from the 1 of work that was started and
    // failed, as in the conversion above.
    const Run usage = run({"convert", "only-one"});
    QCOMPARE(usage.code, 2);
    QVERIFY(usage.err.contains("usage:"));
    QCOMPARE(run({"--help"}).code, 0);
    QCOMPARE(run({"--digits", "x", "distance", "a", "b"}).code, 2);
    QCOMPARE(run({"frobnicate"}).code, 2);
}

// A folder without data is reported on the error channel, yet the search carries on over an empty
// list: no lines and exit code 0. A script therefore has to look at the error output to notice it.
void TestQuery::missingDataGoesOn()
{
    QTemporaryDir empty;
    const Run r = run({"--data-dir", empty.path(), "search", "Alpha"});
    QCOMPARE(r.err, QString("kolvane-query: The specified file was not found.\n"));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.code, 0);
}

// The expected texts are only beginnings, because the usage text that follows is long and not
// pinned down here. Asked-for help goes to standard output with code 0, while usage mistakes go to
// the error channel with code 2.
void TestQuery::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outStart");
    QTest::addColumn<QString>("errStart");
    QTest::newRow("version") << QStringList{"--version"} << 0 << "kolvane-query " KOLVANE_VERSION "\n"
                             << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "usage: kolvane-query"
                          << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "search", "x"} << 2 << ""
                                    << "kolvane-query: unknown option --frobnicate\nusage:";
    QTest::newRow("option without its value") << QStringList{"--data-dir"} << 2 << ""
                                              << "kolvane-query: --data-dir needs a value\n";
    // A text of two words given unquoted is two arguments, not the first word searched.
    QTest::newRow("search with a second text") << QStringList{"search", "New", "York"} << 2 << ""
                                               << "kolvane-query: search: wrong number of arguments\nusage:";
    QTest::newRow("distance with a third text")
        << QStringList{"distance", "1", "2", "3"} << 2 << ""
        << "kolvane-query: distance: wrong number of arguments\nusage:";
    QTest::newRow("distances with a text") << QStringList{"distances", "1"} << 2 << ""
                                           << "kolvane-query: distances: wrong number of arguments\nusage:";
}

void TestQuery::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, outStart);
    QFETCH(QString, errStart);
    // The row's arguments are the whole command line; no --data-dir is put in front, since some
    // rows test that very option.
    const Run r = run(args);
    QCOMPARE(r.code, code);
    // An empty start means no output at all.
    QVERIFY2(outStart.isEmpty() ? r.out.isEmpty() : r.out.startsWith(outStart), qPrintable(r.out));
    QVERIFY2(errStart.isEmpty() ? r.err.isEmpty() : r.err.startsWith(errStart), qPrintable(r.err));
}

void TestQuery::userDataFolder()
{
    // Without --data-dir, and with no data beside the program, the data folder is
    // $XDG_DATA_HOME/kolvane/: the pair list there is read, and converted into that folder.
    const QString programDir = QFileInfo(QStringLiteral(KOLVANE_QUERY)).absolutePath();
    // Data beside the program would be used before the user's folder, so the test stops here with
    // a clear message instead of failing later on a puzzling distance.
    QVERIFY2(!QFile::exists(programDir + "/Vardel.csv") && !QFile::exists(programDir + "/FormatedVardel.csv"),
             "this test needs a program folder without data files");
    QTemporaryDir xdg;
    QVERIFY(QDir(xdg.path()).mkpath("kolvane"));
    QVERIFY(QFile::copy(m_dir.filePath("Vardel.csv"), xdg.filePath("kolvane/Vardel.csv")));
    // Has to be set before run(), whose child process takes over the environment as it is at that
    // moment.
    ScopedEnv useXdg("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    const Run r = run({"distance", "1", "2"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QString("12\n"));
    // Shows that the conversion was written to the user's folder and not next to the program or
    // into the working folder.
    QVERIFY(QFile::exists(xdg.filePath("kolvane/FormatedVardel.csv")));
}

void TestQuery::staleConvertedFileIsTold_data()
{
    // The pair list was exported again after its converted file was written.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("declined"); // the user chose in the window to keep the converted file
    QTest::addColumn<QString>("told");  // "stale", "kept aside" or nothing
    QTest::addColumn<QString>("out");   // the distance from 1 to 2
    // The distance tells which file was read: 12 comes from the old converted file (12.345), 55
    // from the newer pair list.
    QTest::newRow("told, and the converted file read") << QStringList{} << false << "stale"
                                                       << "12\n";
    QTest::newRow("kept in the window: not told") << QStringList{} << true << ""
                                                  << "12\n";
    // The folder keeps no record of what Kolvane made there, so its converted file counts as the
    // user's and is kept.
    QTest::newRow("--reread reads the pair list") << QStringList{"--reread"} << false << "kept aside"
                                                  << "55\n";
}

// Converts a first pair list, ages the converted file, writes a newer pair list and then asks for
// a distance. A last run checks what stays behind: a stale file is told of again on the next run,
// whereas one that was read again or declined stays quiet.
void TestQuery::staleConvertedFileIsTold()
{
    QFETCH(QStringList, options);
    QFETCH(bool, declined);
    QFETCH(QString, told);
    QFETCH(QString, out);
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), kCellKinds);
    QCOMPARE(run({"--data-dir", dir.path(), "search", "1"}).code, 0);
    const QString converted = dir.filePath("FormatedVardel.csv");
    // Kept to check later that the old file was either left untouched or moved aside byte for
    // byte.
    const QByteArray before = readFile(converted);
    // Written a minute before the new export.
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    // Only the modification time is set; UTIME_OMIT leaves the access time alone. Moving it back a
    // full minute makes the order of the two files certain even where the two writes would
    // otherwise get the same timestamp.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(converted).constData(), times, 0) == 0);
    writeFile(dir.filePath("Vardel.csv"), "0;Alpha;1;0;Beta;2;0;55\r\n");
    // The choice is made in this process and read by another one, so it has to outlast the
    // DataFolder object to have any effect on the run below.
    if (declined) QVERIFY(DataFolder(dir.path()).declineReread());

    const Run r = run(QStringList{"--data-dir", dir.path()} + options + QStringList{"distance", "1", "2"});
    QCOMPARE(r.out, out);
    QCOMPARE(r.code, 0);
    const QString line =
        QString("kolvane-query: the converted file %1 is older than the pair list %2 and is read "
                "all the same; --reread reads the pair list again and rewrites the converted "
                "file\n")
            .arg(converted, dir.filePath("Vardel.csv"));
    // kolvane-query dates it by the system's clock.
    const QString aside = dir.filePath(asideNameFor("FormatedVardel", QDate::currentDate()));
    const QString keptLine =
        QString("kolvane-query: FormatedVardel.csv, not written by Kolvane, is kept as %1\n").arg(aside);
    // The complete error text is compared, so the stale and kept-aside lines can never appear
    // together, and a declined reread must print nothing.
    QCOMPARE(r.err, told == "stale" ? line : told == "kept aside" ? keptLine : QString());
    // Works in both directions: without --reread the converted file must be unchanged, and with it
    // the file must differ from before.
    QCOMPARE(readFile(converted) == before, options.isEmpty());
    if (told == "kept aside") QCOMPARE(readFile(aside), before);
    // Once read again, nothing is stale.
    QCOMPARE(run({"--data-dir", dir.path(), "search", "1"}).err.isEmpty(), told != "stale");
}

// The error channel names the reading only for search. The distance and distances rows use the
// same readings but expect no such line, so their callers see just the numbers.
void TestQuery::otherReadings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // фдзрф and иуеф are Alpha and Beta typed on the Russian layout.
    QTest::newRow("search names the reading it used")
        << QStringList{"search", "фдзрф"} << QByteArray() << 0
        << "0\t0\t1\tAlpha\n56\t2\t3\tGamma\n57\t1\t2\tBeta\n58\t3\t4\tOmega\n"
        << "kolvane-query: layout: alpha\n";
    // One letter short of Alpha gives rank 1. As the text already fits, no other reading is taken
    // and nothing is reported.
    QTest::newRow("search, text already right")
        << QStringList{"search", "Alph"} << QByteArray() << 0
        << "1\t0\t1\tAlpha\n56\t1\t2\tBeta\n57\t2\t3\tGamma\n57\t3\t4\tOmega\n"
        << "";
    // Taken as typed, the Cyrillic text matches nothing. For search that is an empty result with
    // code 0, while distance ends with 3 for the same text.
    QTest::newRow("search --exact") << QStringList{"--exact", "search", "фдзрф"} << QByteArray() << 0 << ""
                                    << "";
    QTest::newRow("distance") << QStringList{"distance", "фдзрф", "иуеф"} << QByteArray() << 0 << "12\n"
                              << "";
    QTest::newRow("distance --exact")
        << QStringList{"--exact", "distance", "фдзрф", "иуеф"} << QByteArray() << 3 << ""
        << "";
    // Only the second text needs a reading, so --exact must hold for it too.
    QTest::newRow("distance --exact, the second text")
        << QStringList{"--exact", "distance", "2", "фдзрф"} << QByteArray() << 3 << ""
        << "";
    QTest::newRow("distances") << QStringList{"distances"} << QByteArray("фдзрф\tиуеф\n1\t3\n") << 0
                               << "12\n13\n"
                               << "";
    // A line without a match gives a blank line and leaves the exit code at 0, and the next line
    // is still answered: 12,5 rounds to 13.
    QTest::newRow("distances --exact")
        << QStringList{"--exact", "distances"} << QByteArray("фдзрф\tиуеф\n1\t3\n") << 0 << "\n13\n"
        << "";
    QTest::newRow("distances --exact, the second text")
        << QStringList{"--exact", "distances"} << QByteArray("2\tфдзрф\n") << 0 << "\n"
        << "";
}

// The rule of the window's lists, for every command; --exact ranks the text as given.
void TestQuery::otherReadings()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // For commands that take their texts as arguments, input is empty and the child sees the end
    // of its standard input at once.
    const Run r = run(QStringList{"--data-dir", m_dir.path()} + args, input);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.code, code);
}

// In kLongNames the objects are numbered 1 to 3 in the order Петропавловск-Камчатский,
// Южно-Сахалинск, Дамаск. Every pair has a different distance, so a text read as the wrong object
// shows up as a wrong number.
void TestQuery::shortenedNames_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // A shortened name that is recognised ranks 0, as an exact one does, and is the only line
    // printed; the full name goes to the error channel so the user can see what was taken.
    QTest::newRow("search names the name found")
        << QStringList{"search", "П-Камчатский"} << 0 << "0\t0\t1\tПетропавловск-Камчатский\n"
        << "kolvane-query: shortened: Петропавловск-Камчатский\n";
    QTest::newRow("search, shortened in Latin letters")
        << QStringList{"search", "P-Kamchatskij"} << 0 << "0\t0\t1\tПетропавловск-Камчатский\n"
        << "kolvane-query: shortened: Петропавловск-Камчатский\n";
    // Ranked purely by its letters, the shortened name lands on Дамаск with rank 57, the wrong
    // object that the rule for shortened names avoids.
    QTest::newRow("search --exact") << QStringList{"--exact", "search", "П-Камчатский"} << 0
                                    << "57\t2\t3\tДамаск\n"
                                    << "";
    QTest::newRow("distance") << QStringList{"distance", "П-Камчатский", "Ю.Сахалинск"} << 0 << "1200\n"
                              << "";
    // 9001 is the distance from 3 to 1; the opposite direction holds 9000, so swapped texts would
    // be caught as well.
    QTest::newRow("distance, the second text")
        << QStringList{"distance", "Дамаск", "П-Камчатский"} << 0 << "9001\n"
        << "";
    // Read as typed, both texts list Дамаск first: the same object.
    QTest::newRow("distance --exact, the second text")
        << QStringList{"--exact", "distance", "Дамаск", "П-Камчатский"} << 0 << "\n"
        << "";
}

// The window's rule for shortened names, in every command; --exact turns it off.
void TestQuery::shortenedNames()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(QStringList{"--data-dir", m_longNamesDir.path()} + args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.code, code);
}

void TestQuery::windowOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outStart");
    QTest::addColumn<QString>("errStart");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "usage: Kolvane [--data-dir DIR]"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Kolvane " KOLVANE_VERSION "\n"
                             << "";
    QTest::newRow("data folder without a value") << QStringList{"--data-dir"} << 2 << ""
                                                 << "Kolvane: --data-dir needs a value";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "Kolvane: unknown option --bogus";
}

void TestQuery::windowOptions()
{
    // The window program's own options, read before any display is needed: it runs here with none.
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, outStart);
    QFETCH(QString, errStart);
    const Run r = runWithoutDisplay(KOLVANE_WINDOW, args);
    // Checked before the exit code so that a hang or crash is reported with its reason, which err
    // holds in that case, and not as a bare -1.
    QVERIFY2(r.code >= 0, qPrintable(r.err));
    QCOMPARE(r.code, code);
    QVERIFY2(outStart.isEmpty() ? r.out.isEmpty() : r.out.startsWith(outStart), qPrintable(r.out));
    QVERIFY2(errStart.isEmpty() ? r.err.isEmpty() : r.err.startsWith(errStart), qPrintable(r.err));
}

void TestQuery::helpEndsWithTheManual_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page"); // the manual page's name, as packaging/ makes it
    QTest::newRow("Kolvane") << KOLVANE_WINDOW << "Kolvane";
    QTest::newRow("kolvane-query") << KOLVANE_QUERY << "kolvane-query";
}

// Each usage text ends by naming where the rest is told: the manual page that packaging/ makes for the
// program, under the name it is installed by. (Windows' line, the page's source, is held by
// check-windows, where kolvane-query's usage is compared with this one.)
void TestQuery::helpEndsWithTheManual()
{
    QFETCH(QString, program);
    QFETCH(QString, page);
    // For the page Kolvane this looks for Kolvane.1.scd, so the help cannot name a manual page
    // that has no source.
    QVERIFY(QFile::exists(QStringLiteral(KOLVANE_PACKAGING "/%1.1.scd").arg(page)));
    const Run r = runWithoutDisplay(program, {"--help"});
    QVERIFY2(r.code >= 0, qPrintable(r.err));
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.endsWith('\n'));
    // The final newline is cut off first; with it, the section after the last newline would be
    // empty instead of the last line of text.
    const QString last = r.out.chopped(1).section('\n', -1);
    QCOMPARE(last, "Full reference: man " + page);
}

// The guiless main creates a QCoreApplication, so the test program itself also runs on a machine
// without a display. The moc file below is included because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
