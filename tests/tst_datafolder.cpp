// The data folder's keeper: a data file's format told by its content, which folders offer a choice of
// data, placing a chosen file (a link, or a copy where no link can be made), what of the earlier data
// goes and what of the user's is kept, and a converted file older than its pair list.

#include "DataFolder.h"
#include "DataService.h"
#include "DataTexts.h"
#include "Exceptions.h"
#include "TestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace testsupport;
using Format = DataFolder::Format;

Q_DECLARE_METATYPE(std::optional<DataFolder::Format>)

namespace {

// The operating system's files, whose links, copies, reads or moves fail with the given error, as on
// a file system without links or a read-only one. Chosen files lie on a drive that may be gone at the
// next start, so where no link can be made they are copied, unless inPlace says they stay.
class NoLinks : public FaultyFileSystem
{
public:
    explicit NoLinks(int linkError = EPERM, int copyError = 0, int readError = 0)
    {
        fail("symlink", linkError);
        fail("open", copyError, ".kolvane-new.csv."); // the copy's temporary file
        fail("pread", readError);
        inPlace = false;
    }
    // Makes the move of the entry at a path that contains from fail with error.
    void failMove(const QByteArray& from, int error) { fail("renameat2", error, from); }
};

// What the user reads about a problem.
QString told(const DataFolder::Problem& problem)
{
    return DataTexts::problemText(problem);
}

// Every entry of a folder with its bytes (a link's target for a link), to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> entries;
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        entries[info.fileName()] = info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget())
                                   : info.isFile()  ? readFile(info.filePath())
                                                    : QByteArray("<other>");
    }
    return entries;
}

} // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

    // Files moved aside are dated kAsideDay.
    DayClock m_day;

private slots:
    void initTestCase() { platform::setClock(&m_day); }
    void cleanupTestCase() { platform::setClock(nullptr); }
    void formatOf_data();
    void formatOf();
    void recognise_data();
    void recognise();
    void choiceOnlyInUsersOwnFolder_data();
    void choiceOnlyInUsersOwnFolder();
    void hasData_data();
    void hasData();
    void placeLinksOrCopies_data();
    void placeLinksOrCopies();
    void failedPlaceChangesNothing_data();
    void failedPlaceChangesNothing();
    void replacingKeepsTheUsersFiles_data();
    void replacingKeepsTheUsersFiles();
    void staleConvertedFileToldOnce();
    void staleWithinOneSecond();
    void rereadKeepsTheUsersConvertedFile();
    void cutShortCopyLeavesNothing();
};

void TestDataFolder::formatOf_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<std::optional<Format>>("format");
    const std::optional<Format> pairs = Format::PairList, converted = Format::Converted, none;
    QTest::newRow("pair list") << kPairs << true << pairs;
    QTest::newRow("pair list with more fields, LF ends")
        << QByteArray("a;A;1;b;B;2;c;5;x;y\n") << true << pairs;
    QTest::newRow("pair list going on after an empty line")
        << QByteArray("0;A;1;0;B;2;0;5\r\n\r\n0;A;1;0;C;3;0;7\r\n") << true << pairs;
    QTest::newRow("pair list of one line without a line end")
        << QByteArray("0;A;1;0;B;2;0;5") << true << pairs;
    QTest::newRow("pair list cut inside its second line")
        << QByteArray("0;A;1;0;B;2;0;5\r\n0;A;1") << false << pairs;
    QTest::newRow("converted") << kConvertedSevenEight << true << converted;
    QTest::newRow("converted with a byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                                    "1;Москва\n\n5\n")
                                                      << true << converted;
    QTest::newRow("converted, a name holding separators")
        << QByteArray("1;a;b;c;d;e;f;g\r\n\r\n5\r\n") << true << converted;
    QTest::newRow("converted, objects only") << QByteArray("1;A\r\n2;B\r\n\r\n") << true << converted;
    QTest::newRow("converted, object lines longer than what was read")
        << QByteArray("1;A\r\n2;B\r\n3;C") << false << converted;
    QTest::newRow("converted, byte 26 ends it")
        << QByteArray("1;A\r\n\r\n5\r\n\x1a garbage") << false << converted;
    QTest::newRow("seven fields") << QByteArray("0;A;1;0;B;2;0\r\n") << true << none;
    QTest::newRow("plain text") << QByteArray("Dear diary,\r\ntoday\r\n") << true << none;
    QTest::newRow("an empty line first") << QByteArray("\r\n1;A\r\n") << true << none;
    QTest::newRow("byte 26 first") << QByteArray("\x1a"
                                                 "0;A;1;0;B;2;0;5\r\n")
                                   << true << none;
    QTest::newRow("a line without separator among object lines")
        << QByteArray("1;A\r\nplain\r\n\r\n5\r\n") << true << none;
    QTest::newRow("matrix line of another width") << QByteArray("1;A\r\n2;B\r\n\r\n5\r\n") << true << none;
    QTest::newRow("a line cut by the end of what was read is not judged")
        << QByteArray("0;A;1;0;B;2;0;5") << false << none;
}

void TestDataFolder::formatOf()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, whole);
    QFETCH(std::optional<Format>, format);
    QCOMPARE(DataFolder::formatOf(start, whole), format);
}

void TestDataFolder::recognise_data()
{
    // kind: how the path is made; problem: a part of the text, empty when it is data.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("readError");
    QTest::addColumn<QString>("problem");
    QTest::newRow("pair list") << "pairs" << 0 << "";
    QTest::newRow("a link to a converted file") << "link to converted" << 0 << "";
    QTest::newRow("missing") << "missing" << 0 << "Файл «chosen.csv» не найден.";
    QTest::newRow("a file where a folder on the way should be")
        << "under a file" << 0 << "Файл «chosen.csv» не найден.";
    QTest::newRow("folder") << "folder" << 0 << "это папка";
    QTest::newRow("named pipe, never waited on") << "pipe" << 0 << "не обычный файл";
    QTest::newRow("device") << "device" << 0 << "не обычный файл";
    QTest::newRow("empty") << "empty" << 0 << "пуст.";
    QTest::newRow("neither format") << "text" << 0 << "не похож на данные";
    QTest::newRow("no rights to read") << "pairs" << EACCES << "Нет прав на чтение";
    QTest::newRow("a failing medium") << "pairs" << EIO << "Не удалось прочитать";
}

void TestDataFolder::recognise()
{
    QFETCH(QString, kind);
    QFETCH(int, readError);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QString path = dir.filePath("chosen.csv");
    if (kind == "pairs") writeFile(path, kPairs);
    if (kind == "empty") writeFile(path, "");
    if (kind == "text") writeFile(path, "just some words\r\n");
    if (kind == "folder") QVERIFY(QDir(dir.path()).mkdir("chosen.csv"));
    if (kind == "pipe") QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    if (kind == "device") path = "/dev/null";
    if (kind == "under a file") {
        writeFile(dir.filePath("file.csv"), kPairs);
        path = dir.filePath("file.csv/chosen.csv");
    }
    if (kind == "link to converted") {
        writeFile(dir.filePath("target"), kConvertedSevenEight);
        QVERIFY(QFile::link(dir.filePath("target"), path));
    }
    NoLinks entries(EPERM, 0, readError);
    platform::ScopedFileSystem use(entries);
    const DataFolder::Recognised r = DataFolder::recognise(path);
    QVERIFY2(told(r.problem).contains(problem), qPrintable(told(r.problem)));
    QCOMPARE(r.format.has_value(), problem.isEmpty());
    if (!problem.isEmpty()) QVERIFY(told(r.problem).endsWith('.'));
}

void TestDataFolder::choiceOnlyInUsersOwnFolder_data()
{
    // Where a start without data offers a choice: only in the user's own folder, never in a named
    // one or beside the program.
    QTest::addColumn<QString>("explicitDir");
    QTest::addColumn<bool>("programHoldsData");
    QTest::addColumn<bool>("usersOwn");
    QTest::newRow("the user's own folder") << "" << false << true;
    QTest::newRow("a named folder") << "/some/where" << false << false;
    QTest::newRow("the program's folder with data") << "" << true << false;
}

void TestDataFolder::choiceOnlyInUsersOwnFolder()
{
    QFETCH(QString, explicitDir);
    QFETCH(bool, programHoldsData);
    QFETCH(bool, usersOwn);
    QTemporaryDir program, xdg;
    if (programHoldsData) writeFile(program.filePath("Vardel.csv"), kPairs);
    ScopedEnv setXdg("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    QCOMPARE(DataService::isUsersOwnDataDir(explicitDir, program.path()), usersOwn);
}

void TestDataFolder::hasData_data()
{
    // formatted: the load reads the converted file. Only a regular file counts as data, for both.
    QTest::addColumn<QString>("holds");
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("formatted");
    QTest::newRow("nothing") << "" << false << false;
    QTest::newRow("a pair list") << "Vardel.csv" << true << false;
    QTest::newRow("a converted file") << "FormatedVardel.csv" << true << true;
    QTest::newRow("a link to a pair list") << "link" << true << false;
    QTest::newRow("a link whose target is gone") << "dangling link" << false << false;
    QTest::newRow("a folder under the pair list's name") << "folder" << false << false;
    QTest::newRow("only files moved aside") << "aside" << false << false;
    QTest::newRow("a named pipe under the converted file's name, beside a pair list")
        << "pipe" << true << false;
    QTest::newRow("a device under the converted file's name") << "device" << false << false;
}

void TestDataFolder::hasData()
{
    QFETCH(QString, holds);
    QFETCH(bool, hasData);
    QFETCH(bool, formatted);
    QTemporaryDir dir, elsewhere;
    if (holds.endsWith(".csv")) writeFile(dir.filePath(holds), kPairs);
    if (holds == "link" || holds == "dangling link") {
        if (holds == "link") writeFile(elsewhere.filePath("mine.csv"), kPairs);
        QVERIFY(QFile::link(elsewhere.filePath("mine.csv"), dir.filePath("Vardel.csv")));
    }
    if (holds == "folder") QVERIFY(QDir(dir.path()).mkdir("Vardel.csv"));
    if (holds == "aside") writeFile(dir.filePath(asideNameFor("Vardel", kAsideDay)), kPairs);
    if (holds == "pipe") {
        writeFile(dir.filePath("Vardel.csv"), kPairs);
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("FormatedVardel.csv")).constData(), 0600) == 0);
    }
    if (holds == "device") QVERIFY(QFile::link("/dev/null", dir.filePath("FormatedVardel.csv")));
    QCOMPARE(DataFolder(dir.path()).hasData(), hasData);
    QCOMPARE(DataService(dir.path()).loadPlan().formatted, formatted);
}

void TestDataFolder::placeLinksOrCopies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // "link", "read in place" (no link can be made), "copy" (nor can it be read there later)
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QByteArray>("exportedAgain"); // the same file exported again, 1 to 2 changed
    QTest::addColumn<QString>("distanceAgain");
    const QByteArray pairsAgain = "0;Alpha;1;0;Beta;2;0;99\r\n0;Beta;2;0;Alpha;1;0;21\r\n";
    const QByteArray convertedAgain = "7;Seven\r\n8;Eight\r\n\r\n;99\r\n87;\r\n";
    QTest::newRow("a pair list is linked") << kPairs << "link"
                                           << "Vardel.csv"
                                           << "1"
                                           << "2"
                                           << "12" << pairsAgain << "99";
    QTest::newRow("a converted file is linked") << kConvertedSevenEight << "link"
                                                << "FormatedVardel.csv"
                                                << "7"
                                                << "8"
                                                << "78" << convertedAgain << "99";
    QTest::newRow("a pair list is read where it is where no link can be made") << kPairs << "read in place"
                                                                               << "Vardel.csv"
                                                                               << "1"
                                                                               << "2"
                                                                               << "12" << pairsAgain << "99";
    QTest::newRow("a converted file is read where it is where no link can be made")
        << kConvertedSevenEight << "read in place"
        << "FormatedVardel.csv"
        << "7"
        << "8"
        << "78" << convertedAgain << "99";
    QTest::newRow("a pair list on a drive that may be gone is copied") << kPairs << "copy"
                                                                       << "Vardel.csv"
                                                                       << "1"
                                                                       << "2"
                                                                       << "12" << pairsAgain << "12";
    QTest::newRow("a converted file on a drive that may be gone is copied") << kConvertedSevenEight << "copy"
                                                                            << "FormatedVardel.csv"
                                                                            << "7"
                                                                            << "8"
                                                                            << "78" << convertedAgain << "78";
}

void TestDataFolder::placeLinksOrCopies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, distance);
    QFETCH(QByteArray, exportedAgain);
    QFETCH(QString, distanceAgain);
    // The chosen file has no data file's name, and its folder is not the data folder, which does not
    // exist yet.
    QTemporaryDir chosenDir, base;
    const QString chosen = chosenDir.filePath("export 2026.csv");
    writeFile(chosen, bytes);
    const QString dataDir = base.filePath("kolvane");
    NoLinks entries(how == "link" ? 0 : EPERM);
    entries.inPlace = how == "read in place";
    platform::ScopedFileSystem use(entries);
    const DataFolder::Placed placed = DataFolder(dataDir).place(chosen);
    QVERIFY2(placed.ok, qPrintable(told(placed.problem)));
    QCOMPARE(placed.copied, how == "copy");
    QCOMPARE(DataTexts::placedNote(placed).contains("скопирован"), how == "copy");
    const QFileInfo entry(dataDir + "/" + name);
    QCOMPARE(entry.isSymLink(), how == "link");
    if (how == "link") QCOMPARE(entry.symLinkTarget(), chosen);
    QCOMPARE(entry.exists(), how != "read in place");
    QCOMPARE(readFile(DataFolder(dataDir).pathOf(name)), bytes);
    QCOMPARE(DataFolder(dataDir).holds(chosen), how != "copy");

    // It opens at once, and a pair list is converted into the data folder, not beside the chosen file.
    auto shown = [&](DataService& data) {
        data.load();
        TLevDists a, b;
        data.GetDists(from, a);
        data.GetDists(to, b);
        return data.distanceText(a[0].Index, b[0].Index, 0);
    };
    {
        DataService data(dataDir);
        QCOMPARE(shown(data), distance);
    }
    QCOMPARE(filesIn(chosenDir.path()), QStringList{"export 2026.csv"});
    QCOMPARE(readFile(chosen), bytes);
    QCOMPARE(QFile::exists(dataDir + "/FormatedVardel.csv"), name == "Vardel.csv" || how != "read in place");

    // The same file exported again to the same place, later: a file read where it is shows the new
    // export at the next start (a pair list after the stale question), a copy keeps what it copied.
    writeFile(chosen, exportedAgain);
    QFile(chosen).setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    DataService data(dataDir);
    const std::optional<DataFolder::Stale> stale = data.folder().staleness();
    QCOMPARE(stale.has_value(), name == "Vardel.csv" && how != "copy");
    if (stale) {
        QCOMPARE(QFileInfo(stale->pairList).canonicalFilePath(), chosen);
        data.rereadPairList();
    }
    QCOMPARE(shown(data), distanceAgain);
    QCOMPARE(readFile(chosen), exportedAgain);
}

void TestDataFolder::failedPlaceChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<QString>("problem");
    QTest::newRow("neither format") << "text" << 0 << "не похож на данные";
    QTest::newRow("a named pipe") << "pipe" << 0 << "не обычный файл";
    QTest::newRow("a character device") << "device" << 0 << "не обычный файл";
    QTest::newRow("a folder") << "folder" << 0 << "это папка";
    QTest::newRow("a read-only data folder") << "pairs" << EROFS << "только для чтения";
    QTest::newRow("a full disk") << "pairs" << ENOSPC << "нет места";
    // The user's files are already aside when the new one cannot take their place: they come back.
    QTest::newRow("the last move refused") << "pairs, last move refused" << 0 << "нет прав";
    // The pair list is aside when the converted file cannot follow it: it comes back too.
    QTest::newRow("the second move aside refused") << "pairs, second move aside refused" << 0 << "нет прав";
    QTest::newRow("the first move aside refused") << "pairs, first move aside refused" << 0 << "нет прав";
    // A pair list the user saved as the converted file and then chose: it needs the other name.
    QTest::newRow("the chosen file in the folder under the other name")
        << "pairs under the converted file's name" << 0
        << "Файл «FormatedVardel.csv» уже лежит в папке данных, но по содержимому его имя должно быть "
           "«Vardel.csv». Переименуйте его.";
}

void TestDataFolder::failedPlaceChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, writeError);
    QFETCH(QString, problem);
    QTemporaryDir chosenDir, dataDir;
    QString chosen = chosenDir.filePath("chosen.csv");
    if (kind == "text") writeFile(chosen, "not; data\r\n");
    if (kind == "pipe") QVERIFY(::mkfifo(QFile::encodeName(chosen).constData(), 0600) == 0);
    if (kind == "folder") QVERIFY(QDir(chosenDir.path()).mkdir("chosen.csv"));
    if (kind == "device") QVERIFY(QFile::link("/dev/zero", chosen));
    if (kind.startsWith("pairs")) writeFile(chosen, kOtherPairs);
    // The folder holds the user's own data, which must stay as it is.
    writeFile(dataDir.filePath("Vardel.csv"), kPairs);
    writeFile(dataDir.filePath("FormatedVardel.csv"), kConvertedSevenEight);
    if (kind == "pairs under the converted file's name") {
        chosen = dataDir.filePath("FormatedVardel.csv");
        writeFile(chosen, kOtherPairs);
    }
    const auto before = snapshot(dataDir.path());
    NoLinks entries(writeError, writeError);
    if (kind.endsWith("last move refused")) entries.failMove("/.kolvane-new.csv", EACCES);
    if (kind.endsWith("second move aside refused")) entries.failMove("/FormatedVardel.csv", EACCES);
    if (kind.endsWith("first move aside refused")) entries.failMove("/Vardel.csv", EACCES);
    platform::ScopedFileSystem use(entries);
    const DataFolder::Placed placed = DataFolder(dataDir.path()).place(chosen);
    QVERIFY(!placed.ok);
    QVERIFY2(told(placed.problem).contains(problem), qPrintable(told(placed.problem)));
    QVERIFY(placed.keptAside.isEmpty());
    QCOMPARE(snapshot(dataDir.path()), before);
}

void TestDataFolder::replacingKeepsTheUsersFiles_data()
{
    // What the folder holds before a new pair list replaces it; aside: the names the user's entries
    // are kept under (today's date).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("aside");
    QTest::newRow("files the user put there")
        << "by hand"
        << QStringList{asideNameFor("Vardel", kAsideDay), asideNameFor("FormatedVardel", kAsideDay)};
    QTest::newRow("Kolvane's link and converted file") << "kolvane" << QStringList{};
    QTest::newRow("Kolvane's converted file, changed by the user")
        << "kolvane, converted changed" << QStringList{asideNameFor("FormatedVardel", kAsideDay)};
    QTest::newRow("Kolvane's copy") << "kolvane copy" << QStringList{};
    QTest::newRow("a link the user made") << "user's link" << QStringList{asideNameFor("Vardel", kAsideDay)};
    QTest::newRow("Kolvane's link whose target is gone") << "kolvane, target gone" << QStringList{};
    QTest::newRow("Kolvane's link, pointed elsewhere by the user")
        << "kolvane, link repointed" << QStringList{asideNameFor("Vardel", kAsideDay)};
    QTest::newRow("a new entry left by a start that was killed") << "left new entry" << QStringList{};
    QTest::newRow("a name already taken by an earlier move")
        << "by hand, twice"
        << QStringList{asideNameFor("Vardel", kAsideDay, 2), asideNameFor("FormatedVardel", kAsideDay, 2)};
    // Someone else's named pipe under the record's name is no record, and is never waited on.
    QTest::newRow("a named pipe where the record goes")
        << "by hand, record a pipe"
        << QStringList{asideNameFor("Vardel", kAsideDay), asideNameFor("FormatedVardel", kAsideDay)};
}

void TestDataFolder::replacingKeepsTheUsersFiles()
{
    QFETCH(QString, before);
    QFETCH(QStringList, aside);
    QTemporaryDir dataDir, elsewhere;
    const QString dir = dataDir.path() + "/";
    const QString first = elsewhere.filePath("first.csv");
    writeFile(first, kPairs);
    QStringList earlier; // entries that are the user's and already aside
    if (before.startsWith("by hand")) {
        writeFile(dir + "Vardel.csv", kPairs);
        writeFile(dir + "FormatedVardel.csv", kConvertedSevenEight);
        if (before.endsWith("record a pipe"))
            QVERIFY(::mkfifo(QFile::encodeName(dir + ".kolvane").constData(), 0600) == 0);
        if (before.endsWith("twice")) {
            earlier << asideNameFor("FormatedVardel", kAsideDay) << asideNameFor("Vardel", kAsideDay);
            for (const QString& name : earlier)
                writeFile(dir + name, "older");
        }
    } else if (before.startsWith("kolvane")) {
        NoLinks entries(before == "kolvane copy" ? EPERM : 0);
        platform::ScopedFileSystem use(entries);
        QVERIFY(DataFolder(dir).place(first).ok);
        DataService(dir).load(); // writes the converted file beside the link
        QVERIFY(QFile::exists(dir + "FormatedVardel.csv"));
    } else if (before == "left new entry") {
        writeFile(dir + ".kolvane-new.csv", "partial");
    } else if (before == "user's link") {
        QVERIFY(QFile::link(first, dir + "Vardel.csv"));
    }
    if (before == "kolvane, converted changed") writeFile(dir + "FormatedVardel.csv", "1;Mine\r\n\r\n\r\n");
    if (before == "kolvane, target gone") QVERIFY(QFile::remove(first));
    if (before == "kolvane, link repointed") {
        writeFile(elsewhere.filePath("mine.csv"), kPairs);
        QVERIFY(QFile::remove(dir + "Vardel.csv"));
        QVERIFY(QFile::link(elsewhere.filePath("mine.csv"), dir + "Vardel.csv"));
    }
    QMap<QString, QByteArray> kept = snapshot(dir);

    const QString second = elsewhere.filePath("second.csv");
    writeFile(second, kOtherPairs);
    const DataFolder::Placed placed = DataFolder(dir).place(second);
    QVERIFY2(placed.ok, qPrintable(told(placed.problem)));
    QCOMPARE(placed.keptAside, aside);
    const QString note = DataTexts::placedNote(placed);
    QCOMPARE(note.isEmpty(), aside.isEmpty());
    for (const QString& name : aside)
        QVERIFY2(note.contains("«" + name + "»"), qPrintable(note));
    // Each entry kept aside holds what the user's entry held; nothing else of theirs changed.
    for (const QString& name : aside) {
        const QString original = name.startsWith("Formated") ? "FormatedVardel.csv" : "Vardel.csv";
        QCOMPARE(snapshot(dir).value(name), kept.value(original));
    }
    for (const QString& name : earlier)
        QCOMPARE(readFile(dir + name), QByteArray("older"));
    QCOMPARE(QFileInfo(dir + "Vardel.csv").symLinkTarget(), second);
    QVERIFY(!QFileInfo::exists(dir + "FormatedVardel.csv"));
    QCOMPARE(readFile(first).isEmpty(), before == "kolvane, target gone"); // never touched
    QStringList expected = QStringList{".kolvane", "Vardel.csv"} + aside + earlier;
    expected.sort();
    QStringList all =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    all.sort();
    QCOMPARE(all, expected);
}

void TestDataFolder::staleConvertedFileToldOnce()
{
    QTemporaryDir dataDir, elsewhere;
    const QString dir = dataDir.path() + "/";
    const QString exported = elsewhere.filePath("export.csv");
    writeFile(exported, kPairs);
    QVERIFY(DataFolder(dir).place(exported).ok);
    DataService(dir).load();
    DataFolder folder(dir);
    QVERIFY(!folder.staleness());

    // A new export: the converted file still wins, and the staleness names both files.
    writeFile(exported, kOtherPairs);
    setModified(dir + "FormatedVardel.csv", -60);
    const std::optional<DataFolder::Stale> stale = folder.staleness();
    QVERIFY(stale);
    QCOMPARE(stale->pairList, dir + "Vardel.csv");
    QCOMPARE(stale->converted, dir + "FormatedVardel.csv");
    DataService kept(dir);
    QVERIFY(kept.loadPlan().formatted);

    // Declined: not told again for this pair list, whatever reads the folder...
    QVERIFY(folder.declineReread());
    QVERIFY(!DataFolder(dir).staleness());
    // ...until it changes again.
    writeFile(exported, kOtherPairs + kOtherPairs);
    QVERIFY(DataFolder(dir).staleness());

    // Read again: the converted file is written anew from the new pair list and is not stale.
    DataService again(dir);
    again.rereadPairList();
    QVERIFY(!again.loadPlan().formatted);
    again.load();
    QCOMPARE(again.store().Keys, (QStringList{"3", "4"}));
    // The converted file was Kolvane's own: it is written anew, nothing of it kept aside.
    QCOMPARE(again.keptAside(), QString());
    QVERIFY(!QFile::exists(dir + asideNameFor("FormatedVardel", kAsideDay)));
    QVERIFY(!DataFolder(dir).staleness());
    DataService next(dir);
    QVERIFY(next.loadPlan().formatted);
    next.load();
    QCOMPARE(next.store().Keys, (QStringList{"3", "4"}));
}

void TestDataFolder::staleWithinOneSecond()
{
    // An export saved a moment after the converted file was written, within the same second: times
    // are compared to the nanosecond, so it is still told.
    QTemporaryDir dataDir;
    const QString dir = dataDir.path() + "/";
    writeFile(dir + "FormatedVardel.csv", kConvertedSevenEight);
    writeFile(dir + "Vardel.csv", kPairs);
    auto setTime = [](const QString& path, long ns) {
        const timespec times[2] = {{1700000000, ns}, {1700000000, ns}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    };
    setTime(dir + "FormatedVardel.csv", 100000000);
    setTime(dir + "Vardel.csv", 600000000);
    QVERIFY(DataFolder(dir).staleness());
    setTime(dir + "Vardel.csv", 100000000);
    QVERIFY(!DataFolder(dir).staleness());
}

void TestDataFolder::rereadKeepsTheUsersConvertedFile()
{
    // The user put both files there by hand; reading the pair list again keeps their converted file
    // under a dated name and records the new one as Kolvane's, so a later replacement removes it.
    QTemporaryDir dataDir, elsewhere;
    const QString dir = dataDir.path() + "/";
    writeFile(dir + "FormatedVardel.csv", kConvertedSevenEight);
    writeFile(dir + "Vardel.csv", kPairs);
    setModified(dir + "FormatedVardel.csv", -60);
    QVERIFY(DataFolder(dir).staleness());
    DataService data(dir);
    data.rereadPairList();
    data.load();
    QCOMPARE(readFile(dir + asideNameFor("FormatedVardel", kAsideDay)), kConvertedSevenEight);
    QVERIFY(readFile(dir + "FormatedVardel.csv").startsWith("1;Alpha\r\n2;Beta\r\n\r\n"));

    writeFile(elsewhere.filePath("new.csv"), kOtherPairs);
    const DataFolder::Placed placed = DataFolder(dir).place(elsewhere.filePath("new.csv"));
    QVERIFY(placed.ok);
    QCOMPARE(placed.keptAside,
             QStringList{asideNameFor("Vardel", kAsideDay)}); // the pair list was the user's
    QVERIFY(!QFile::exists(dir + "FormatedVardel.csv"));
}

QTEST_GUILESS_MAIN(TestDataFolder)
void TestDataFolder::cutShortCopyLeavesNothing()
{
    // A copy the system cuts short, here by a limit on file sizes, leaves no part of itself that a
    // later start could take for the data.
    QTemporaryDir dir;
    writeFile(dir.filePath("from.csv"), QByteArray(64 * 1024, 'x'));
    int err = 0;
    {
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        });
        rlimit small = old;
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        try {
            platform::fileSystem().copyFile(dir.filePath("from.csv"), dir.filePath("to.csv"));
        } catch (const EInOutError& e) {
            err = e.ErrorCode;
        }
    }
    QCOMPARE(err, EFBIG);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{"from.csv"});
}

#include "tst_datafolder.moc"
