// The matrix store: both file formats byte by byte, the failure texts and what the store keeps after
// each, the converted file's exact bytes, the write that must be complete or absent, and values that
// stay as loaded whatever another program does to the file.

#include "Exceptions.h"
#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/LineScan.h"
#include "store/PairCells.h"
#include "store/PairListRecords.h"
#include "store/Pipeline.h"
#include "store/TextEncoding.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;

namespace {

// A cell list "a,b=text|..." checked against the store.
using Cells = QList<std::tuple<int, int, QString>>;

QByteArray cp(const QString& s)
{
    return platform::toAnsi(s);
}

// Loads and returns the error text ("" when none).
QString load(MatrixStore& store, const QString& path, bool formatted, const QString& converted = QString(),
             const StoreTuning& tuning = {}, const LoadProgress& progress = {})
{
    QString error;
    // Loads that hang in a hand-over between threads fail instead of hanging the run.
    withinDeadline("a load", 20, [&] {
        try {
            store.LoadMatrix(path, QLatin1Char(';'), formatted, converted, progress, tuning);
        } catch (const Exception& e) {
            error = e.Message();
        }
    });
    return error;
}

// Everything a load leaves: the error, the store, and the converted file it wrote.
struct Loaded
{
    QString error;
    QStringList keys, names;
    QList<QStringList> rows;
    QByteArray written;
};

// Loads bytes as a pair list (writing the converted file) or a converted file, tuned as given.
Loaded loadWith(const QByteArray& bytes, bool formatted, const StoreTuning& tuning)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("in.csv"), bytes);
    MatrixStore store;
    Loaded r;
    r.error = load(store, dir.filePath("in.csv"), formatted, formatted ? QString() : dir.filePath("out.csv"),
                   tuning);
    r.keys = store.Keys;
    r.names = store.Objects;
    for (int a = 0; a < store.count(); ++a) {
        QStringList row;
        for (int b = 0; b <= store.count(); ++b)
            row << store.Dists.cell(a, b);
        r.rows << row;
    }
    r.written = readFile(dir.filePath("out.csv"));
    return r;
}

// The ways every table row is read: on one thread in one chunk, and on two threads in chunks so small
// that lines cross their ends and the pair list goes through more batches than the pool holds, with
// the converted file written a block a row.
QList<std::pair<QByteArray, StoreTuning>> tunings()
{
    QList<std::pair<QByteArray, StoreTuning>> all{{"one thread", StoreTuning{}}};
    for (const size_t chunk : {64, 100, 1000}) {
        StoreTuning t;
        t.twoThreadsFrom = 0;
        t.readChunk = chunk;
        t.writeBlock = 64;
        all.append({"two threads, chunks of " + QByteArray::number(qulonglong(chunk)) + " bytes", t});
    }
    return all;
}

// n lines of pairs among 500 objects, then the given tail.
QByteArray manyPairs(int n, const QByteArray& tail = QByteArray())
{
    QByteArray bytes;
    bytes.reserve(qsizetype(n) * 32 + tail.size());
    for (int i = 0; i < n; ++i) {
        const int a = i % 500, b = (i / 500) % 500;
        bytes += "0;N" + QByteArray::number(a) + ';' + QByteArray::number(a) + ";0;N" +
                 QByteArray::number(b) + ';' + QByteArray::number(b) + ";0;" + QByteArray::number(i) + "\r\n";
    }
    return bytes + tail;
}

// The first line of bytes that begins at or after at.
qsizetype lineAfter(const QByteArray& bytes, qsizetype at)
{
    return bytes.indexOf('\n', at) + 1;
}

// Files in memory, counting the bytes copied out of the views it opens and handed to the sinks it
// writes through: the work a load or a write does, beside what it gives.
class CountingFileSystem : public MemoryFileSystem
{
public:
    std::atomic<uint64_t> copied{0};
    std::atomic<uint64_t> written{0};

    std::shared_ptr<const platform::FileView> openForReading(const QString& path) override
    {
        return std::make_shared<View>(MemoryFileSystem::openForReading(path), copied);
    }
    void writeWhole(const QString& path, const std::function<void(platform::FileSink&)>& produce) override
    {
        MemoryFileSystem::writeWhole(path, [&](platform::FileSink& sink) {
            Sink counting(sink, written);
            produce(counting);
        });
    }

private:
    class View : public platform::FileView
    {
    public:
        View(std::shared_ptr<const platform::FileView> inner, std::atomic<uint64_t>& copied)
            : m_inner(std::move(inner)), m_copied(copied)
        {
        }
        const char* data() const override { return m_inner->data(); }
        uint64_t size() const override { return m_inner->size(); }
        size_t copyOut(uint64_t offset, char* out, size_t length) const override
        {
            const size_t n = m_inner->copyOut(offset, out, length);
            m_copied += n;
            return n;
        }

    private:
        std::shared_ptr<const platform::FileView> m_inner;
        std::atomic<uint64_t>& m_copied;
    };
    struct Sink : platform::FileSink
    {
        Sink(platform::FileSink& inner, std::atomic<uint64_t>& written) : inner(inner), written(written) {}
        void write(const char* data, size_t length) override
        {
            written += length;
            inner.write(data, length);
        }
        platform::FileSink& inner;
        std::atomic<uint64_t>& written;
    };
};

// Where field 7 begins in each line of a pair list up to its first empty line: one record a line.
std::vector<uint64_t> distanceOffsets(const QByteArray& bytes)
{
    std::vector<uint64_t> offsets;
    for (qsizetype line = 0; line < bytes.size();) {
        const qsizetype lf = bytes.indexOf('\n', line);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        if (bytes.mid(line, end - line).replace("\r", "").isEmpty()) break;
        qsizetype at = line;
        for (int k = 0; k < 7; ++k)
            at = bytes.indexOf(';', at) + 1;
        offsets.push_back(uint64_t(at));
        line = end + 1;
    }
    return offsets;
}

// Hands over what forEachRecord finds: where each record's distance begins.
struct DistanceSink : store_internal::RecordSink
{
    std::vector<uint64_t> distances;
    void newIds(uint32_t, const std::vector<std::string>&) override {}
    void record(const store_internal::PairRecord& r) override { distances.push_back(r.distance()); }
    void reached(uint64_t) override {}
};

// The encoding rule read plainly from the table of well-formed UTF-8 byte sequences: up to the first
// byte 26, every sequence complete and well formed, and at least one of more than one byte.
bool plainUtf8(const QByteArray& bytes)
{
    bool multiByte = false;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = uchar(bytes[i]);
        if (b == 26) break;
        if (b < 0x80) {
            ++i;
            continue;
        }
        int need = 0;
        uchar low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (int k = 1; k <= need; ++k) {
            if (i + k >= bytes.size()) return false;
            const auto c = uchar(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        multiByte = true;
        i += need + 1;
    }
    return multiByte;
}

class BytesView : public platform::FileView
{
public:
    explicit BytesView(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    const char* data() const override { return m_bytes.isEmpty() ? nullptr : m_bytes.constData(); }
    uint64_t size() const override { return uint64_t(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

const char* pathName()
{
    switch (store_internal::simdPath()) {
    case store_internal::SimdPath::Avx2:
        return "AVX2";
    case store_internal::SimdPath::Sse2:
        return "16-byte";
    default:
        return "byte by byte";
    }
}

} // namespace

class TestMatrixStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pairList_data();
    void pairList();
    void converted_data();
    void converted();
    void roundTrip();
    void encodings_data();
    void encodings();
    void utf8ByPosition();
    void shortLastLines();
    void scatteredRows();
    void missingFile();
#ifndef _WIN32
    // Faults, leases and other programs' writes are made through the Linux file layer and the shell;
    // on Windows the file layer's own promises are tested by tst_windowsplatform.
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
    void shortAndInterruptedReads();
#endif
    void refusedReadGivesItsText_data();
    void refusedReadGivesItsText();
#ifndef _WIN32
    void valuesNeverChange_data();
    void valuesNeverChange();
    void changedDuringALoad_data();
    void changedDuringALoad();
#endif
    void linesAcrossReadChunks_data();
    void linesAcrossReadChunks();
    void twoThreadsReadAlike_data();
    void twoThreadsReadAlike();
    void twoThreadsStopCleanly_data();
    void twoThreadsStopCleanly();
    void pairCellsKeepLastSet_data();
    void pairCellsKeepLastSet();
    void pairListEdges_data();
    void pairListEdges();
    void convertedEdges_data();
    void convertedEdges();
    void earlyErrorInLargePairList();
    void lateErrorInLargePairList();
    void notARegularFile_data();
    void notARegularFile();
#ifndef _WIN32
    void writesTheSystemTakesPiecewise_data();
    void writesTheSystemTakesPiecewise();
#endif
    void secondThreadFailureReachesJoin();
    void workInProportionToTheFile_data();
    void workInProportionToTheFile();
};

void TestMatrixStore::initTestCase()
{
    // ctest runs this program three times, once per path of the scans (docs/testing.md): a misspelt
    // KOLVANE_SIMD would leave a path untested while every run passed.
    using store_internal::SimdPath;
    const QByteArray simd = qgetenv("KOLVANE_SIMD");
    const SimdPath expected = simd == "scalar"                                    ? SimdPath::Bytes
                              : simd == "sse2" || !__builtin_cpu_supports("avx2") ? SimdPath::Sse2
                                                                                  : SimdPath::Avx2;
    QCOMPARE(store_internal::simdPath(), expected);
}

void TestMatrixStore::pairList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("convertedBytes"); // "<none>" when nothing may be written

    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList() << Cells() << QString()
                                << QByteArray("\r\n");
    QTest::newRow("first line empty") << QByteArray("\r\n0;A;1;0;B;2;0;5\r\n") << QStringList()
                                      << QStringList() << Cells() << QString() << QByteArray("\r\n");
    QTest::newRow("one pair gives one direction")
        << QByteArray("0;Alpha;1;0;Beta;2;0;12,5\r\n") << QStringList{"1", "2"}
        << QStringList{"Alpha", "Beta"} << Cells{{0, 1, "12,5"}, {1, 0, ""}, {0, 0, ""}} << QString()
        << QByteArray("1;Alpha\r\n2;Beta\r\n\r\n;12,5\r\n;\r\n");
    QTest::newRow("header read as a record")
        << QByteArray("N;Name1;Id1;C;Name2;Id2;U;Dist\r\n") << QStringList{"Id1", "Id2"}
        << QStringList{"Name1", "Name2"} << Cells{{0, 1, "Dist"}} << QString()
        << QByteArray("Id1;Name1\r\nId2;Name2\r\n\r\n;Dist\r\n;\r\n");
    QTest::newRow("self pair on first occurrence")
        << QByteArray("0;A;7;0;B;7;0;0\r\n") << QStringList{"7"} << QStringList{"B"} << Cells{{0, 0, "0"}}
        << QString() << QByteArray("7;B\r\n\r\n0\r\n");
    QTest::newRow("ids equal but for case are one object")
        << QByteArray("0;x;ab;0;y;AB;0;1\n0;z;Ab;0;w;q;0;2\n") << QStringList{"ab", "q"}
        << QStringList{"z", "w"} << Cells{{0, 0, "1"}, {0, 1, "2"}} << QString()
        << QByteArray("ab;z\r\nq;w\r\n\r\n1;2\r\n;\r\n");
    QTest::newRow("cyrillic ids fold case")
        << cp("0;Москва;Ёж;0;Тверь;ёЖ;0;1\r\n") << QStringList{"Ёж"} << QStringList{"Тверь"}
        << Cells{{0, 0, "1"}} << QString() << cp("Ёж;Тверь\r\n\r\n1\r\n");
    QTest::newRow("fields past the eighth are not read")
        << QByteArray("0;A;1;0;B;2;0;5;extra;more\r\n") << QStringList{"1", "2"} << QStringList{"A", "B"}
        << Cells{{0, 1, "5"}} << QString() << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("LF, lone CR and no final line end")
        << QByteArray("0;A;1;0;B;2;0;5\n0;B\r;2;0;A;1;0;6\r") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 1, "5"}, {1, 0, "6"}} << QString()
        << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n6;\r\n");
    QTest::newRow("empty line of carriage returns ends the list")
        << QByteArray("0;A;1;0;B;2;0;5\r\r\n\r\r\n0;C;3;0;D;4;0;9\r\n") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 1, "5"}} << QString()
        << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("later records overwrite")
        << QByteArray("0;A;1;0;B;2;0;5\r\n0;A2;1;0;B;2;0;7\r\n") << QStringList{"1", "2"}
        << QStringList{"A2", "B"} << Cells{{0, 1, "7"}} << QString()
        << QByteArray("1;A2\r\n2;B\r\n\r\n;7\r\n;\r\n");
    QTest::newRow("rows out of order are sorted")
        << QByteArray("0;A;1;0;C;3;0;13\r\n0;B;2;0;A;1;0;21\r\n0;A;1;0;B;2;0;12\r\n")
        << QStringList{"1", "3", "2"} << QStringList{"A", "C", "B"}
        << Cells{{0, 1, "13"}, {0, 2, "12"}, {2, 0, "21"}} << QString()
        << QByteArray("1;A\r\n3;C\r\n2;B\r\n\r\n;13;12\r\n;;\r\n21;;\r\n");
    QTest::newRow("ctrl+z ends the file")
        << QByteArray("0;A;1;0;B;2;0;5\r\n\x1A"
                      "0;C;3;0;D;4;0;9\r\n")
        << QStringList{"1", "2"} << QStringList{"A", "B"} << Cells{{0, 1, "5"}} << QString()
        << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("ctrl+z inside a line")
        << QByteArray("0;A;1;0;B;2;0;5\x1A"
                      "9\r\n")
        << QStringList{"1", "2"} << QStringList{"A", "B"} << Cells{{0, 1, "5"}} << QString()
        << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("lines after the first empty line")
        << QByteArray("0;A;1;0;B;2;0;5\r\n\r\n0;C;3;0;D;4;0;9\r\n") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 1, "5"}} << QString()
        << QByteArray("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("blanks only is a record")
        << QByteArray("   \r\n") << QStringList() << QStringList() << Cells()
        << QString("List index out of bounds (2)") << QByteArray("<none>");
    QTest::newRow("three to five fields keep earlier records")
        << QByteArray("0;A;1;0;B;2;0;5\r\n0;C;3;0\r\n") << QStringList{"1", "2"} << QStringList{"A", "B"}
        << Cells{{0, 1, "5"}} << QString("List index out of bounds (5)") << QByteArray("<none>");
    QTest::newRow("six or seven fields enter ids and names")
        << QByteArray("0;A;1;0;B;2;0\r\n") << QStringList{"1", "2"} << QStringList{"A", "B"}
        << Cells{{0, 1, ""}} << QString("List index out of bounds (7)") << QByteArray("<none>");
    // Lines longer than the blocks the splitter reads at once, so that these reach it too.
    const QByteArray nameA(70, 'A'), nameB(70, 'B');
    const QByteArray ab = "0;" + nameA + ";1;0;" + nameB + ";2;0;",
                     ba = "0;" + nameB + ";2;0;" + nameA + ";1;0;";
    const QByteArray header = "1;" + nameA + "\r\n2;" + nameB + "\r\n\r\n";
    const QStringList longNames{QString::fromLatin1(nameA), QString::fromLatin1(nameB)};
    QTest::newRow("long lines: carriage returns inside a cell and before a line end")
        << ab + "1\r5\r\r\n" + ba + "6\r\n"
        << QStringList{"1", "2"} << longNames << Cells{{0, 1, "15"}, {1, 0, "6"}} << QString()
        << header + ";15\r\n6;\r\n";
    QTest::newRow("long lines: byte 26 inside a line, fields past the eighth")
        << ab + "5;x;y;z\r\n" + ba + "6\x1A" + "7\r\n" + ab + "9\r\n"
        << QStringList{"1", "2"} << longNames << Cells{{0, 1, "5"}, {1, 0, "6"}} << QString()
        << header + ";5\r\n6;\r\n";
    QTest::newRow("long lines: an empty line ends the list")
        << ab + "5\n\n" + ba + "6\n"
        << QStringList{"1", "2"} << longNames << Cells{{0, 1, "5"}, {1, 0, ""}} << QString()
        << header + ";5\r\n;\r\n";
    QTest::newRow("empty names and cells stay empty")
        << QByteArray("0;;1;0;;2;0;\r\n") << QStringList{"1", "2"} << QStringList{"", ""} << Cells{{0, 1, ""}}
        << QString() << QByteArray("1;\r\n2;\r\n\r\n;\r\n;\r\n");
}

void TestMatrixStore::pairList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(Cells, cells);
    QFETCH(QString, error);
    QFETCH(QByteArray, convertedBytes);

    for (const auto& [how, tuning] : tunings()) {
        qInfo("read %s", how.constData()); // names the way a failure below was read
        QTemporaryDir dir;
        const QString raw = dir.filePath("Vardel.csv");
        const QString converted = dir.filePath("FormatedVardel.csv");
        writeFile(raw, bytes);
        MatrixStore store;
        QCOMPARE(load(store, raw, false, converted, tuning), error);
        QCOMPARE(store.Keys, keys);
        QCOMPARE(store.Objects, names);
        QCOMPARE(store.Dists.rowCount(), int(keys.size()));
        for (const auto& [a, b, text] : cells)
            QCOMPARE(store.Dists.cell(a, b), text);
        QCOMPARE(QFile::exists(converted) ? readFile(converted) : QByteArray("<none>"), convertedBytes);
    }
}

void TestMatrixStore::converted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Cells>("cells");

    QTest::newRow("no objects") << QByteArray("\r\n") << QStringList() << QStringList() << Cells();
    QTest::newRow("separators in the name, none in the line")
        << QByteArray("X;a;b\r\nY\r\n\r\n1;2\r\n3;4\r\n") << QStringList{"X", ""} << QStringList{"a;b", "Y"}
        << Cells{{0, 0, "1"}, {0, 1, "2"}, {1, 0, "3"}, {1, 1, "4"}};
    QTest::newRow("no empty line gives no distances") << QByteArray("1;A\r\n2;B\r\n") << QStringList{"1", "2"}
                                                      << QStringList{"A", "B"} << Cells{{0, 1, ""}};
    QTest::newRow("surplus and missing cells")
        << QByteArray("1;A\r\n2;B\r\n\r\n10;11;12\r\n20\r\n30;31\r\n") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 0, "10"}, {0, 1, "11"}, {0, 2, ""}, {1, 0, "20"}, {1, 1, ""}};
    QTest::newRow("lines after the second empty line")
        << QByteArray("1;A\r\n2;B\r\n\r\n10;11\r\n\r\n20;21\r\n") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 1, "11"}, {1, 0, ""}};
    QTest::newRow("an id twice is two objects") << QByteArray("1;A\n1;B\n\n;5\n6;\n") << QStringList{"1", "1"}
                                                << QStringList{"A", "B"} << Cells{{0, 1, "5"}, {1, 0, "6"}};
    QTest::newRow("cyrillic in the code page")
        << cp("1;Москва\r\n\r\n0,0\r\n") << QStringList{"1"} << QStringList{"Москва"} << Cells{{0, 0, "0,0"}};
    QTest::newRow("every carriage return at a line end is dropped")
        << QByteArray("1;A\r\r\n2;B\r\r\r\n\r\r\n10;11\r\r\n20;21\r\n") << QStringList{"1", "2"}
        << QStringList{"A", "B"} << Cells{{0, 1, "11"}, {1, 0, "20"}, {1, 1, "21"}};
    QTest::newRow("single object, one cell")
        << QByteArray("7;A\r\n\r\n0\r\n") << QStringList{"7"} << QStringList{"A"}
        << Cells{{0, 0, "0"}, {0, 1, ""}, {-1, 0, ""}};
    QTest::newRow("last matrix line without a line end")
        << QByteArray("1;A\r\n2;B\r\n\r\n10;11\r\n20;21") << QStringList{"1", "2"} << QStringList{"A", "B"}
        << Cells{{0, 1, "11"}, {1, 0, "20"}, {1, 1, "21"}};
    QTest::newRow("last matrix line without a line end, carriage returns at its end")
        << QByteArray("1;A\n2;B\n\n10;11\n20;21\r\r") << QStringList{"1", "2"} << QStringList{"A", "B"}
        << Cells{{0, 1, "11"}, {1, 0, "20"}, {1, 1, "21"}};
}

void TestMatrixStore::converted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(Cells, cells);

    for (const auto& [how, tuning] : tunings()) {
        qInfo("read %s", how.constData()); // names the way a failure below was read
        QTemporaryDir dir;
        const QString path = dir.filePath("FormatedVardel.csv");
        writeFile(path, bytes);
        MatrixStore store;
        QCOMPARE(load(store, path, true, QString(), tuning), QString());
        QCOMPARE(store.Keys, keys);
        QCOMPARE(store.Objects, names);
        for (const auto& [a, b, text] : cells)
            QCOMPARE(store.Dists.cell(a, b), text);
    }
}

void TestMatrixStore::roundTrip()
{
    // Written and read back, the store is the same: empty names and cells, Cyrillic, and an object
    // that is never the first of a pair (its row is separators only).
    QByteArray bytes;
    const QStringList ids{"10", "20", "30", "40"};
    const QStringList objectNames{"Москва", "", "Saint-Denis; nord", "Ёлкино"};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 4; ++b)
            if ((a + b) % 3 != 1)
                bytes +=
                    cp(QString("x;%1;%2;x;%3;%4;км;%5,%6\r\n")
                           .arg(objectNames[a].split(';')[0], ids[a], objectNames[b].split(';')[0], ids[b])
                           .arg(a * 100 + b)
                           .arg(b));
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), bytes);
    MatrixStore first;
    QCOMPARE(load(first, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")), QString());
    MatrixStore second;
    QCOMPARE(load(second, dir.filePath("FormatedVardel.csv"), true), QString());
    QCOMPARE(second.Keys, first.Keys);
    QCOMPARE(second.Objects, first.Objects);
    QCOMPARE(first.count(), 4);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            QCOMPARE(second.Dists.cell(a, b), first.Dists.cell(a, b));
    QCOMPARE(first.Dists.cell(3, 0), QString());
    // Writing the converted store again gives the same bytes.
    second.writeConverted(dir.filePath("again.csv"));
    QCOMPARE(readFile(dir.filePath("again.csv")), readFile(dir.filePath("FormatedVardel.csv")));
}

void TestMatrixStore::encodings_data()
{
    // A file is UTF-8 after a byte-order mark, or when all its bytes (up to byte 26) are valid UTF-8
    // with at least one multi-byte sequence; else Windows-1251. The converted file written from the
    // store is in the same encoding, UTF-8 with a mark.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("cell01");
    QTest::addColumn<QByteArray>("written");
    const QByteArray bom = "\xEF\xBB\xBF";
    auto u = [](const char* s) { return QByteArray(s); }; // the source is UTF-8
    auto ansiOfUtf8 = [](const char* s) { return platform::fromAnsi(QByteArray(s)); };

    QTest::newRow("UTF-8 without a mark, names outside Windows-1251")
        << u("0;Łódź;1;0;Zürich;2;0;1,5\r\n") << false << true << QStringList{"1", "2"}
        << QStringList{"Łódź", "Zürich"} << "1,5" << bom + u("1;Łódź\r\n2;Zürich\r\n\r\n;1,5\r\n;\r\n");
    QTest::newRow("a mark, then ASCII only")
        << bom + "0;A;1;0;B;2;0;5\r\n"
        << false << true << QStringList{"1", "2"} << QStringList{"A", "B"} << "5"
        << bom + "1;A\r\n2;B\r\n\r\n;5\r\n;\r\n";
    QTest::newRow("a mark, then an empty line")
        << bom + "\r\n0;A;1;0;B;2;0;5\r\n"
        << false << true << QStringList() << QStringList() << "" << bom + "\r\n";
    QTest::newRow("UTF-8 IDs fold case") << u("0;a;ё;0;b;Ё;0;5\r\n") << false << true << QStringList{"ё"}
                                         << QStringList{"b"} << "" << bom + u("ё;b\r\n\r\n5\r\n");
    QTest::newRow("Windows-1251 Cyrillic is not UTF-8")
        << cp("0;Москва;1;0;Минск;2;0;5\r\n") << false << false << QStringList{"1", "2"}
        << QStringList{"Москва", "Минск"} << "5" << cp("1;Москва\r\n2;Минск\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("ASCII only is Windows-1251")
        << u("0;A;1;0;B;2;0;5\r\n") << false << false << QStringList{"1", "2"} << QStringList{"A", "B"} << "5"
        << u("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    // Valid UTF-8 up to a late Windows-1251 line: the IDs taken as UTF-8 are read again.
    QTest::newRow("mixed: UTF-8 IDs, then a Windows-1251 line")
        << u("0;Ł;Ł1;0;B;2;0;5\r\n") + cp("0;Москва;3;0;B;2;0;6\r\n") << false << false
        << QStringList{ansiOfUtf8("Ł1"), "2", "3"} << QStringList{ansiOfUtf8("Ł"), "B", "Москва"} << "5"
        << u("Ł1;Ł\r\n2;B\r\n3;") + cp("Москва") + "\r\n\r\n;5;\r\n;;\r\n;6;\r\n";
    // The same, with the Windows-1251 line far past what the reader has checked when it takes the ID.
    QTest::newRow("mixed: a UTF-8 ID long before a Windows-1251 line")
        << u("0;Ł;Ł1;0;B;2;0;5\r\n") + QByteArray("0;A;1;0;B;2;0;5\r\n").repeated(12000) +
               cp("0;Москва;3;0;B;2;0;6\r\n")
        << false << false << QStringList{ansiOfUtf8("Ł1"), "2", "1", "3"}
        << QStringList{ansiOfUtf8("Ł"), "B", "A", "Москва"} << "5"
        << u("Ł1;Ł\r\n2;B\r\n1;A\r\n3;") + cp("Москва") + "\r\n\r\n;5;;\r\n;;;\r\n;5;;\r\n;6;;\r\n";
    QTest::newRow("an overlong form is not UTF-8")
        << u("0;\xC0\xAF;1;0;B;2;0;5\r\n") << false << false << QStringList{"1", "2"}
        << QStringList{ansiOfUtf8("\xC0\xAF"), "B"} << "5" << u("1;\xC0\xAF\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("a three-byte overlong form is not UTF-8")
        << u("0;\xE0\x80\xAF;1;0;B;2;0;5\r\n") << false << false << QStringList{"1", "2"}
        << QStringList{ansiOfUtf8("\xE0\x80\xAF"), "B"} << "5"
        << u("1;\xE0\x80\xAF\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("a code point past U+10FFFF is not UTF-8")
        << u("0;\xF4\x90\x80\x80;1;0;B;2;0;5\r\n") << false << false << QStringList{"1", "2"}
        << QStringList{ansiOfUtf8("\xF4\x90\x80\x80"), "B"} << "5"
        << u("1;\xF4\x90\x80\x80\r\n2;B\r\n\r\n;5\r\n;\r\n");
    // The file's end falls inside a sequence, at the end of a block of 32 bytes.
    const QByteArray digits = QByteArray(16, '5') + "\xD0"; // 32 bytes in all
    QTest::newRow("a sequence cut short by the end of the file is not UTF-8")
        << u("0;Ł;1;0;B;2;0;") + digits << false << false << QStringList{"1", "2"}
        << QStringList{ansiOfUtf8("Ł"), "B"} << ansiOfUtf8(digits)
        << u("1;Ł\r\n2;B\r\n\r\n;") + digits + "\r\n;\r\n";
    // The same cut at the end of a block that is followed by ASCII only: a Windows-1251 letter there
    // is no lead byte of UTF-8, whatever came before it.
    const QByteArray cutThenAscii = QByteArray(16, '5') + "\xC3"; // the first block's last byte
    QTest::newRow("a sequence cut at a block's end, ASCII after it, is not UTF-8")
        << u("0;Ł;1;0;B;2;0;") + cutThenAscii + "\r\n0;A;3;0;B;2;0;7\r\n0;A;3;0;B;2;0;8\r\n"
        << false << false << QStringList{"1", "2", "3"} << QStringList{ansiOfUtf8("Ł"), "B", "A"}
        << ansiOfUtf8(cutThenAscii) << u("1;Ł\r\n2;B\r\n3;A\r\n\r\n;") + cutThenAscii + ";\r\n;;\r\n;8;\r\n";
    const QByteArray convertedCut = QByteArray(17, '5') + "\xC3"; // the same byte after the object lines
    QTest::newRow("converted: a sequence cut at a block's end, ASCII after it")
        << u("1;Ł\r\n2;B\r\n\r\n;") + convertedCut + "\r\n" + QByteArray(40, '9') + ";\r\n"
        << true << false << QStringList{"1", "2"} << QStringList{ansiOfUtf8("Ł"), "B"}
        << ansiOfUtf8(convertedCut)
        << u("1;Ł\r\n2;B\r\n\r\n;") + convertedCut + "\r\n" + QByteArray(40, '9') + ";\r\n";
    QTest::newRow("a surrogate is not UTF-8")
        << u("0;\xED\xA0\x80;1;0;B;2;0;5\r\n") << false << false << QStringList{"1", "2"}
        << QStringList{ansiOfUtf8("\xED\xA0\x80"), "B"} << "5"
        << u("1;\xED\xA0\x80\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("a sequence cut short by byte 26 is not UTF-8")
        << u("0;A;1;0;B;2;0;5\xD0\x1A") << false << false << QStringList{"1", "2"} << QStringList{"A", "B"}
        << ansiOfUtf8("5\xD0") << u("1;A\r\n2;B\r\n\r\n;5\xD0\r\n;\r\n");
    QTest::newRow("bytes after byte 26 do not count")
        << u("0;Ł;1;0;B;2;0;5\r\n\x1A\xFF") << false << true << QStringList{"1", "2"} << QStringList{"Ł", "B"}
        << "5" << bom + u("1;Ł\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("ASCII, byte 26 among ASCII, then UTF-8: bytes after byte 26 do not count")
        << u("0;A;1;0;B;2;0;5\r\n\x1A") + QByteArray(40, 'x') + u("Łódź\r\n") << false << false
        << QStringList{"1", "2"} << QStringList{"A", "B"} << "5" << u("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("byte 26 within a block of 32, more bytes after it")
        << u("0;C;3;0;D;4;0;Z\xC3\x9CR4\x1A;0;6\r\n\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")
        << false << true << QStringList{"3", "4"} << QStringList{"C", "D"} << "ZÜR4"
        << bom + u("3;C\r\n4;D\r\n\r\n;ZÜR4\r\n;\r\n");
    QTest::newRow("bytes after the first empty line count")
        << u("0;A;1;0;B;2;0;5\r\n\r\nŁ") << false << true << QStringList{"1", "2"} << QStringList{"A", "B"}
        << "5" << bom + u("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    // Only the file's first bytes can be its mark: a field that begins with U+FEFF keeps it.
    const QString zwnbsp(QChar(0xFEFF));
    QTest::newRow("a name and an ID that begin with U+FEFF")
        << u("0;") + bom + bom + u("Ł;") + bom + u("1;0;B;2;0;5\r\n") << false << true
        << QStringList{zwnbsp + "1", "2"} << QStringList{zwnbsp + zwnbsp + "Ł", "B"} << "5"
        << bom + bom + u("1;") + bom + bom + u("Ł\r\n2;B\r\n\r\n;5\r\n;\r\n");
    QTest::newRow("converted: a mark, then an ID that begins with U+FEFF")
        << bom + bom + u("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n") << true << true << QStringList{zwnbsp + "1", "2"}
        << QStringList{"A", "B"} << "5" << bom + bom + u("1;A\r\n2;B\r\n\r\n;5\r\n;\r\n");
    const QByteArray longName = QString(300, QChar(0x0436)).toUtf8(); // longer than a chunk
    QTest::newRow("a line longer than a chunk")
        << "0;" + longName + ";1;0;Ł;2;0;7\r\n0;B;2;0;" + longName + ";1;0;8\r\n"
        << false << true << QStringList{"1", "2"} << QStringList{QString(300, QChar(0x0436)), "B"} << "7"
        << bom + "1;" + longName + "\r\n2;B\r\n\r\n;7\r\n8;\r\n";
    QTest::newRow("converted: UTF-8 with a mark")
        << bom + u("1;Łódź\r\n2;Zürich\r\n\r\n;1,5\r\n;\r\n") << true << true << QStringList{"1", "2"}
        << QStringList{"Łódź", "Zürich"} << "1,5" << bom + u("1;Łódź\r\n2;Zürich\r\n\r\n;1,5\r\n;\r\n");
    QTest::newRow("converted: UTF-8 without a mark, only in a cell")
        << u("1;A\r\n2;B\r\n\r\n;км\r\n;\r\n") << true << true << QStringList{"1", "2"}
        << QStringList{"A", "B"} << "км" << bom + u("1;A\r\n2;B\r\n\r\n;км\r\n;\r\n");
    QTest::newRow("converted: Windows-1251")
        << cp("1;Москва\r\n2;B\r\n\r\n;км\r\n;\r\n") << true << false << QStringList{"1", "2"}
        << QStringList{"Москва", "B"} << "км" << cp("1;Москва\r\n2;B\r\n\r\n;км\r\n;\r\n");
}

void TestMatrixStore::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, formatted);
    QFETCH(bool, utf8);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(QString, cell01);
    QFETCH(QByteArray, written);
    for (const auto& [how, tuning] : tunings()) {
        qInfo("read %s", how.constData()); // names the way a failure below was read
        QTemporaryDir dir;
        writeFile(dir.filePath("in.csv"), bytes);
        MatrixStore store;
        QCOMPARE(load(store, dir.filePath("in.csv"), formatted, QString(), tuning), QString());
        QCOMPARE(store.utf8, utf8);
        QCOMPARE(store.Keys, keys);
        QCOMPARE(store.Objects, names);
        QCOMPARE(store.Dists.cell(0, 1), cell01);
        // Written and read back, the store is the same, names outside Windows-1251 included.
        store.writeConverted(dir.filePath("out.csv"), {}, tuning);
        QCOMPARE(readFile(dir.filePath("out.csv")), written);
        MatrixStore again;
        QCOMPARE(load(again, dir.filePath("out.csv"), true, QString(), tuning), QString());
        QCOMPARE(again.Keys, keys);
        QCOMPARE(again.Objects, names);
        QCOMPARE(again.Dists.cell(0, 1), cell01);
    }
}

void TestMatrixStore::utf8ByPosition()
{
    // Every place a sequence's first byte can take across two blocks of the widest scan (32 bytes on
    // AVX2, 16 on the other, one on the plainest), every length, each well formed and broken every way
    // UTF-8 forbids, with ASCII, another sequence or the file's end after it; checked on the path this
    // run takes (ctest runs every path) against the plain rule, fed whole and in pieces that split the
    // blocks elsewhere.
    struct Kind
    {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Kind> kinds = {
        {"2 bytes", "\xC3\xA9"},
        {"3 bytes", "\xE2\x82\xAC"},
        {"4 bytes", "\xF0\x9F\x98\x80"},
        {"2 bytes, cut after 1", "\xD0"},
        {"3 bytes, cut after 1", "\xE2"},
        {"3 bytes, cut after 2", "\xE2\x84"},
        {"4 bytes, cut after 1", "\xF0"},
        {"4 bytes, cut after 2", "\xF0\x9F"},
        {"4 bytes, cut after 3", "\xF0\x9F\x98"},
        {"2 bytes, overlong", "\xC0\xAF"},
        {"2 bytes, overlong at its top", "\xC1\xBF"},
        {"3 bytes, overlong", "\xE0\x80\xAF"},
        {"3 bytes, overlong at its top", "\xE0\x9F\xBF"},
        {"4 bytes, overlong", "\xF0\x80\x80\xAF"},
        {"4 bytes, overlong at its top", "\xF0\x8F\xBF\xBF"},
        {"3 bytes, a surrogate", "\xED\xA0\x80"},
        {"3 bytes, the last surrogate", "\xED\xBF\xBF"},
        {"4 bytes, past U+10FFFF", "\xF4\x90\x80\x80"},
        {"4 bytes, a lead past U+10FFFF", "\xF5\x80\x80\x80"},
        {"a continuation byte alone", "\x80"},
    };
    const std::vector<std::pair<const char*, QByteArray>> afters = {
        {"ASCII after it", QByteArray(70, 'b')},
        {"a sequence after it", "\xD0\x96" + QByteArray(70, 'b')},
        {"the file's end after it", QByteArray()},
    };

    for (int position = 0; position < 64; ++position)
        for (const Kind& kind : kinds)
            for (const auto& [afterName, after] : afters) {
                const QByteArray bytes = QByteArray(position, 'a') + kind.bytes + after;
                const bool want = plainUtf8(bytes);
                const BytesView view(bytes);
                for (const size_t piece : {size_t(bytes.size()), size_t(5), size_t(33)}) {
                    store_internal::Utf8Check check(view, 64);
                    for (size_t at = 0; at < size_t(bytes.size()); at += piece)
                        check.feed(at, bytes.constData() + at, std::min(piece, size_t(bytes.size()) - at));
                    check.finish();
                    QVERIFY2(check.utf8() == want,
                             qPrintable(QString("%1 at byte %2, %3, fed %4 bytes at a time, %5 path: %6")
                                            .arg(kind.name)
                                            .arg(position)
                                            .arg(afterName)
                                            .arg(piece)
                                            .arg(pathName())
                                            .arg(want ? "UTF-8 read as Windows-1251" : "read as UTF-8")));
                }
            }
    // The same in a converted file's first object line, where the reader feeds the check itself: the
    // sequence's first byte at every place of the first two blocks after "1;".
    QTemporaryDir dir;
    const QString path = dir.filePath("FormatedVardel.csv");
    for (int position = 2; position < 66; ++position)
        for (const Kind& kind : kinds)
            for (const auto& [afterName, after] : {afters[0], afters[1]}) {
                const QByteArray bytes = "1;" + QByteArray(position - 2, 'a') + kind.bytes + after.left(40) +
                                         "\r\n2;B\r\n\r\n;5\r\n;\r\n";
                writeFile(path, bytes);
                MatrixStore store;
                QCOMPARE(load(store, path, true), QString());
                QVERIFY2(store.utf8 == plainUtf8(bytes),
                         qPrintable(QString("converted file: %1 at byte %2, %3, %4 path")
                                        .arg(kind.name)
                                        .arg(position)
                                        .arg(afterName)
                                        .arg(pathName())));
            }
}

void TestMatrixStore::shortLastLines()
{
    // A last line without a line end, of every short length and of lengths about a block and a read
    // chunk, ending just before, at and just after the ends of the chunks the readers take, for both
    // readers and both lines of a converted file, on one thread and on two.
    std::vector<int> lengths;
    for (int n = 0; n <= 9; ++n)
        lengths.push_back(n);
    for (const int n : {15, 16, 17, 31, 32, 33, 63, 64, 65, 99, 100, 101})
        lengths.push_back(n);
    QTemporaryDir dir;
    const QString path = dir.filePath("in.csv");
    for (const int fileSize : {63, 64, 65, 99, 100, 101, 127, 128, 129, 1000, 1001})
        for (const int length : lengths) {
            const QByteArray last(length, '7');
            struct Shape
            {
                const char* name;
                bool formatted;
                QByteArray head;   // before the padding of the first name
                QByteArray middle; // between the padding and the last line
            };
            const Shape shapes[] = {
                {"pair list, a record", false, "0;A", ";1;0;B;2;0;"},
                {"converted file, a matrix line", true, "1;A", "\r\n\r\n"},
                {"converted file, an object line", true, "1;A", "\r\n2;"},
            };
            for (const Shape& shape : shapes) {
                const int pad = fileSize - int(shape.head.size() + shape.middle.size()) - length;
                if (pad < 0) continue;
                const QByteArray padding(pad, 'a');
                const QByteArray bytes = shape.head + padding + shape.middle + last;
                QCOMPARE(bytes.size(), fileSize);
                writeFile(path, bytes);
                for (const auto& [how, tuning] : tunings()) {
                    const QString where = QString("%1 of %2 bytes at the end of %3 bytes, read on %4")
                                              .arg(shape.name)
                                              .arg(length)
                                              .arg(fileSize)
                                              .arg(how);
                    MatrixStore store;
                    QVERIFY2(load(store, path, shape.formatted, QString(), tuning).isEmpty(),
                             qPrintable(where));
                    const QString name = "A" + padding;
                    QStringList keys, names;
                    QString cell;
                    if (!shape.formatted) {
                        keys = {"1", "2"};
                        names = {name, "B"};
                        cell = store.count() == 2 ? store.Dists.cell(0, 1) : QString("<none>");
                    } else if (shape.middle == "\r\n\r\n") {
                        keys = {"1"};
                        names = {name};
                        cell = store.count() == 1 ? store.Dists.cell(0, 0) : QString("<none>");
                    } else {
                        keys = {"1", "2"};
                        names = {name, QString(last)};
                    }
                    QVERIFY2(store.Keys == keys && store.Objects == names,
                             qPrintable(where + ": " + store.Keys.join('|') + " " + store.Objects.join('|')));
                    if (shape.middle != "\r\n2;")
                        QVERIFY2(cell == QString(last), qPrintable(where + ": " + cell));
                }
            }
        }
}

void TestMatrixStore::scatteredRows()
{
    // Rows whose columns come far apart (self pairs of late objects, a first row that jumps to the
    // last column, then overwrites an early cell) read and convert like ordered ones.
    QByteArray bytes("0;A;1;0;B;2;0;first\r\n");
    for (int id = 3; id <= 60; ++id)
        bytes += QString("0;N%1;%1;0;N%1;%1;0;%1\r\n").arg(id).toLatin1();
    bytes += "0;A;1;0;N60;60;0;far\r\n0;A;1;0;B;2;0;second\r\n0;N30;30;0;A;1;0;back\r\n";
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), bytes);
    MatrixStore store;
    QCOMPARE(load(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")), QString());
    QCOMPARE(store.count(), 60);
    QCOMPARE(store.Dists.cell(0, 1), QString("second"));
    QCOMPARE(store.Dists.cell(0, 59), QString("far"));
    QCOMPARE(store.Dists.cell(0, 30), QString());
    QCOMPARE(store.Dists.cell(29, 29), QString("30"));
    QCOMPARE(store.Dists.cell(29, 0), QString("back"));
    QCOMPARE(store.Dists.cell(28, 28), QString("29"));
    QCOMPARE(store.Dists.cell(28, 0), QString());
    MatrixStore again;
    QCOMPARE(load(again, dir.filePath("FormatedVardel.csv"), true), QString());
    for (int a = 0; a < 60; ++a)
        for (int b = 0; b < 60; ++b)
            QCOMPARE(again.Dists.cell(a, b), store.Dists.cell(a, b));
}

void TestMatrixStore::missingFile()
{
    QTemporaryDir dir;
    MatrixStore store;
    QCOMPARE(load(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")),
             QString("The specified file was not found"));
    QCOMPARE(store.count(), 0);
    QVERIFY(!QFile::exists(dir.filePath("FormatedVardel.csv")));
}

#ifndef _WIN32
void TestMatrixStore::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("disk full midway") << "write" << ENOSPC << "Disk full";
    QTest::newRow("file size limit") << "write" << EFBIG << "I/O error 27";
    QTest::newRow("no rights in the folder") << "open" << EACCES << "File access denied";
    QTest::newRow("too many open files") << "open" << EMFILE << "Too many open files";
    QTest::newRow("flush to disk fails") << "sync" << EIO << "I/O error 5";
    QTest::newRow("rename refused") << "rename" << EPERM << "File access denied";
}

void TestMatrixStore::failedWriteLeavesNoFile()
{
    // A write that fails at any step leaves the converted file as it was (here: an older one), no
    // temporary file behind, and the store complete.
    QFETCH(QString, fault);
    QFETCH(int, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(60));
    writeFile(dir.filePath("FormatedVardel.csv"), "old\r\n");

    FaultyFileSystem fs;
    if (fault == "write") {
        fs.writeError = error;
        fs.writeBudget = 16 * 1024;
    } else if (fault == "open") {
        fs.openError = error;
        fs.openFailsFor = ".FormatedVardel.csv.";
    } else if (fault == "sync") {
        fs.syncError = error;
    } else {
        fs.renameError = error;
    }
    MatrixStore store;
    QString got;
    {
        platform::ScopedFileSystem use(fs);
        got = load(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv"));
    }
    QCOMPARE(got, message);
    QCOMPARE(filesIn(dir.path()), (QStringList{"FormatedVardel.csv", "Vardel.csv"}));
    QCOMPARE(readFile(dir.filePath("FormatedVardel.csv")), QByteArray("old\r\n"));
    QCOMPARE(store.count(), 60);
    QCOMPARE(store.Dists.cell(59, 58), QString("5958"));
}

void TestMatrixStore::shortAndInterruptedReads()
{
    // Where a file gets no lease it is read whole at load, and the system may hand over fewer bytes
    // than asked, or be interrupted: cells still read whole.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(12));
    MatrixStore plain;
    QCOMPARE(load(plain, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")), QString());

    FaultyFileSystem fs;
    fs.leaseError = EAGAIN; // no lease: files are read whole, through read calls
    fs.readChunk = 1;
    fs.interruptReads = true;
    platform::ScopedFileSystem use(fs);
    for (const bool formatted : {false, true}) {
        MatrixStore store;
        QCOMPARE(load(store, dir.filePath(formatted ? "FormatedVardel.csv" : "Vardel.csv"), formatted),
                 QString());
        QCOMPARE(store.Keys, plain.Keys);
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b)
                QCOMPARE(store.Dists.cell(a, b), plain.Dists.cell(a, b));
    }
    // A file shortened after its size was read gives the lines it still held.
    fs.readChunk = 0;
    fs.interruptReads = false;
    const QByteArray bytes = readFile(dir.filePath("Vardel.csv"));
    fs.endsAt = bytes.indexOf('\n', bytes.size() / 2) + 1;
    writeFile(dir.filePath("short.csv"), bytes.left(fs.endsAt));
    MatrixStore whatItHeld, shortened;
    QCOMPARE(load(whatItHeld, dir.filePath("short.csv"), false), QString());
    QCOMPARE(load(shortened, dir.filePath("Vardel.csv"), false), QString());
    QCOMPARE(shortened.Keys, whatItHeld.Keys);
    for (int a = 0; a < whatItHeld.count(); ++a)
        for (int b = 0; b < whatItHeld.count(); ++b)
            QCOMPARE(shortened.Dists.cell(a, b), whatItHeld.Dists.cell(a, b));
    fs.endsAt = -1;
    // A read the system refuses gives its text.
    fs.readError = EIO;
    MatrixStore failed;
    QCOMPARE(load(failed, dir.filePath("FormatedVardel.csv"), true), QString("I/O error 5"));
    QCOMPARE(failed.count(), 0);
}

#endif

void TestMatrixStore::refusedReadGivesItsText_data()
{
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<bool>("twoThreads");
    QTest::newRow("pair list, one thread") << false << false;
    QTest::newRow("pair list, two threads") << false << true;
    QTest::newRow("converted file") << true << false;
}

void TestMatrixStore::refusedReadGivesItsText()
{
    // A read the system refuses while a scan copies the file out fails the load with its text; the
    // store keeps what was read before it, and no converted file is written.
    QFETCH(bool, formatted);
    QFETCH(bool, twoThreads);
    const QByteArray bytes = formatted ? convertedFile(30) : completePairList(30);
    MemoryFileSystem fs;
    fs.files["in.csv"] = bytes;
    fs.failReadsFrom = uint64_t(bytes.size()) / 2;
    StoreTuning tuning;
    tuning.readChunk = 256;
    tuning.twoThreadsFrom = twoThreads ? 0 : SIZE_MAX;
    platform::ScopedFileSystem use(fs);
    MatrixStore store;
    QCOMPARE(load(store, "in.csv", formatted, formatted ? QString() : "out.csv", tuning),
             QString("I/O error 5"));
    QCOMPARE(fs.files.keys(), QStringList{"in.csv"});
    QCOMPARE(store.count(), 30);
    QCOMPARE(store.Dists.rowCount(), 30);
    QCOMPARE(store.Dists.cell(1, 2), formatted ? QString("1002") : QString("102"));
    QCOMPARE(store.Dists.cell(29, 0), QString());
}

#ifndef _WIN32
namespace {

// Objects 1, 2, 3 as a converted file and as a pair list; the cell from 1 to 2 stands near the
// start, the cells from 3 behind 8 KB of padding.
const QByteArray kPad(8192, '9');
const QByteArray kConverted = "1;One\r\n2;Two\r\n3;Three\r\n\r\n;2487;13\r\n21;;" + kPad + "\r\n31;32;\r\n";
const QByteArray kPairList = "0;One;1;0;Two;2;0;2487\r\n0;One;1;0;Three;3;0;13\r\n0;Two;2;0;One;1;0;21\r\n"
                             "0;Two;2;0;Three;3;0;" +
                             kPad + "\r\n0;Three;3;0;One;1;0;31\r\n0;Three;3;0;Two;2;0;32\r\n";

// Everything a reader of the store sees: IDs, names and every cell.
QStringList contents(const MatrixStore& store)
{
    QStringList all = store.Keys + store.Objects;
    for (int a = 0; a < store.count(); ++a)
        for (int b = 0; b < store.count(); ++b)
            all << store.Dists.cell(a, b);
    return all;
}

// Whether this process holds a read lease on the file with this inode (the kernel lists it in
// /proc/locks as "LEASE ... READ <pid> <major>:<minor>:<inode> ...").
bool holdsLease(quint64 inode)
{
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    const QByteArray file = ':' + QByteArray::number(inode);
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.contains("LEASE") && fields.contains("READ") && fields.contains(pid) &&
            std::any_of(fields.begin(), fields.end(), [&](const QByteArray& f) { return f.endsWith(file); }))
            return true;
    }
    return false;
}

quint64 inodeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

void TestMatrixStore::valuesNeverChange_data()
{
    // What another program does to the file, as a shell script with the file as $1 and where the
    // cell from 1 to 2 stands as $2; input goes to its standard input.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("leased");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("input");
    const struct
    {
        const char* name;
        const char* script;
        QByteArray input;
    } changes[] = {
        {"one value edited in place",
         R"(printf 10000 | dd of="$1" bs=1 seek="$2" conv=notrunc status=none)",
         {}},
        {"every byte rewritten in place", R"(dd of="$1" conv=notrunc status=none)", QByteArray(9000, '7')},
        {"cut short", R"(dd if=/dev/null of="$1" bs=1 seek=40 status=none)", {}},
        {"emptied on open", R"(: > "$1")", {}},
        {"appended to", R"(printf '4;Four\r\n' >> "$1")", {}},
        {"replaced by rename", R"(printf x > "$1.new" && mv "$1.new" "$1")", {}},
    };
    for (const bool leased : {true, false})
        for (const auto& change : changes) {
            const char* how = leased ? "mapped under a lease" : "read whole";
            QTest::addRow("converted file, %s: %s", how, change.name)
                << "FormatedVardel.csv" << kConverted << leased << change.script << change.input;
            QTest::addRow("pair list, %s: %s", how, change.name)
                << "Vardel.csv" << kPairList << leased << change.script << change.input;
        }
}

void TestMatrixStore::valuesNeverChange()
{
    // Another program changes the loaded file while the store is open; a reader on another thread
    // reads meanwhile. Every value read, during and after, is the one that was loaded.
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, leased);
    QFETCH(QString, script);
    QFETCH(QByteArray, input);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    writeFile(path, bytes);
    const quint64 inode = inodeOf(path);
    FaultyFileSystem noLease;
    noLease.leaseError = EAGAIN;
    std::optional<platform::ScopedFileSystem> readWhole;
    if (!leased) readWhole.emplace(noLease);

    MatrixStore store;
    QCOMPARE(load(store, path, fileName == "FormatedVardel.csv"), QString());
    const QStringList loaded = contents(store);
    QCOMPARE(store.Dists.cell(0, 1), QString("2487"));
    QCOMPARE(store.Dists.cell(2, 1), QString("32"));
    if (leasesGiven(dir.path())) QCOMPARE(holdsLease(inode), leased);

    std::atomic<bool> changing{true};
    std::atomic<int> reads{0}, wrong{0};
    std::thread reader([&] {
        while (changing.load() || reads.load() == 0) {
            wrong += contents(store) != loaded;
            ++reads;
        }
    });
    const int exitCode = runShell(script, {path, QString::number(bytes.indexOf("2487"))}, input);
    changing = false;
    reader.join();
    QCOMPARE(exitCode, 0);
    QVERIFY2(readFile(path) != bytes, "the other program did not change the file");
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(contents(store), loaded);
    QVERIFY(!holdsLease(inode) || script.contains("mv")); // once broken, the lease is given up
}

void TestMatrixStore::changedDuringALoad_data()
{
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("converted file") << true << convertedFile(60);
    QTest::newRow("pair list") << false << manyPairs(2000);
}

void TestMatrixStore::changedDuringALoad()
{
    // Another program rewrites the second half of the file once the load has scanned its first
    // chunk: the rest of the scan still reads the bytes as they were when the load began. The new
    // half joins its lines, so a scan that read it would leave rows and cells out. (Where the
    // system gives no lease, the file is read whole when it is opened, and this holds trivially.)
    QFETCH(bool, formatted);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(formatted ? "FormatedVardel.csv" : "Vardel.csv");
    writeFile(path, bytes);
    MatrixStore unchanged;
    QCOMPARE(load(unchanged, path, formatted), QString());

    const qsizetype half = bytes.size() / 2;
    QByteArray joined = bytes.mid(half);
    joined.replace('\n', ';');
    StoreTuning tuning;
    tuning.readChunk = 4096; // far less than half the file
    int exitCode = -1;
    const LoadProgress changeOnce = [&](uint64_t, uint64_t) {
        if (exitCode == -1)
            exitCode = runShell(R"(dd of="$1" bs=65536 seek="$2" oflag=seek_bytes conv=notrunc status=none)",
                                {path, QString::number(half)}, joined);
        return true;
    };
    MatrixStore store;
    QCOMPARE(load(store, path, formatted, QString(), tuning, changeOnce), QString());
    QCOMPARE(exitCode, 0);
    QVERIFY2(readFile(path) != bytes, "the other program did not change the file");
    QCOMPARE(contents(store), contents(unchanged));
}

#endif

void TestMatrixStore::linesAcrossReadChunks_data()
{
    // Both files are read in chunks of 1 MiB from where their lines begin: the line feed, the
    // carriage returns before it, an empty line and byte 26 fall on either side of a chunk's end
    // here. body follows a first line of 1 MiB + shift bytes (longer than a chunk from shift 0 on);
    // the second row must read as second.
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("second");
    for (const bool formatted : {true, false}) {
        const char* file = formatted ? "converted" : "pair list";
        const QByteArray secondLine = formatted ? "bbbbb" : "0;B;2;0;A;1;0;bbbbb";
        for (int shift = -4; shift <= 2; ++shift) {
            QTest::addRow("%s: line end, shift %d", file, shift)
                << formatted << shift << "\r\r\n" + secondLine + "\r\r\n\r\nignored\r\n"
                << "bbbbb";
            QTest::addRow("%s: empty line, shift %d", file, shift)
                << formatted << shift << QByteArray("\n\r\r\r\n" + secondLine + "\r\n") << "";
            QTest::addRow("%s: byte 26, shift %d", file, shift)
                << formatted << shift << "\r\x1A" + secondLine + "\r\n"
                << "";
        }
    }
}

void TestMatrixStore::linesAcrossReadChunks()
{
    QFETCH(bool, formatted);
    QFETCH(int, shift);
    QFETCH(QByteArray, body);
    QFETCH(QString, second);
    const QByteArray head = formatted ? "1;A\r\n2;B\r\n3;C\r\n\r\n" : "";
    const QByteArray cellBefore = formatted ? "" : "0;A;1;0;B;2;0;";
    const QByteArray longCell(qsizetype(1 << 20) + shift - cellBefore.size(), 'a');
    QTemporaryDir dir;
    writeFile(dir.filePath("in.csv"), head + cellBefore + longCell + body);
    MatrixStore store;
    QCOMPARE(load(store, dir.filePath("in.csv"), formatted, formatted ? QString() : dir.filePath("out.csv")),
             QString());
    QCOMPARE(store.count(), formatted ? 3 : 2);
    const int b = formatted ? 0 : 1; // the long cell's column
    QCOMPARE(store.Dists.cell(0, b), QString::fromLatin1(longCell));
    QCOMPARE(store.Dists.cell(1, 0), second);
    if (formatted) return;
    // The converted file holds the same cells, the long one read past what is copied of its row.
    MatrixStore again;
    QCOMPARE(load(again, dir.filePath("out.csv"), true), QString());
    QCOMPARE(again.Dists.cell(0, 1), QString::fromLatin1(longCell));
    QCOMPARE(again.Dists.cell(1, 0), second);
}

void TestMatrixStore::twoThreadsReadAlike_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("formatted");

    // More records than the second thread hands over at once, and more than a chunk of the file, so
    // that hand-overs come between records, and faults in a later hand-over than the first.
    const QByteArray pairs = completePairList(180);
    const qsizetype late = lineAfter(pairs, pairs.size() * 3 / 4);
    QTest::newRow("pairs: complete") << pairs << false;
    QTest::newRow("pairs: 5 fields late") << pairs.left(late) + "0;X;900;0;Y\r\n" + pairs.mid(late) << false;
    QTest::newRow("pairs: 7 fields late")
        << pairs.left(late) + "0;X;900;0;Y;901;0\r\n" + pairs.mid(late) << false;
    QTest::newRow("pairs: blank line late") << pairs.left(late) + "   \r\n" + pairs.mid(late) << false;
    QTest::newRow("pairs: empty line late") << pairs.left(late) + "\r\n" + pairs.mid(late) << false;
    QTest::newRow("pairs: byte 26 inside a late line")
        << pairs.left(late + 12) + "\x1a" + pairs.mid(late + 12) << false;
    QByteArray crInside = pairs;
    crInside.replace(";0;10", ";0;1\r0").replace("\r\n", "\n");
    QTest::newRow("pairs: carriage returns inside cells, LF alone") << crInside << false;
    QTest::newRow("pairs: last line without a line end") << pairs.chopped(2) << false;

    const QByteArray conv = convertedFile(60);
    const qsizetype matrix = conv.indexOf("\r\n\r\n") + 4;
    const qsizetype middle = matrix + (conv.size() - matrix) / 2;
    QTest::newRow("converted: complete") << conv << true;
    QTest::newRow("converted: empty line in the second half")
        << conv.left(lineAfter(conv, middle + 100)) + "\r\n" + conv.mid(lineAfter(conv, middle + 100))
        << true;
    QTest::newRow("converted: empty line in the first half")
        << conv.left(lineAfter(conv, matrix + 100)) + "\r\n" + conv.mid(lineAfter(conv, matrix + 100))
        << true;
    QTest::newRow("converted: byte 26 in the second half")
        << conv.left(middle + 300) + "\x1a" + conv.mid(middle + 300) << true;
    QTest::newRow("converted: byte 26 in the line across the middle")
        << conv.left(middle + 1) + "\x1a" + conv.mid(middle + 1) << true;
    QTest::newRow("converted: line feed just before the middle")
        << conv.left(middle - 1) + "\n" + conv.mid(middle - 1) << true;
    QTest::newRow("converted: more lines than objects") << conv + conv.mid(matrix) << true;
    QTest::newRow("converted: fewer lines than objects") << conv.left(middle) << true;
    QTest::newRow("converted: one long line")
        << QByteArray("1;A\r\n2;B\r\n\r\n") + QByteArray(5000, '7') + ";8\r\n"
        << true;
}

void TestMatrixStore::twoThreadsReadAlike()
{
    // Read on two threads, a file gives the store, the error and the converted file it gives when
    // read on one.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, formatted);
    StoreTuning oneThread;
    oneThread.twoThreadsFrom = SIZE_MAX;
    const Loaded one = loadWith(bytes, formatted, oneThread);
    StoreTuning twoThreads;
    twoThreads.twoThreadsFrom = 0;
    const Loaded two = loadWith(bytes, formatted, twoThreads);
    QCOMPARE(two.error, one.error);
    QCOMPARE(two.keys, one.keys);
    QCOMPARE(two.names, one.names);
    QCOMPARE(two.rows, one.rows);
    QCOMPARE(two.written, one.written);
    QVERIFY(!one.keys.isEmpty());
}

void TestMatrixStore::twoThreadsStopCleanly_data()
{
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<QString>("stop"); // "reading", "writing" or "disk full"
    QTest::newRow("pair list cancelled while read") << false << "reading";
    QTest::newRow("pair list cancelled while converted") << false << "writing";
#ifndef _WIN32 // a full disk is made through the Linux file layer's system calls
    QTest::newRow("disk full while converted") << false << "disk full";
#endif
    QTest::newRow("converted file cancelled while read") << true << "reading";
}

void TestMatrixStore::twoThreadsStopCleanly()
{
    // A cancel or a failure on the calling thread stops the second one: the load ends with the
    // error, nothing is written, and nothing is left running (the sanitizers see the rest).
    QFETCH(bool, formatted);
    QFETCH(QString, stop);
    StoreTuning twoThreads;
    twoThreads.twoThreadsFrom = 0;
    twoThreads.writeBlock = 64; // a block a row
    QTemporaryDir dir;
    const QByteArray bytes = formatted ? convertedFile(200) : completePairList(120);
    writeFile(dir.filePath("in.csv"), bytes);
#ifndef _WIN32
    FaultyFileSystem fs;
    fs.writeError = ENOSPC;
    fs.writeBudget = stop == "disk full" ? 4096 : -1;
    platform::ScopedFileSystem use(fs);
#endif
    const uint64_t size = uint64_t(bytes.size());
    MatrixStore store;
    QString error;
    withinDeadline("a stopped load", 20, [&] {
        try {
            store.LoadMatrix(
                dir.filePath("in.csv"), QLatin1Char(';'), formatted,
                formatted ? QString() : dir.filePath("out.csv"),
                [&](uint64_t done, uint64_t) {
                    return stop == "reading" ? false : stop == "writing" ? done <= size : true;
                },
                twoThreads);
        } catch (const LoadCancelled&) {
            error = "cancelled";
        } catch (const Exception& e) {
            error = e.Message();
        }
    });
    QCOMPARE(error, stop == "disk full" ? QString("Disk full") : QString("cancelled"));
    QCOMPARE(filesIn(dir.path()), QStringList{"in.csv"});
}

void TestMatrixStore::pairCellsKeepLastSet_data()
{
    QTest::addColumn<QList<std::pair<uint32_t, uint64_t>>>("sets");
    using Sets = QList<std::pair<uint32_t, uint64_t>>;
    auto ordered = [](int columns, uint64_t lineLength, int passes) {
        Sets s;
        uint64_t offset = 1000;
        for (int p = 0; p < passes; ++p)
            for (int c = 0; c < columns; ++c)
                s.append({uint32_t(c), offset += lineLength});
        return s;
    };
    QTest::newRow("in order, short lines") << ordered(300, 70, 1);
    QTest::newRow("in order, lines of 1 KB") << ordered(300, 1100, 1);
    QTest::newRow("in order, set twice (far the second time)") << ordered(200, 90, 2);
    QTest::newRow("column by column, rows between (far apart)") << ordered(300, 70 * 5000, 1);
    Sets someFar = ordered(300, 60, 1);
    for (int i = 0; i < someFar.size(); i += 37)
        someFar[i].second += uint64_t(1) << 33;
    QTest::newRow("a few far cells among near ones") << someFar;
    Sets back = ordered(100, 60, 1);
    back.append({5, 50});
    back.append({6, 1u << 20});
    back.append({6, 2000});
    QTest::newRow("set again nearer than before") << back;
    Sets nearOverFar = ordered(100, 60, 1);
    nearOverFar.append({3, uint64_t(1) << 30});
    nearOverFar.append({3, 5000});
    for (uint32_t c = 10; c < 90; ++c)
        nearOverFar.append({c, (uint64_t(1) << 31) + c * 70000});
    QTest::newRow("set near after far, then mostly far") << nearOverFar;
    Sets jump = ordered(40, 70, 1);
    jump.append({5, uint64_t(1) << 34});
    jump.append({100000, 9});
    jump.append({7, 11});
    jump.append({5, 12});
    QTest::newRow("a column far past the rest (pairs)") << jump;
    Sets nearAgainThenJump = ordered(40, 70, 1);
    nearAgainThenJump.append({5, uint64_t(1) << 34});
    nearAgainThenJump.append({5, 3000});
    nearAgainThenJump.append({100000, 9});
    QTest::newRow("set near after far, then a column far past the rest") << nearAgainThenJump;
    std::mt19937_64 rng(7);
    Sets random;
    for (int i = 0; i < 3000; ++i)
        random.append({uint32_t(rng() % 400), rng() % (uint64_t(1) << 36)});
    QTest::newRow("random") << random;
}

void TestMatrixStore::pairCellsKeepLastSet()
{
    // Whatever the order and spread of the sets, each column reads the offset it was set to last.
    using Sets = QList<std::pair<uint32_t, uint64_t>>;
    QFETCH(Sets, sets);
    store_internal::PairCells row;
    std::map<uint32_t, uint64_t> model;
    for (const auto& [column, offset] : sets) {
        row.set(column, offset, 0);
        model[column] = offset;
    }
    row.finish();
    std::map<uint32_t, uint64_t> visited;
    uint32_t previous = 0;
    row.forEachSet([&](uint32_t column, uint64_t offset) {
        VERIFY_OR_THROW(visited.empty() || column > previous, "columns out of order");
        previous = column;
        visited[column] = offset;
    });
    QCOMPARE(visited, model);
    const uint32_t last = model.rbegin()->first;
    for (uint32_t c = 0; c <= std::min<uint32_t>(last + 70, 1000); ++c) {
        uint64_t offset = 0;
        const bool found = row.find(c, offset);
        QCOMPARE(found, model.count(c) == 1);
        if (found) QCOMPARE(offset, model[c]);
    }
    uint64_t offset = 0;
    QCOMPARE(row.find(last, offset), true);
    QCOMPARE(offset, model[last]);
}

namespace {

// Runs work on a thread of its own and waits at most seconds for it: a load that never ends fails
// the run with what hung instead of holding it for ever.
template <typename Work> void withinSeconds(int seconds, const char* what, Work work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([work, done]() mutable {
        work();
        done->store(true);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done->load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done->load()) qFatal("%s did not end within %d s", what, seconds);
    worker.join();
}

// Loads path through the one public entry and returns the error text ("" when none).
QString loadStore(MatrixStore& store, const QString& path, bool formatted,
                  const QString& converted = QString())
{
    QString error;
    withinSeconds(20, "a load", [&] {
        try {
            store.LoadMatrix(path, QLatin1Char(';'), formatted, converted);
        } catch (const Exception& e) {
            error = e.Message();
        }
    });
    return error;
}

// A pair list in which object A's cell to C lies gap bytes after its cell to B, with lines of other
// objects between them.
QByteArray cellsApart(int gap)
{
    QByteArray bytes = "0;A;1;0;B;2;0;5\r\n";
    const QByteArray second = "0;A;1;0;C;3;0;7\r\n"; // the same field lengths, so the same distance
    qsizetype filler = gap - bytes.size();
    while (filler > 0) {
        const QByteArray tail = ";C;3;0;B;2;0;9\r\n";
        const qsizetype pad = std::clamp<qsizetype>(filler - tail.size(), 1, 1000);
        const QByteArray line = QByteArray(pad, 'x') + tail;
        bytes += line;
        filler -= line.size();
    }
    Q_ASSERT(filler == 0);
    return bytes + second;
}

} // namespace

void TestMatrixStore::pairListEdges_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<Cells>("cells");

    QTest::newRow("ids that differ only in the middle")
        << QByteArray("0;A;101;0;B;111;0;5\r\n0;C;1x1;0;A;101;0;6\r\n") << QStringList{"101", "111", "1x1"}
        << Cells{{0, 1, "5"}, {2, 0, "6"}, {1, 0, ""}};
    const QByteArray longName(1100 * 1024, 'n');
    QTest::newRow("a line over 1 MiB after the first")
        << QByteArray("0;A;1;0;B;2;0;5\r\n0;" + longName + ";3;0;A;1;0;8\r\n0;B;2;0;C;9;0;4\r\n")
        << QStringList{"1", "2", "3", "9"} << Cells{{0, 1, "5"}, {2, 0, "8"}, {1, 3, "4"}};
    // The empty line at each place of a 64-byte block, with more than a block of lines after it.
    const QByteArray after = QByteArray("not a record\r\n").repeated(20);
    for (const int shift : {0, 1, 2, 30, 31, 62, 63})
        QTest::addRow("an empty CR LF line ends the list (shifted by %d)", shift)
            << QByteArray("0;A;1;0;B;2;0;5\r\n" + QByteArray(shift, 'x') + ";B;2;0;A;1;0;6\r\n\r\n" + after)
            << QStringList{"1", "2"} << Cells{{0, 1, "5"}, {1, 0, "6"}};
    QTest::newRow("an empty CR LF line after many lines ends the list")
        << manyPairs(300, "\r\n" + after) << QStringList() << Cells{{3, 0, "3"}, {0, 0, "0"}};
    for (const int gap : {0xFFFD, 0xFFFE, 0xFFFF, 0x10000})
        QTest::addRow("cells %#x bytes apart in one row", gap)
            << cellsApart(gap) << QStringList{"1", "2", "3"} << Cells{{0, 1, "5"}, {0, 2, "7"}, {2, 1, "9"}};
    // A cell is read 256 bytes at a time: carriage returns that end one read may be inner ones or the
    // cell's end.
    const QByteArray ds(254, 'd');
    QTest::newRow("a distance over two reads, carriage returns inside at the first one's end")
        << QByteArray("0;A;1;0;B;2;0;" + ds + "\r\reeee\r\n0;B;2;0;A;1;0;6") << QStringList{"1", "2"}
        << Cells{{0, 1, QString(ds + "eeee")}, {1, 0, "6"}};
    QTest::newRow("a distance over two reads, carriage returns at its end")
        << QByteArray("0;A;1;0;B;2;0;" + ds + "\r\r\r\n0;B;2;0;A;1;0;6\r\n") << QStringList{"1", "2"}
        << Cells{{0, 1, QString(ds)}, {1, 0, "6"}};
}

void TestMatrixStore::pairListEdges()
{
    // Pair lists whose reading once went wrong at an edge of the reader's own structures: every row
    // is read whole, and the converted file written from it reads back the same.
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, keys);
    QFETCH(Cells, cells);
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), bytes);
    MatrixStore store;
    QCOMPARE(loadStore(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")),
             QString());
    if (!keys.isEmpty()) QCOMPARE(store.Keys, keys);
    for (const auto& [a, b, text] : cells)
        QCOMPARE(store.Dists.cell(a, b), text);
    MatrixStore again;
    QCOMPARE(loadStore(again, dir.filePath("FormatedVardel.csv"), true), QString());
    QCOMPARE(again.Keys, store.Keys);
    for (const auto& [a, b, text] : cells)
        QCOMPARE(again.Dists.cell(a, b), text);
}

void TestMatrixStore::convertedEdges_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Cells>("cells");
    // Over four of the reader's chunks (1 MiB each), so that a large file's two halves are read
    // apart too.
    const QByteArray crs(4 * (1 << 20) + 100, '\r');
    QTest::newRow("the empty line is carriage returns over whole read chunks")
        << QByteArray("1;A\r\n2;B\r\n" + crs + "\n10;11\r\n20;21\r\n")
        << Cells{{0, 0, "10"}, {0, 1, "11"}, {1, 0, "20"}, {1, 1, "21"}};
    QTest::newRow("a matrix line of carriage returns over whole read chunks is empty and ends it")
        << QByteArray("1;A\r\n2;B\r\n3;C\r\n\r\n10;11;12\r\n" + crs + "\n20;21;22\r\n")
        << Cells{{0, 0, "10"}, {0, 2, "12"}, {1, 0, ""}, {2, 0, ""}, {2, 2, ""}};
    QTest::newRow("carriage returns over whole chunks end a matrix line")
        << QByteArray("1;A\r\n2;B\r\n\r\n10;11" + crs + "\n20;21\r\n")
        << Cells{{0, 1, "11"}, {1, 0, "20"}, {1, 1, "21"}};
    // A cell is found by reading its line 16 KiB at a time, its separators counted 16 bytes at a time.
    const QByteArray xs(16384, 'x'), ys(20000, 'y');
    QTest::newRow("cells across the reads of a long matrix line")
        << QByteArray("1;A\r\n2;B\r\n\r\n" + xs + ";" + ys + "\r\n;" + xs + "\r\n")
        << Cells{{0, 0, QString(xs)}, {0, 1, QString(ys)}, {1, 0, ""}, {1, 1, QString(xs)}};
    QTest::newRow("a separator last in a read")
        << QByteArray("1;A\r\n2;B\r\n\r\n" + xs.left(16383) + ";" + ys + "\r\n20;21\r\n")
        << Cells{{0, 0, QString(xs.left(16383))}, {0, 1, QString(ys)}, {1, 1, "21"}};
    // Lines of many cells of one to seven characters, some empty, and cells past a line's end.
    const int n = 300;
    QByteArray many;
    for (int a = 0; a < n; ++a)
        many += QByteArray::number(a + 1) + ";N\r\n";
    many += "\r\n";
    Cells all;
    for (int a = 0; a < n; ++a) {
        const int width = a == 7 ? n / 2 : n; // a shorter line: its last cells were never set
        for (int b = 0; b < width; ++b) {
            const QByteArray text =
                (a * 31 + b * 17) % 11 == 0 ? QByteArray() : QByteArray::number((a * 7919 + b) % 9999999);
            many += (b ? ";" : "") + text;
            all.append({a, b, QString(text)});
        }
        for (int b = width; b < n; ++b)
            all.append({a, b, QString()});
        many += "\r\n";
    }
    QTest::newRow("every cell of long lines") << many << all;
}

void TestMatrixStore::convertedEdges()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Cells, cells);
    QTemporaryDir dir;
    writeFile(dir.filePath("FormatedVardel.csv"), bytes);
    MatrixStore store;
    QCOMPARE(loadStore(store, dir.filePath("FormatedVardel.csv"), true), QString());
    QCOMPARE(store.Keys.mid(0, 2), (QStringList{"1", "2"}));
    for (const auto& [a, b, text] : cells)
        QCOMPARE(store.Dists.cell(a, b), text);
}

void TestMatrixStore::earlyErrorInLargePairList()
{
    // A record without its fields near the start of a list far larger than the reader holds at
    // once: the load stops with the error, and nothing waits for ever on the rest.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), "0;A;1;0;B;2;0;5\r\nno fields\r\n" + manyPairs(600000));
    MatrixStore store;
    QCOMPARE(loadStore(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")),
             QString("List index out of bounds (2)"));
    QCOMPARE(store.Keys, (QStringList{"1", "2"}));
    QVERIFY(!QFile::exists(dir.filePath("FormatedVardel.csv")));
}

void TestMatrixStore::lateErrorInLargePairList()
{
    // The same record near the end of a large list, where the second thread finds it: the load
    // fails, and no converted file (a short one) takes the list's place.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), manyPairs(400000, "no fields\r\n0;A;1;0;B;2;0;5\r\n"));
    MatrixStore store;
    QCOMPARE(loadStore(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")),
             QString("List index out of bounds (2)"));
    QCOMPARE(store.Keys.size(), qsizetype(500));
    QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
}

void TestMatrixStore::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("formatted");
    QTest::newRow("a folder as the pair list") << "folder" << false;
    QTest::newRow("a folder as the converted file") << "folder" << true;
#ifndef _WIN32 // Windows has no named pipes in a folder
    QTest::newRow("a named pipe as the pair list") << "pipe" << false;
    QTest::newRow("a named pipe as the converted file") << "pipe" << true;
#endif
}

void TestMatrixStore::notARegularFile()
{
    // What stands in the data file's place is no file to read: access is denied, at once (a pipe
    // nobody writes to must not hold the load).
    QFETCH(QString, kind);
    QFETCH(bool, formatted);
    QTemporaryDir dir;
    const QString path = dir.filePath("data.csv");
    if (kind == "folder") QVERIFY(QDir(dir.path()).mkdir("data.csv"));
#ifndef _WIN32
    if (kind == "pipe") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    MatrixStore store;
    QCOMPARE(loadStore(store, path, formatted, formatted ? QString() : dir.filePath("out.csv")),
             QString("File access denied"));
    QVERIFY(store.Keys.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("out.csv")));
}

#ifndef _WIN32
namespace {

// write(2) as the system may answer it: interrupted before anything is written, or taking nothing.
class PiecewiseWrites : public platform::SystemCalls
{
public:
    explicit PiecewiseWrites(QString how) : m_how(std::move(how)) {}
    ssize_t writeSome(int fd, const char* data, size_t length) override
    {
        ++m_calls;
        if (m_how == "interrupted" && m_calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        if (m_how == "nothing taken") return 0;
        if (m_how == "a byte at a time") length = std::min<size_t>(length, 1);
        return SystemCalls::writeSome(fd, data, length);
    }

private:
    QString m_how;
    int m_calls = 0;
};

} // namespace

void TestMatrixStore::writesTheSystemTakesPiecewise_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    QTest::newRow("every other write interrupted") << "interrupted" << QString();
    QTest::newRow("a byte at a time") << "a byte at a time" << QString();
    QTest::newRow("nothing taken, no reason given") << "nothing taken" << QString("Disk full");
}

void TestMatrixStore::writesTheSystemTakesPiecewise()
{
    // An interrupted write is tried again, and a write that takes nothing ends the write as a full
    // disk does, instead of trying for ever.
    QFETCH(QString, how);
    QFETCH(QString, error);
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(12));
    PiecewiseWrites calls(how);
    platform::LinuxFileSystem fs(&calls);
    MatrixStore store;
    {
        platform::ScopedFileSystem use(fs);
        QCOMPARE(loadStore(store, dir.filePath("Vardel.csv"), false, dir.filePath("FormatedVardel.csv")),
                 error);
    }
    QCOMPARE(store.Keys.size(), qsizetype(12));
    if (!error.isEmpty()) {
        QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
        return;
    }
    MatrixStore again;
    QCOMPARE(loadStore(again, dir.filePath("FormatedVardel.csv"), true), QString());
    QCOMPARE(again.Dists.cell(3, 7), QString("307"));
    QCOMPARE(again.Keys, store.Keys);
}

#endif

void TestMatrixStore::secondThreadFailureReachesJoin()
{
    // What stops the second thread's share of a load is the load's failure: the caller gets it when
    // it reaches that item, after the items before it. A failure lost there would let the caller go
    // on as if that share were complete (and rename a short converted file into place).
    using store_internal::Producers;
    for (const Producers producers : {Producers::SecondThread, Producers::BothThreads}) {
        std::vector<uint64_t> seen;
        store_internal::Pipeline<uint64_t> pipeline(
            2,
            [](uint64_t& item, uint64_t index) {
                if (index == 5) throw EInOutError(QStringLiteral("I/O error 5"), 5);
                item = index;
                return true;
            },
            producers);
        QVERIFY_THROWS_EXCEPTION(EInOutError, pipeline.forEach([&](uint64_t item) {
            seen.push_back(item);
            return true;
        }));
        QCOMPARE(seen, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    }
}

void TestMatrixStore::workInProportionToTheFile_data()
{
    // Work, not only results: every line split once, and each byte copied out of the file about
    // once, however the chunks cut the lines. A reader that went back over a chunk would give the
    // same store with work that grows with the square of the file.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("formatted");
    QByteArray longLine = manyPairs(150);
    longLine += "0;" + QByteArray(700, 'x') + ";1;0;N2;2;0;7\r\n" + manyPairs(150);
    QByteArray lfOnly = manyPairs(300);
    lfOnly.replace("\r\n", "\n");
    const QByteArray crs = QByteArray(manyPairs(300)).replace("\r\n", "\r\r\n");
    QByteArray bySecond; // every pair of 60 objects, ordered by the second object: rows far apart
    for (int b = 0; b < 60; ++b)
        for (int a = 0; a < 60; ++a)
            bySecond += "0;N" + QByteArray::number(a) + ';' + QByteArray::number(a) + ";0;N" +
                        QByteArray::number(b) + ';' + QByteArray::number(b) + ";0;" +
                        QByteArray::number(100 * a + b) + "\r\n";
    const QList<std::pair<const char*, QByteArray>> pairLists{
        {"short lines", manyPairs(400)},
        {"a line longer than a chunk", longLine},
        {"LF alone", lfOnly},
        {"CR CR LF", crs},
        {"no line end last", manyPairs(300).chopped(2)},
        {"every pair of 30 objects", completePairList(30)},
        {"ordered by the second object", bySecond}};
    QByteArray convertedNoEnd = convertedFile(40);
    convertedNoEnd.chop(2);
    const QList<std::pair<const char*, QByteArray>> converted{{"lines of 40 cells", convertedFile(40)},
                                                              {"no line end last", convertedNoEnd}};
    for (const auto& [name, bytes] : pairLists)
        QTest::addRow("pair list: %s", name) << bytes << false;
    for (const auto& [name, bytes] : converted)
        QTest::addRow("converted: %s", name) << bytes << true;
}

void TestMatrixStore::workInProportionToTheFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, formatted);
    const QString in = QStringLiteral("/data/in.csv");
    const QString out = QStringLiteral("/data/out.csv");
    const uint64_t size = uint64_t(bytes.size());
    for (const bool twoThreads : {false, true}) {
        for (const size_t chunk : {64, 100, 1000}) {
            qInfo("%s, chunks of %zu bytes", twoThreads ? "two threads" : "one thread", chunk);
            StoreTuning tuning;
            tuning.twoThreadsFrom = twoThreads ? 0 : SIZE_MAX;
            tuning.readChunk = chunk;
            tuning.writeBlock = 64;
            CountingFileSystem files;
            files.files[in] = bytes;
            platform::ScopedFileSystem installed(files);
            if (!formatted) {
                // Exactly one record a line, in the order of the lines.
                DistanceSink sink;
                const auto view = files.openForReading(in);
                withinDeadline("the records", 20,
                               [&] { store_internal::forEachRecord(*view, 0, sink, tuning, nullptr); });
                QCOMPARE(sink.distances, distanceOffsets(bytes));
                QVERIFY2(files.copied <= 2 * size + chunk, qPrintable(QString::number(files.copied)));
                files.copied = 0;
            }
            MatrixStore store;
            QCOMPARE(load(store, in, formatted, QString(), tuning), QString());
            QVERIFY2(files.copied <= 2 * size + chunk, qPrintable(QString::number(files.copied)));
            // The writer copies each row's stretch of the file once (a little past its last cell, whose
            // end it must find), and writes the file once.
            files.copied = 0;
            store.writeConverted(out, {}, tuning);
            QVERIFY2(files.copied <= 2 * size + 256 * uint64_t(store.count()),
                     qPrintable(QString::number(files.copied)));
            QCOMPARE(files.written.load(), uint64_t(files.files.value(out).size()));
        }
    }
}

QTEST_GUILESS_MAIN(TestMatrixStore)
#include "tst_matrixstore.moc"
