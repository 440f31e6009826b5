#include "store/PairListReader.h"

#include "Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "store/PairCells.h"
#include "store/PairListRecords.h"
#include "store/TextEncoding.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

namespace store_internal {

namespace {

[[noreturn]] void throwListIndex(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// What a reading takes the file's text for: known (a byte-order mark, or an earlier reading) or to
// be checked as it is read.
enum class Encoding
{
    Check,
    Utf8,
    Windows1251
};

class PairListReader : private RecordSink
{
public:
    PairListReader(const std::shared_ptr<const platform::FileView>& file, uint64_t start, StoreContents& read,
                   Encoding encoding, const StoreTuning& tuning)
        : m_file(file), m_start(start), m_read(read), m_encoding(encoding), m_tuning(tuning),
          m_check(*file, tuning.readChunk)
    {
    }

    void run(const LoadProgress& progress)
    {
        ProgressMeter meter(progress, m_file->size());
        m_meter = &meter;
        forEachRecord(*m_file, m_start, *this, m_tuning, m_encoding == Encoding::Check ? &m_check : nullptr);
        m_meter = nullptr;
    }

    // Settles the encoding, reading the rest of the file for it when checkRest, and completes what was
    // read (names and table); runs after a failure as well, so what was read before it is kept.
    // Returns the encoding to read the file again with when IDs were taken in the other one (what was
    // read is then left incomplete), else Encoding::Check. Throws EInOutError when a read of the rest
    // is refused, after what was read is complete.
    Encoding finish(bool checkRest)
    {
        std::exception_ptr refused;
        if (m_encoding == Encoding::Check && checkRest) {
            try {
                m_check.finish();
            } catch (...) {
                refused = std::current_exception();
            }
        }
        const bool utf8 = m_encoding == Encoding::Check ? m_check.utf8() : m_encoding == Encoding::Utf8;
        if (m_idsTaken[utf8 ? 0 : 1]) return utf8 ? Encoding::Utf8 : Encoding::Windows1251;
        const char* data = m_file->data();
        m_read.names.reserve(qsizetype(m_nameRefs.size()));
        for (const Ref& r : m_nameRefs)
            m_read.names.append(decodeDroppingCR(QByteArrayView(data + r.offset, qsizetype(r.length)), utf8));
        for (PairCells& row : m_rows)
            row.finish();
        m_read.table = DistTable::fromPairList(m_file, std::move(m_rows), m_innerCR, utf8);
        m_read.utf8 = utf8;
        if (refused) std::rethrow_exception(refused);
        return Encoding::Check;
    }

private:
    struct Ref
    {
        uint64_t offset = 0;
        uint32_t length = 0;
    };

    void reached(uint64_t next) override { m_meter->at(next); }
    void notUtf8() override { m_notUtf8 = true; }

    void record(const PairRecord& r) override
    {
        // Fields are taken in the order 2, 5, 1, 4, 7: a short record enters what it has first.
        if (r.count < 3) throwListIndex(2);
        if (r.count < 6) throwListIndex(5);
        const int a = indexOf(r.idNumber[0]);
        const int b = indexOf(r.idNumber[1]);
        m_nameRefs[size_t(a)] = ref(r.nameBegin(0), r.nameEnd(0));
        m_nameRefs[size_t(b)] = ref(r.nameBegin(1), r.nameEnd(1));
        if (r.count < 8) throwListIndex(7);
        if (r.distanceHoldsCR) m_innerCR = true;
        m_rows[size_t(a)].set(uint32_t(b), r.distance(), m_rows.size());
    }

    static Ref ref(uint64_t begin, uint64_t end)
    {
        if (end - begin > UINT32_MAX) platform::throwOsError(EFBIG);
        return {begin, uint32_t(end - begin)};
    }

    void newIds(uint32_t first, const std::vector<std::string>& bytes) override
    {
        m_firstNew = first;
        m_newIds = &bytes;
    }

    // The index of the ID the splitter numbered number, entering it when new.
    int indexOf(uint32_t number)
    {
        if (number < m_byNumber.size()) return m_byNumber[number];
        const int index = lookUp((*m_newIds)[number - m_firstNew]);
        m_byNumber.push_back(index);
        return index;
    }

    // The index of an ID, entering it when no entry equals it without regard to case.
    int lookUp(std::string_view raw)
    {
        const QString text = decodeId(QByteArrayView(raw.data(), qsizetype(raw.size())));
        const QString folded = text.toCaseFolded();
        auto it = m_byFolded.constFind(folded);
        if (it != m_byFolded.constEnd()) return it.value();
        const int index = int(m_read.keys.size());
        m_read.keys.append(text);
        m_byFolded.insert(folded, index);
        m_nameRefs.push_back(Ref{});
        m_rows.emplace_back();
        return index;
    }

    // An ID's text. While the file's encoding is being checked, an ID that is not plain ASCII is taken
    // as UTF-8 when it is valid UTF-8 and no byte has shown the file is not; finish() then tells
    // whether that was right.
    QString decodeId(QByteArrayView bytes)
    {
        bool utf8 = m_encoding == Encoding::Utf8;
        if (m_encoding == Encoding::Check &&
            std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; })) {
            utf8 = !m_notUtf8 && bytes.isValidUtf8();
            m_idsTaken[utf8 ? 1 : 0] = true;
        }
        return decodeDroppingCR(bytes, utf8);
    }

    std::shared_ptr<const platform::FileView> m_file;
    uint64_t m_start;
    StoreContents& m_read;
    Encoding m_encoding;
    const StoreTuning& m_tuning;
    Utf8Check m_check; // fed by the thread that splits the lines while run() runs
    bool m_notUtf8 = false;
    // IDs beyond ASCII taken as Windows-1251 ([0]) and as UTF-8 ([1]).
    bool m_idsTaken[2] = {false, false};
    // Per object, in the order of Keys: where its latest name stands, and its row of cells.
    std::vector<Ref> m_nameRefs;
    std::vector<PairCells> m_rows;
    bool m_innerCR = false;
    std::vector<int> m_byNumber; // the index of each ID the splitter numbered
    // The bytes of the IDs numbered from m_firstNew on, as newIds told them.
    uint32_t m_firstNew = 0;
    const std::vector<std::string>* m_newIds = nullptr;
    QHash<QString, int> m_byFolded;
    ProgressMeter* m_meter = nullptr;
};

} // namespace

void readPairList(const std::shared_ptr<const platform::FileView>& file, StoreContents& read,
                  const LoadProgress& progress, const StoreTuning& tuning)
{
    const bool bom = startsWithBom(*file);
    Encoding encoding = bom ? Encoding::Utf8 : Encoding::Check;
    for (;;) {
        PairListReader reader(file, bom ? kUtf8BomLength : 0, read, encoding, tuning);
        std::exception_ptr failure;
        bool cancelled = false;
        try {
            reader.run(progress);
        } catch (const LoadCancelled&) {
            failure = std::current_exception();
            cancelled = true; // the rest of the file is not read for a load the user stopped
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            encoding = reader.finish(!cancelled);
        } catch (...) {
            if (!failure) throw;
        }
        if (encoding == Encoding::Check) {
            if (failure) std::rethrow_exception(failure);
            return;
        }
        // Rare: a file whose IDs were taken in the other encoding than the whole file shows (a
        // Windows-1251 ID that happens to be valid UTF-8) is read again, knowing.
        read = StoreContents();
    }
}

} // namespace store_internal
