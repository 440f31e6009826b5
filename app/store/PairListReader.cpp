#include "store/PairListReader.h"

#include "Exceptions.h"
#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "store/PairListRecords.h"

#include <QHash>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

[[noreturn]] void throwListIndex(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

class PairListReader : private RecordSink
{
public:
    PairListReader(const std::shared_ptr<const platform::FileView>& file, FieldSeparator sep,
                   MatrixStore& store)
        : m_file(file), m_data(file->data()), m_sep(sep), m_store(store)
    {
    }

    void run(const LoadProgress& progress)
    {
        m_file->willReadAll(); // every byte is split into fields
        ProgressMeter meter(progress, m_file->size());
        m_meter = &meter;
        forEachRecord(m_data, m_data + m_file->size(), m_sep, *this);
        m_meter = nullptr;
    }

    // Hands what was read to the store; runs after a failure as well, so the store keeps what was
    // read before it.
    void finish()
    {
        m_store.Objects.reserve(qsizetype(m_nameRefs.size()));
        for (const Ref& r : m_nameRefs)
            m_store.Objects.append(
                platform::fromAnsiDroppingCR(QByteArrayView(m_data + r.offset, qsizetype(r.length))));
        for (DistTable::PairRow& row : m_rows)
            row.finish();
        m_store.Dists = DistTable::fromPairList(m_file, m_sep, std::move(m_rows), m_innerCR);
    }

private:
    struct Ref
    {
        uint64_t offset = 0;
        uint32_t length = 0;
    };

    void reached(const char* next) override { m_meter->at(uint64_t(next - m_data)); }

    void record(const Fields& f) override
    {
        // Fields are taken in the order 2, 5, 1, 4, 7: a short record enters what it has first.
        if (f.count < 3) throwListIndex(2);
        if (f.count < 6) throwListIndex(5);
        const int a = lookUpNear(m_lastA, f.begin[2], f.end[2]);
        const int b = lookUpNear(m_lastB, f.begin[5], f.end[5]);
        m_nameRefs[size_t(a)] = ref(f.begin[1], f.end[1]);
        m_nameRefs[size_t(b)] = ref(f.begin[4], f.end[4]);
        if (f.count < 8) throwListIndex(7);
        if (f.mayHoldCR && std::memchr(f.begin[7], '\r', size_t(f.end[7] - f.begin[7]))) m_innerCR = true;
        m_rows[size_t(a)].set(uint32_t(b), uint64_t(f.begin[7] - m_data), m_keyRefs.size());
    }

    Ref ref(const char* begin, const char* end) const
    {
        const size_t length = size_t(end - begin);
        if (length > UINT32_MAX) platform::throwOsError(EFBIG);
        return {uint64_t(begin - m_data), uint32_t(length)};
    }

    // Pair lists list their pairs in order, so an ID is most often the one before it on the same
    // side, or the next one. Bytes equal to those an ID was entered with give that ID's index (its
    // text is the same, and no earlier entry matched it); anything else is looked up.
    int lookUpNear(int& last, const char* begin, const char* end)
    {
        const size_t length = size_t(end - begin);
        const int n = int(m_keyRefs.size());
        for (int candidate : {last, last + 1, 0}) {
            if (candidate < 0 || candidate >= n) continue;
            const Ref& r = m_keyRefs[size_t(candidate)];
            if (r.length == length && std::memcmp(m_data + r.offset, begin, length) == 0) {
                last = candidate;
                return candidate;
            }
        }
        last = lookUp(begin, end);
        return last;
    }

    // The index of an ID, entering it when no entry equals it without regard to case. The same bytes
    // always give the same index (entries are only appended), so a map of raw bytes answers repeated
    // IDs without decoding them.
    int lookUp(const char* begin, const char* end)
    {
        std::string_view raw(begin, size_t(end - begin));
        if (raw.find('\r') != std::string_view::npos) {
            std::string cleaned;
            appendWithoutCR(cleaned, begin, raw.size());
            raw = m_ownedKeys.emplace_back(std::move(cleaned));
        }
        auto hit = m_byBytes.find(raw);
        if (hit != m_byBytes.end()) return hit->second;
        const QString text = platform::fromAnsi(QByteArrayView(raw.data(), qsizetype(raw.size())));
        const QString folded = text.toCaseFolded();
        int index;
        auto it = m_byFolded.constFind(folded);
        if (it != m_byFolded.constEnd()) {
            index = it.value();
        } else {
            index = int(m_store.Keys.size());
            m_store.Keys.append(text);
            m_byFolded.insert(folded, index);
            m_keyRefs.push_back(ref(begin, end));
            m_nameRefs.push_back(Ref{});
            m_rows.emplace_back();
        }
        m_byBytes.emplace(raw, index);
        return index;
    }

    std::shared_ptr<const platform::FileView> m_file;
    const char* m_data;
    FieldSeparator m_sep;
    MatrixStore& m_store;
    // Per object, in the order of Keys: where its ID was first seen, where its latest name stands,
    // and its row of cells.
    std::vector<Ref> m_keyRefs;
    std::vector<Ref> m_nameRefs;
    std::vector<DistTable::PairRow> m_rows;
    bool m_innerCR = false;
    std::unordered_map<std::string_view, int> m_byBytes;
    QHash<QString, int> m_byFolded;
    std::deque<std::string> m_ownedKeys;
    int m_lastA = -1;
    int m_lastB = -1;
    ProgressMeter* m_meter = nullptr;
};

} // namespace

void readPairList(const std::shared_ptr<const platform::FileView>& file, FieldSeparator sep,
                  MatrixStore& store, const LoadProgress& progress)
{
    PairListReader reader(file, sep, store);
    try {
        reader.run(progress);
    } catch (...) {
        reader.finish();
        throw;
    }
    reader.finish();
}
