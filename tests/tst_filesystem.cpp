// The file layer as the user meets it: a fault put on any system call the program makes, the reads of
// a mapped file included, reaches the user as the text they see, in the error box after a load or in
// the data folder's messages after a file was chosen.

#include "DataService.h"
#include "DataTexts.h"
#include "Exceptions.h"
#include "TestSupport.h"

#include <QDate>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// What the error box shows after a load of the folder's data; empty when it loaded.
QString loadMessage(const QString& dataDir)
{
    try {
        DataService data(dataDir);
        data.load();
    } catch (const Exception& e) {
        return messageWithFullStop(e.Message());
    }
    return QString();
}

// What the user reads after choosing chosen as the folder's data: the problem, or the note.
QString placeMessage(const QString& dataDir, const QString& chosen)
{
    const DataFolder::Placed placed = DataFolder(dataDir).place(chosen);
    return placed.ok ? DataTexts::placedNote(placed) : DataTexts::problemText(placed.problem);
}

// The system's answers, but a look at a path that holds "chosen" finds a regular file of 100 bytes:
// the entry swapped for something else between the look and the open.
class SwappedAfterTheLook : public platform::SystemCalls
{
public:
    int statPath(const char* path, struct stat* out, bool followLinks) override
    {
        const int r = SystemCalls::statPath(path, out, followLinks);
        if (std::strstr(path, "chosen")) {
            *out = {};
            out->st_mode = S_IFREG | 0644;
            out->st_size = 100;
            return 0;
        }
        return r;
    }
};

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void faultReachesTheUser_data();
    void faultReachesTheUser();
    void whatIsNoFileIsRefused_data();
    void whatIsNoFileIsRefused();
};

void TestFileSystem::faultReachesTheUser_data()
{
    // action: what the user does ("converted": a start that loads the converted file; "pair list": a
    // start that reads the pair list and writes the converted file; "place": choosing a file while the
    // folder holds the user's pair list; "place, new folder": the same into a folder not yet made;
    // "replace": choosing a file while the folder holds Kolvane's link; "replace, target gone": the same
    // once the link's target was deleted). calls and errors: the faults, on paths that contain at (a
    // call on a descriptor fails always); "short pread" makes reads end at half the file,
    // "interrupted pread" makes every other read fail with EINTR and the others deliver 7 bytes at
    // most. leased: the row needs the mapped path. In message, %dir stands for the data folder, %aside
    // for the pair list's name once moved aside today, %reason and %exists for the system's own text
    // for the last error and for EEXIST.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArrayList>("calls");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<QByteArray>("at");
    QTest::addColumn<bool>("leased");
    QTest::addColumn<QString>("message");
    using L = QByteArrayList;
    using E = QList<int>;
    const QByteArray any;
    QTest::newRow("open refused") << "converted" << L{"open"} << E{EACCES} << any << false
                                  << "File access denied.";
    QTest::newRow("too many open files")
        << "converted" << L{"open"} << E{EMFILE} << any << false << "Too many open files.";
    QTest::newRow("size of the open file")
        << "converted" << L{"fstat"} << E{EIO} << any << false << "I/O error 5.";
    QTest::newRow("mapping") << "converted" << L{"mmap"} << E{ENOMEM} << any << true << "I/O error 12.";
    QTest::newRow("scan of a mapped file refused")
        << "converted" << L{"pread"} << E{EIO} << any << true << "I/O error 5.";
    QTest::newRow("scan of a mapped file cut short")
        << "converted" << L{"short pread"} << E{0} << any << true << "I/O error 5.";
    QTest::newRow("scan of a mapped file interrupted and in pieces")
        << "converted" << L{"interrupted pread"} << E{0} << any << true << "";
    QTest::newRow("no lease, the whole read interrupted and in pieces")
        << "converted" << L{"lease", "interrupted pread"} << E{EAGAIN, 0} << any << false << "";
    QTest::newRow("no lease, the whole read refused")
        << "converted" << L{"lease", "pread"} << E{EAGAIN, EIO} << any << false << "I/O error 5.";
    // A lease whose break could not be told to this process is given up, and the file read whole.
    QTest::newRow("no signal for the lease's break")
        << "converted" << L{"setsig"} << E{EINVAL} << any << true << "";
    QTest::newRow("the lease's break told to no one")
        << "converted" << L{"setown"} << E{EPERM} << any << true << "";
    QTest::newRow("no huge pages for a whole read")
        << "converted" << L{"lease", "madvise"} << E{EAGAIN, EINVAL} << any << false << "";
    QTest::newRow("temporary file refused")
        << "pair list" << L{"open"} << E{EACCES} << QByteArray(".FormatedVardel.csv.") << false
        << "File access denied.";
    QTest::newRow("disk full") << "pair list" << L{"write"} << E{ENOSPC} << any << false << "Disk full.";
    QTest::newRow("quota used up") << "pair list" << L{"write"} << E{EDQUOT} << any << false << "Disk full.";
    QTest::newRow("read-only medium") << "pair list" << L{"open"} << E{EROFS}
                                      << QByteArray(".FormatedVardel.csv.") << false << "File access denied.";
    QTest::newRow("flush to disk") << "pair list" << L{"fdatasync"} << E{EIO} << any << false
                                   << "I/O error 5.";
    QTest::newRow("close after writing")
        << "pair list" << L{"close"} << E{EIO} << any << false << "I/O error 5.";
    QTest::newRow("rename into place")
        << "pair list" << L{"rename"} << E{EPERM} << any << false << "File access denied.";
    QTest::newRow("status of the chosen file")
        << "place" << L{"stat"} << E{EACCES} << QByteArray("chosen.csv") << false
        << "Файл «chosen.csv» недоступен: нет прав.";
    QTest::newRow("opening the chosen file") << "place" << L{"open"} << E{EACCES} << QByteArray("chosen.csv")
                                             << false << "Нет прав на чтение файла «chosen.csv».";
    QTest::newRow("status of the opened chosen file") << "place" << L{"fstat"} << E{EIO} << any << false
                                                      << "Не удалось прочитать файл «chosen.csv»: %reason.";
    QTest::newRow("reading the chosen file") << "place" << L{"pread"} << E{EIO} << any << false
                                             << "Не удалось прочитать файл «chosen.csv»: %reason.";
    QTest::newRow("reading the chosen file, interrupted and in pieces")
        << "place" << L{"interrupted pread"} << E{0} << any << false
        << "Прежние файлы данных сохранены в папке данных под новыми именами: «%aside».";
    // Where renames cannot promise not to replace, a move looks first, then renames.
    QTest::newRow("no renames that refuse to replace")
        << "place" << L{"renameat2"} << E{EINVAL} << any << false
        << "Прежние файлы данных сохранены в папке данных под новыми именами: «%aside».";
    QTest::newRow("a kernel without renames that refuse to replace")
        << "place" << L{"renameat2"} << E{ENOSYS} << any << false
        << "Прежние файлы данных сохранены в папке данных под новыми именами: «%aside».";
    // There, too, an entry still in the new one's way is never replaced, not even a link to nothing.
    QTest::newRow("no renames that refuse to replace, and Kolvane's link that cannot be removed")
        << "replace" << L{"renameat2", "unlink"} << E{EINVAL, EBUSY} << any << false
        << "Не удалось записать в папку данных «%dir»: %exists. В папке ничего не изменено.";
    QTest::newRow("no renames that refuse to replace, and Kolvane's link to nothing that cannot be removed")
        << "replace, target gone" << L{"renameat2", "unlink"} << E{EINVAL, EBUSY} << any << false
        << "Не удалось записать в папку данных «%dir»: %exists. В папке ничего не изменено.";
    QTest::newRow("making the data folder")
        << "place, new folder" << L{"mkdir"} << E{EROFS} << QByteArray("/data") << false
        << "Не удалось записать в папку данных «%dir»: носитель доступен только для чтения. В папке "
           "ничего не изменено.";
    QTest::newRow("making the data folder, a folder on the way gone")
        << "place, new folder" << L{"mkdir"} << E{ENOENT} << QByteArray("/data") << false
        << "Не удалось записать в папку данных «%dir»: путь не найден. В папке ничего не изменено.";
    QTest::newRow("no link: a copy")
        << "place" << L{"symlink"} << E{EPERM} << any << false
        << "Ссылку на файл в папке данных создать не удалось, поэтому файл скопирован туда; его "
           "дальнейшие изменения станут видны, когда его откроют снова. Прежние файлы данных сохранены "
           "в папке данных под новыми именами: «%aside».";
    QTest::newRow("no link, and no room for a copy")
        << "place" << L{"symlink", "open"} << E{EPERM, ENOSPC} << QByteArray(".kolvane-new.csv") << false
        << "Не удалось записать в папку данных «%dir»: нет места на диске. В папке ничего не изменено.";
    QTest::newRow("moving the user's file aside")
        << "place" << L{"renameat2"} << E{EACCES} << QByteArray("/Vardel.csv") << false
        << "Не удалось записать в папку данных «%dir»: нет прав. В папке ничего не изменено.";
    QTest::newRow("moving the new entry into place")
        << "place" << L{"renameat2"} << E{EXDEV} << QByteArray(".kolvane-new.csv") << false
        << "Не удалось записать в папку данных «%dir»: %reason. В папке ничего не изменено.";
    // Kolvane's link that cannot be read counts as the user's: it is kept, never removed. One that
    // cannot be removed is still in the way of the new entry.
    QTest::newRow("reading Kolvane's link") << "replace" << L{"readlink"} << E{EIO} << any << false
                                            << "Прежние файлы данных сохранены в папке данных под новыми "
                                               "именами: «%aside».";
    QTest::newRow("removing Kolvane's link")
        << "replace" << L{"unlink"} << E{EBUSY} << QByteArray("/Vardel.csv") << false
        << "Не удалось записать в папку данных «%dir»: %exists. В папке ничего не изменено.";
}

void TestFileSystem::faultReachesTheUser()
{
    QFETCH(QString, action);
    QFETCH(QByteArrayList, calls);
    QFETCH(QList<int>, errors);
    QFETCH(QByteArray, at);
    QFETCH(bool, leased);
    QFETCH(QString, message);
    QTemporaryDir base;
    if (leased && !leasesGiven(base.path())) QSKIP("the file system gives no leases here");
    const QString dataDir = base.filePath(action == "place, new folder" ? "new/data" : "data");
    if (action != "place, new folder") QVERIFY(QDir(base.path()).mkdir("data"));
    const QByteArray converted = convertedFile(40);
    const QString chosen = base.filePath("chosen.csv");
    writeFile(chosen, kOtherPairs);
    if (action == "converted") writeFile(dataDir + "/FormatedVardel.csv", converted);
    if (action == "pair list" || action == "place") writeFile(dataDir + "/Vardel.csv", kPairs);
    if (action.startsWith("replace")) {
        writeFile(base.filePath("first.csv"), kPairs);
        QVERIFY(DataFolder(dataDir).place(base.filePath("first.csv")).ok);
        if (action == "replace, target gone") QVERIFY(QFile::remove(base.filePath("first.csv")));
    }

    FaultyFileSystem fs;
    // Where no link can be made the chosen file is copied, as from a drive that may be gone.
    fs.inPlace = false;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i] == "short pread") {
            fs.endsAt = off_t(converted.size() / 2);
        } else if (calls[i] == "interrupted pread") {
            fs.interruptReads = true;
            fs.readChunk = 7;
        } else {
            fs.fail(calls[i], errors[i], at);
        }
    }
    QString got;
    {
        platform::ScopedFileSystem use(fs);
        DayClock day;
        platform::ScopedClock useDay(day);
        got = action == "converted" || action == "pair list" ? loadMessage(dataDir)
                                                             : placeMessage(dataDir, chosen);
    }
    message.replace("%dir", dataDir + "/");
    message.replace("%aside", asideNameFor("Vardel", kAsideDay));
    message.replace("%exists", QString::fromLocal8Bit(std::strerror(EEXIST)));
    message.replace("%reason", QString::fromLocal8Bit(std::strerror(errors.last())));
    QCOMPARE(got, message);
}

void TestFileSystem::whatIsNoFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");   // what stands in the file's place
    QTest::addColumn<QString>("opener"); // who opens it
    for (const char* kind : {"a named pipe", "a character device", "a folder"})
        for (const char* opener :
             {"the recognition, swapped after its look", "the first-start choice, swapped after its look",
              "a load of the pair list", "a load of the converted file"})
            QTest::addRow("%s, %s", kind, opener) << kind << opener;
}

void TestFileSystem::whatIsNoFileIsRefused()
{
    // Whatever stands in a data file's place that is no regular file is refused with its text, by
    // every way a data file is opened, and nothing waits for a writer on a pipe; the file layer's own
    // refusals are tst_filelayer's.
    QFETCH(QString, kind);
    QFETCH(QString, opener);
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkdir("data"));
    const QString dataDir = base.filePath("data");
    const QString name = opener.contains("pair list")        ? "data/Vardel.csv"
                         : opener.contains("converted file") ? "data/FormatedVardel.csv"
                                                             : "chosen.csv";
    const QString path = base.filePath(name);
    if (kind == "a named pipe") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "a character device") QVERIFY(QFile::link("/dev/zero", path));
    if (kind == "a folder") QVERIFY(QDir(base.path()).mkpath(name));

    SwappedAfterTheLook calls;
    platform::LinuxFileSystem fs(&calls);
    platform::ScopedFileSystem use(fs);
    QString got;
    withinDeadline(qPrintable(opener), 20, [&] {
        if (opener.startsWith("the recognition")) {
            got = DataTexts::problemText(DataFolder::recognise(path).problem);
        } else if (opener.startsWith("the first-start choice")) {
            got = placeMessage(dataDir, path);
        } else {
            got = loadMessage(dataDir);
        }
    });
    QString want;
    if (opener == "a load of the pair list")
        want = "File access denied.";
    else if (opener == "a load of the converted file") // it is no converted file: the pair list is read
        want = "The specified file was not found.";
    else
        want = DataTexts::problemText(
            DataFolder::Problem{DataFolder::Problem::OpenedNotRegular, path, QString(), 0});
    QCOMPARE(got, want);
    // Nothing was written beside it.
    const QStringList entries =
        QDir(dataDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    QCOMPARE(entries, name.startsWith("data/") ? QStringList{QFileInfo(name).fileName()} : QStringList{});
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
