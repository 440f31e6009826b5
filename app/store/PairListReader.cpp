#include "store/PairListReader.h"

#include "Exceptions.h"
#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "store/PairCells.h"
#include "store/PairListRecords.h"

#include <QHash>

#include <cerrno>
#include <string>
#include <string_view>

namespace store_internal {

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

    void run(const LoadProgress& progress, const StoreTuning& tuning)
    {
        ProgressMeter meter(progress, m_file->size());
        m_meter = &meter;
        forEachRecord(*m_file, m_sep, *this, tuning);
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
        const int a = indexOf(r.idNumber[0], r.id[0]);
        const int b = indexOf(r.idNumber[1], r.id[1]);
        m_nameRefs[size_t(a)] = ref(r.nameBegin[0], r.nameEnd[0]);
        m_nameRefs[size_t(b)] = ref(r.nameBegin[1], r.nameEnd[1]);
        if (r.count < 8) throwListIndex(7);
        if (r.distanceHoldsCR) m_innerCR = true;
        m_rows[size_t(a)].set(uint32_t(b), r.distance, m_rows.size());
    }

    static Ref ref(uint64_t begin, uint64_t end)
    {
        if (end - begin > UINT32_MAX) platform::throwOsError(EFBIG);
        return {begin, uint32_t(end - begin)};
    }

    // The index of the ID the splitter numbered number, entering it when new.
    int indexOf(uint32_t number, std::string_view raw)
    {
        if (number < m_byNumber.size()) return m_byNumber[number];
        const int index = lookUp(raw);
        m_byNumber.push_back(index);
        return index;
    }

    // The index of an ID, entering it when no entry equals it without regard to case.
    int lookUp(std::string_view raw)
    {
        std::string cleaned;
        if (raw.find('\r') != std::string_view::npos) {
            appendWithoutCR(cleaned, raw.data(), raw.size());
            raw = cleaned;
        }
        const QString text = platform::fromAnsi(QByteArrayView(raw.data(), qsizetype(raw.size())));
        const QString folded = text.toCaseFolded();
        auto it = m_byFolded.constFind(folded);
        if (it != m_byFolded.constEnd()) return it.value();
        const int index = int(m_store.Keys.size());
        m_store.Keys.append(text);
        m_byFolded.insert(folded, index);
        m_nameRefs.push_back(Ref{});
        m_rows.emplace_back();
        return index;
    }

    std::shared_ptr<const platform::FileView> m_file;
    FieldSeparator m_sep;
    MatrixStore& m_store;
    // Per object, in the order of Keys: where its latest name stands, and its row of cells.
    std::vector<Ref> m_nameRefs;
    std::vector<DistTable::PairRow> m_rows;
    bool m_innerCR = false;
    std::vector<int> m_byNumber; // the index of each ID the splitter numbered
    QHash<QString, int> m_byFolded;
    ProgressMeter* m_meter = nullptr;
};

} // namespace

void readPairList(const std::shared_ptr<const platform::FileView>& file, FieldSeparator sep,
                  MatrixStore& store, const LoadProgress& progress, const StoreTuning& tuning)
{
    PairListReader reader(file, sep, store);
    try {
        reader.run(progress, tuning);
    } catch (...) {
        reader.finish();
        throw;
    }
    reader.finish();
}

} // namespace store_internal
