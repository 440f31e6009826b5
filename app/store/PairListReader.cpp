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
        : m_file(file), m_sep(sep), m_store(store)
    {
    }

    void run(const LoadProgress& progress)
    {
        ProgressMeter meter(progress, m_file->size());
        m_meter = &meter;
        forEachRecord(*m_file, m_sep, *this);
        m_meter = nullptr;
    }

    // Hands what was read to the store; runs after a failure as well, so the store keeps what was
    // read before it.
    void finish()
    {
        const char* data = m_file->data();
        m_store.Objects.reserve(qsizetype(m_nameRefs.size()));
        for (const Ref& r : m_nameRefs)
            m_store.Objects.append(
                platform::fromAnsiDroppingCR(QByteArrayView(data + r.offset, qsizetype(r.length))));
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

    void reached(uint64_t next) override { m_meter->at(next); }

    void record(const PairRecord& r) override
    {
        // Fields are taken in the order 2, 5, 1, 4, 7: a short record enters what it has first.
        if (r.count < 3) throwListIndex(2);
        if (r.count < 6) throwListIndex(5);
        const int a = lookUpNear(m_lastA, r.id[0]);
        const int b = lookUpNear(m_lastB, r.id[1]);
        m_nameRefs[size_t(a)] = ref(r.nameBegin[0], r.nameEnd[0]);
        m_nameRefs[size_t(b)] = ref(r.nameBegin[1], r.nameEnd[1]);
        if (r.count < 8) throwListIndex(7);
        if (r.distanceHoldsCR) m_innerCR = true;
        m_rows[size_t(a)].set(uint32_t(b), r.distance, m_keyBytes.size());
    }

    static Ref ref(uint64_t begin, uint64_t end)
    {
        if (end - begin > UINT32_MAX) platform::throwOsError(EFBIG);
        return {begin, uint32_t(end - begin)};
    }

    // Pair lists list their pairs in order, so an ID is most often the one before it on the same
    // side, or the next one. Bytes equal to those an ID was entered with give that ID's index (its
    // text is the same, and no earlier entry matched it); anything else is looked up.
    int lookUpNear(int& last, std::string_view raw)
    {
        const int n = int(m_keyBytes.size());
        for (int candidate : {last, last + 1, 0}) {
            if (candidate < 0 || candidate >= n) continue;
            if (m_keyBytes[size_t(candidate)] == raw) {
                last = candidate;
                return candidate;
            }
        }
        last = lookUp(raw);
        return last;
    }

    // The index of an ID, entering it when no entry equals it without regard to case. The same bytes
    // always give the same index (entries are only appended), so a map of raw bytes answers repeated
    // IDs without decoding them.
    int lookUp(std::string_view raw)
    {
        if (raw.size() > UINT32_MAX) platform::throwOsError(EFBIG);
        std::string cleaned;
        std::string_view bytes = raw;
        if (raw.find('\r') != std::string_view::npos) {
            appendWithoutCR(cleaned, raw.data(), raw.size());
            bytes = cleaned;
        }
        auto hit = m_byBytes.find(bytes);
        if (hit != m_byBytes.end()) return hit->second;
        // The record's bytes are gone after it: the map and the near look-up keep copies.
        const std::string_view kept = m_ownedBytes.emplace_back(bytes);
        const QString text = platform::fromAnsi(QByteArrayView(kept.data(), qsizetype(kept.size())));
        const QString folded = text.toCaseFolded();
        int index;
        auto it = m_byFolded.constFind(folded);
        if (it != m_byFolded.constEnd()) {
            index = it.value();
        } else {
            index = int(m_store.Keys.size());
            m_store.Keys.append(text);
            m_byFolded.insert(folded, index);
            m_keyBytes.push_back(kept.size() == raw.size() ? kept : m_ownedBytes.emplace_back(raw));
            m_nameRefs.push_back(Ref{});
            m_rows.emplace_back();
        }
        m_byBytes.emplace(kept, index);
        return index;
    }

    std::shared_ptr<const platform::FileView> m_file;
    FieldSeparator m_sep;
    MatrixStore& m_store;
    // Per object, in the order of Keys: the bytes its ID was first seen with, where its latest name
    // stands, and its row of cells.
    std::vector<std::string_view> m_keyBytes;
    std::vector<Ref> m_nameRefs;
    std::vector<DistTable::PairRow> m_rows;
    bool m_innerCR = false;
    std::unordered_map<std::string_view, int> m_byBytes;
    QHash<QString, int> m_byFolded;
    std::deque<std::string> m_ownedBytes; // what the views above point into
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
