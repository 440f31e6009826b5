// The data-folder service both programs drive: which folder and which file are read, what stays
// searchable after a load error, the rows a list shows, the distance text, and a cancelled load.

#include "DataService.h"
#include "Exceptions.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

class TestDataService : public QObject
{
    Q_OBJECT

private slots:
    void chooseDataDir_data();
    void chooseDataDir();
    void convertedFileWins();
    void pairListIsConvertedIntoItsFolder();
    void searchableAfterLoadError();
    void chosenFileIsReadWhereItIs();
    void distanceText_data();
    void distanceText();
    void cancelledLoadWritesNothing();
};

// The variable that names the user's data folders: $XDG_DATA_HOME on Linux, %LOCALAPPDATA% on
// Windows.
#ifdef _WIN32
constexpr char DataHomeVariable[] = "LOCALAPPDATA";
#else
constexpr char DataHomeVariable[] = "XDG_DATA_HOME";
#endif

void TestDataService::chooseDataDir_data()
{
    // The program's folder holds the file named in ownFile ("" for none); xdg is $XDG_DATA_HOME
    // ("<unset>" to unset it; %LOCALAPPDATA% on Windows); the expected folder uses PROGRAM, HOME and
    // XDG for the test's folders, PROFILE for the user's own on Windows.
    QTest::addColumn<QString>("explicitDir");
    QTest::addColumn<QString>("ownFile");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("named folder wins") << "/data/x"
                                       << "Vardel.csv"
                                       << "XDG"
                                       << "/data/x/";
    QTest::newRow("own folder with the pair list") << ""
                                                   << "Vardel.csv"
                                                   << "XDG"
                                                   << "PROGRAM/";
    QTest::newRow("own folder with the converted file") << ""
                                                        << "FormatedVardel.csv"
                                                        << "XDG"
                                                        << "PROGRAM/";
#ifdef _WIN32
    QTest::newRow("own folder without data") << ""
                                             << ""
                                             << "XDG"
                                             << "XDG/Kolvane/";
    QTest::newRow("relative LOCALAPPDATA does not count") << ""
                                                          << ""
                                                          << "rel/dir"
                                                          << "PROFILE/AppData/Local/Kolvane/";
    QTest::newRow("no LOCALAPPDATA") << ""
                                     << ""
                                     << "<unset>"
                                     << "PROFILE/AppData/Local/Kolvane/";
#else
    QTest::newRow("own folder without data") << ""
                                             << ""
                                             << "XDG"
                                             << "XDG/kolvane/";
    QTest::newRow("relative XDG_DATA_HOME does not count") << ""
                                                           << ""
                                                           << "rel/dir"
                                                           << "HOME/.local/share/kolvane/";
    QTest::newRow("no XDG_DATA_HOME") << ""
                                      << ""
                                      << "<unset>"
                                      << "HOME/.local/share/kolvane/";
#endif
}

void TestDataService::chooseDataDir()
{
    QFETCH(QString, explicitDir);
    QFETCH(QString, ownFile);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    QTemporaryDir program, home, xdgDir;
    if (!ownFile.isEmpty()) writeFile(program.filePath(ownFile), "");
    ScopedEnv setHome("HOME", QFile::encodeName(home.path()));
    ScopedEnv setXdg(DataHomeVariable, xdg == "<unset>" ? QByteArray()
                                       : xdg == "XDG"   ? QFile::encodeName(xdgDir.path())
                                                        : xdg.toUtf8());
    expected.replace("PROGRAM", program.path()).replace("HOME", home.path()).replace("XDG", xdgDir.path());
    expected.replace("PROFILE", QDir::homePath());
    QCOMPARE(DataService::chooseDataDir(explicitDir, program.path()), expected);
}

void TestDataService::convertedFileWins()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("FormatedVardel.csv"), "7;Seven\r\n8;Eight\r\n\r\n;78\r\n87;\r\n");
    writeFile(dir.filePath("Vardel.csv"), "0;A;1;0;B;2;0;5\r\n"); // newer, and not read
    DataService data(dir.path());
    QCOMPARE(data.loadPlan().fileName, dir.filePath("FormatedVardel.csv"));
    data.load();
    QCOMPARE(data.store().Keys, (QStringList{"7", "8"}));
    QCOMPARE(data.distanceText(0, 1, 0), QString("78"));
}

void TestDataService::pairListIsConvertedIntoItsFolder()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(3));
    DataService data(dir.path() + "/"); // a trailing separator is kept as one
    QCOMPARE(data.dataDir(), dir.path() + "/");
    QVERIFY(!data.loadPlan().formatted);
    data.load();
    QCOMPARE(filesIn(dir.path()), (QStringList{"FormatedVardel.csv", "Vardel.csv"}));
    DataService again(dir.path());
    QVERIFY(again.loadPlan().formatted);
    again.load();
    QCOMPARE(again.distanceText(2, 1, 1), QString("201.0"));
}

// A file the user chose is read in its own place on this system's real files (a link on Linux, the
// record's path on Windows): a new export to the same place is what the next start reads, after the
// stale question for a pair list, and nothing of the user's is written.
void TestDataService::chosenFileIsReadWhereItIs()
{
    QTemporaryDir exports, dataDir;
    const QString chosen = exports.filePath("Расстояния.csv");
    writeFile(chosen, kPairs);
    const DataFolder::Placed placed = DataFolder(dataDir.path()).place(chosen);
    QVERIFY(placed.ok);
    QVERIFY(!placed.copied);
    auto shown = [&](DataService& data) {
        data.load();
        TLevDists a, b;
        data.GetDists("1", a);
        data.GetDists("2", b);
        return data.distanceText(a[0].Index, b[0].Index, 0);
    };
    {
        DataService data(dataDir.path());
        QCOMPARE(shown(data), QString("12"));
    }
    writeFile(chosen, "0;Alpha;1;0;Beta;2;0;1234\r\n");
    QFile(chosen).setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    DataService data(dataDir.path());
    const std::optional<DataFolder::Stale> stale = data.folder().staleness();
    QVERIFY(stale.has_value());
    QCOMPARE(QFileInfo(stale->pairList).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    data.rereadPairList();
    QCOMPARE(shown(data), QString("1234"));
    QCOMPARE(filesIn(exports.path()), QStringList{"Расстояния.csv"});
    QCOMPARE(readFile(chosen), QByteArray("0;Alpha;1;0;Beta;2;0;1234\r\n"));
}

void TestDataService::searchableAfterLoadError()
{
    // The second record lacks its distance: the error comes out of the load, and both records'
    // objects are searchable anyway; nothing is written.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), "0;Alpha;1;0;Beta;2;0;5\r\n0;Gamma;3;0;Delta;4\r\n");
    DataService data(dir.path());
    QVERIFY_THROWS_EXCEPTION(EListError, data.load());
    TLevDists ranking;
    data.GetDists("4", ranking);
    QCOMPARE(data.listRows(ranking), QStringList{"Delta"});
    data.GetDists("2", ranking);
    QCOMPARE(data.listRows(ranking), QStringList{"Beta"});
    QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
}

void TestDataService::distanceText_data()
{
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    QTest::newRow("comma as point") << QByteArray("12,5") << 0 << "13"
                                    << "";
    QTest::newRow("three decimals") << QByteArray("12,5") << 3 << "12.500"
                                    << "";
    QTest::newRow("blank before") << QByteArray(" 7") << 1 << "7.0"
                                  << "";
    QTest::newRow("not a number") << QByteArray("n/a") << 0 << ""
                                  << "'n/a' is not a valid floating point value";
    QTest::newRow("never set") << QByteArray() << 0 << ""
                               << "'' is not a valid floating point value";
}

void TestDataService::distanceText()
{
    QFETCH(QByteArray, cell);
    QFETCH(int, digits);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    QTemporaryDir dir;
    writeFile(dir.filePath("FormatedVardel.csv"), "1;A\r\n2;B\r\n\r\n;" + cell + "\r\n;\r\n");
    DataService data(dir.path());
    data.load();
    // The same object on both sides shows nothing, whatever its cell holds.
    QCOMPARE(data.distanceText(0, 0, digits), QString());
    try {
        QCOMPARE(data.distanceText(0, 1, digits), shown);
        QVERIFY(error.isEmpty());
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), error);
    }
}

void TestDataService::cancelledLoadWritesNothing()
{
    // Cancelled while the converted file is being written: no converted file and no temporary file.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(40));
    DataService data(dir.path());
    uint64_t lastDone = 0, lastTotal = 0;
    const LoadProgress progress = [&](uint64_t done, uint64_t total) {
        lastDone = done;
        lastTotal = total;
        return done < total / 2 + 1; // stops once the pair list has been read
    };
    QVERIFY_THROWS_EXCEPTION(LoadCancelled, data.load(progress));
    QVERIFY(lastDone > 0);
    QVERIFY(lastDone <= lastTotal);
    QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
}

QTEST_GUILESS_MAIN(TestDataService)
#include "tst_dataservice.moc"
