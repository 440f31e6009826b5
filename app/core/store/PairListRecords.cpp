#include "store/PairListRecords.h"

#include "platform/FileSystem.h"
#include "store/LineBlocks.h"
#include "store/Pipeline.h"
#include "store/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace store_internal {

namespace {

// Whether a and b hold the same bytes. IDs are most often a few bytes long, and are compared twice a
// line: a library call each time would cost more than the comparison.
inline bool sameBytes(std::string_view a, std::string_view b)
{
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    auto load4 = [](const char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    auto load8 = [](const char* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
    if (n <= 8) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
    if (n <= 16) return load8(x) == load8(y) && load8(x + n - 8) == load8(y + n - 8);
    return std::memcmp(x, y, n) == 0;
}

// Numbers IDs by their bytes, on the thread that splits the lines. The bytes of each new ID also go
// to fresh, the batch being filled, which is how they reach the caller.
class IdNumbers
{
public:
    std::vector<std::string>* fresh = nullptr;

    uint32_t count() const { return uint32_t(m_bytes.size()); }
    uint32_t numberA(std::string_view raw) { return number(m_nearA, raw); }
    uint32_t numberB(std::string_view raw) { return number(m_nearB, raw); }

private:
    // The number last given on one side of the records, and whether it followed the one before.
    struct Near
    {
        uint32_t last = UINT32_MAX;
        uint32_t step = 0;
    };

    // Pair lists list their pairs in order, so an ID is most often the one before it on the same
    // side, or the next one; which of the two came last time is tried first.
    uint32_t number(Near& near, std::string_view raw)
    {
        for (const uint32_t candidate : {near.last + near.step, near.last + 1 - near.step}) {
            if (candidate >= m_bytes.size() || !sameBytes(m_bytes[candidate], raw)) continue;
            near.step = candidate - near.last;
            near.last = candidate;
            return candidate;
        }
        return lookUp(near, raw);
    }

    [[gnu::noinline]] uint32_t lookUp(Near& near, std::string_view raw)
    {
        auto hit = m_byBytes.find(raw);
        if (hit == m_byBytes.end()) {
            const std::string_view kept = m_owned.emplace_back(raw);
            m_bytes.push_back(kept);
            hit = m_byBytes.emplace(kept, uint32_t(m_bytes.size() - 1)).first;
            fresh->emplace_back(raw);
        }
        near.last = hit->second;
        return near.last;
    }

    std::vector<std::string_view> m_bytes; // by number
    std::unordered_map<std::string_view, uint32_t> m_byBytes;
    std::deque<std::string> m_owned; // what the views above point into
    Near m_nearA, m_nearB;
};

// base: the bytes f points into, which stand at offset baseOffset of the file. The IDs are given
// as numbers only.
PairRecord pack(const Fields& f, const char* base, uint64_t baseOffset, IdNumbers& ids)
{
    auto at = [&](const char* p) { return baseOffset + uint64_t(p - base); };
    auto bytes = [&](int i) { return std::string_view(f.begin[i], size_t(f.end[i] - f.begin[i])); };
    PairRecord r{};
    r.count = uint8_t(f.count);
    if (f.count > 1) r.nameBegin[0] = at(f.begin[1]), r.nameEnd[0] = at(f.end[1]);
    if (f.count > 2) r.idNumber[0] = ids.numberA(bytes(2));
    if (f.count > 4) r.nameBegin[1] = at(f.begin[4]), r.nameEnd[1] = at(f.end[4]);
    if (f.count > 5) r.idNumber[1] = ids.numberB(bytes(5));
    if (f.count > 7) r.distance = at(f.begin[7]);
    r.distanceHoldsCR = f.count > 7 && f.mayHoldCR && bytes(7).find('\r') != std::string_view::npos;
    return r;
}

// A line's record as a batch keeps it: where the line stands from the chunk's start and its fields
// from the line's. A fraction of a PairRecord, for the records cross from one core to the other.
struct PackedRecord
{
    static constexpr uint8_t kWide = 0xFF; // count: the record is the batch's wide[line]
    uint32_t line;
    uint32_t idNumber[2];
    uint16_t at[5]; // fields 1 and 4: begin and end; field 7: begin
    uint8_t count;
    bool distanceHoldsCR;
};

// One chunk's records, handed from the splitter to the caller. They refer to no bytes of the chunk,
// so the splitter reads the next chunk into the same memory, which stays in its core's cache.
struct Batch
{
    // Enough to keep both threads busy between hand-overs; a cap, so that a chunk of very short
    // lines cannot make a batch large.
    static constexpr size_t kMaxRecords = 16384;
    uint64_t from = 0; // where the chunk stands in the file
    std::vector<PackedRecord> records;
    std::vector<PairRecord> wide;   // lines longer than a PackedRecord can describe
    uint32_t firstFresh = 0;        // the number of the first ID met first in this batch
    std::vector<std::string> fresh; // the bytes of the IDs met first in this batch
    uint64_t after = 0;             // where the line after the last record begins
    bool ended = false;             // the list ends after these records
    bool notUtf8 = false;           // the bytes split so far show the file is not UTF-8

    // Adds the line f, which lies in chunk (at from).
    void add(const Fields& f, const char* chunk, IdNumbers& ids)
    {
        const char* line = f.begin[0];
        if (f.end[f.count - 1] - line > UINT16_MAX) {
            addWide(pack(f, chunk, from, ids));
            return;
        }
        auto bytes = [&](int i) { return std::string_view(f.begin[i], size_t(f.end[i] - f.begin[i])); };
        // Written in place: a record built aside and copied in costs a stall on every line.
        PackedRecord& p = records.emplace_back();
        p.line = uint32_t(line - chunk);
        p.count = uint8_t(f.count);
        if (f.count > 1) p.at[0] = uint16_t(f.begin[1] - line), p.at[1] = uint16_t(f.end[1] - line);
        if (f.count > 2) p.idNumber[0] = ids.numberA(bytes(2));
        if (f.count > 4) p.at[2] = uint16_t(f.begin[4] - line), p.at[3] = uint16_t(f.end[4] - line);
        if (f.count > 5) p.idNumber[1] = ids.numberB(bytes(5));
        if (f.count > 7) {
            p.at[4] = uint16_t(f.begin[7] - line);
            p.distanceHoldsCR = f.mayHoldCR && bytes(7).find('\r') != std::string_view::npos;
        }
    }
    void addWide(const PairRecord& r)
    {
        wide.push_back(r);
        records.push_back({uint32_t(wide.size() - 1), {}, {}, PackedRecord::kWide, false});
    }
    PairRecord record(const PackedRecord& p) const
    {
        PairRecord r;
        if (p.count == PackedRecord::kWide) {
            r = wide[p.line];
        } else {
            const uint64_t line = from + p.line;
            r.count = p.count;
            r.distanceHoldsCR = p.distanceHoldsCR;
            r.idNumber[0] = p.idNumber[0];
            r.idNumber[1] = p.idNumber[1];
            r.nameBegin[0] = line + p.at[0];
            r.nameEnd[0] = line + p.at[1];
            r.nameBegin[1] = line + p.at[2];
            r.nameEnd[1] = line + p.at[3];
            r.distance = line + p.at[4];
        }
        for (int k = 0; k < 2; ++k)
            r.id[k] = r.idNumber[k] >= firstFresh && r.idNumber[k] - firstFresh < fresh.size()
                          ? std::string_view(fresh[r.idNumber[k] - firstFresh])
                          : std::string_view();
        return r;
    }
};

#if defined(__SSE2__)
template <typename Line>
[[gnu::target("avx2")]] const char* splitLinesAvx2(const char* p, const char* end, char separator, Line& line)
{
    return splitLinesBlocks(Avx2Block(separator), p, end, line);
}
#endif

// Splits the lines from p on a block at a time, as far as splitLinesBlocks goes, calling line(f) for
// each; returns where it stopped.
template <typename Line>
const char* splitLinesFast(const char* p, const char* end, FieldSeparator sep, Line& line)
{
#if defined(__SSE2__)
    if (!sep.present) return p;
    switch (simdPath()) {
    case SimdPath::Avx2:
        return splitLinesAvx2(p, end, sep.byte, line);
    case SimdPath::Sse2:
        return splitLinesBlocks(Sse2Block(sep.byte), p, end, line);
    case SimdPath::Bytes:
        break; // every line on its own
    }
    return p;
#else
    return p;
#endif
}

// Splits the line that begins at p, among the bytes [p, end), into f. False when the list has ended
// there: an empty line, or byte 26 first.
bool splitLineAt(const char* p, const char* end, FieldSeparator sep, Fields& f, LineExtent& line)
{
    line = lineAt(p, end);
    if (line.end == p) return false;
    splitFields(p, line.end, sep, f);
    return true;
}

// What splits a pair list into batches, chunk after chunk, on one thread.
struct Splitter
{
    const platform::FileView& file;
    FieldSeparator sep;
    size_t readChunk; // how many bytes a chunk holds at most
    Utf8Check* check; // fed every chunk, when given
    IdNumbers ids;
    std::vector<char> chunk; // its memory for the bytes of a chunk

    void fill(uint64_t from, Batch& b);
};

// Fills b with the records of the lines that begin at offset from and after, read from one chunk
// of the file; a line the chunk ends inside is left to the next one.
void Splitter::fill(uint64_t from, Batch& b)
{
    b.records.clear();
    b.wide.clear();
    b.fresh.clear();
    b.firstFresh = ids.count();
    ids.fresh = &b.fresh;
    b.from = from;
    b.ended = false;
    b.notUtf8 = false;
    b.after = from;
    const uint64_t size = file.size();
    if (from >= size) {
        b.ended = true;
        return;
    }
    const size_t want = size_t(std::min<uint64_t>(readChunk, size - from));
    chunk.resize(want);
    const size_t n = file.copyOut(from, chunk.data(), want);
    if (check) {
        check->feed(from, chunk.data(), n);
        b.notUtf8 = check->failed();
    }
    const bool reachesEnd = from + n >= size;
    const char* buf = chunk.data();
    const char* end = buf + n;
    const char* p = buf;
    auto take = [&](const Fields& line) {
        b.add(line, buf, ids);
        return b.records.size() < Batch::kMaxRecords;
    };
    Fields f;
    while (b.records.size() < Batch::kMaxRecords) {
        // The common lines a block at a time, then the line that stopped that (if any) on its own.
        p = splitLinesFast(p, end, sep, take);
        if (b.records.size() >= Batch::kMaxRecords) break;
        if (p >= end) {
            b.ended = reachesEnd;
            break;
        }
        // The line that stopped the block splitter, split on its own.
        LineExtent line;
        const bool split = splitLineAt(p, end, sep, f, line);
        if (line.open && !reachesEnd) { // the chunk ends inside this line
            if (p > buf) break;         // the next chunk begins with it
            // A line longer than a chunk: split where the view holds it.
            const char* data = file.data();
            if (!splitLineAt(data + from, data + size, sep, f, line)) {
                b.ended = true;
                return;
            }
            b.addWide(pack(f, data, 0, ids));
            b.after = uint64_t(line.next - data);
            b.ended = line.last;
            return;
        }
        if (!split) {
            b.ended = true;
            break;
        }
        b.add(f, buf, ids);
        p = line.next;
        if (line.last) {
            b.ended = true;
            break;
        }
    }
    b.after = from + uint64_t(p - buf);
}

// Hands b's records to sink; true when the list ends with them.
bool handOver(const Batch& b, RecordSink& sink)
{
    if (b.notUtf8) sink.notUtf8();
    for (const PackedRecord& p : b.records)
        sink.record(b.record(p));
    if (b.ended) return true;
    sink.reached(b.after);
    return false;
}

} // namespace

void forEachRecord(const platform::FileView& file, uint64_t start, FieldSeparator sep, RecordSink& sink,
                   const StoreTuning& tuning, Utf8Check* check)
{
    auto splitter = std::make_shared<Splitter>(Splitter{file, sep, tuning.readChunk, check, {}, {}});
    auto fill = [splitter, from = start](Batch& b, uint64_t) mutable {
        splitter->fill(from, b);
        from = b.after;
        return !b.ended;
    };
    if (file.size() < tuning.twoThreadsFrom) {
        Batch b;
        do
            fill(b, 0);
        while (!handOver(b, sink));
        return;
    }
    // Enough batches that neither thread waits for the other between hand-overs.
    Pipeline<Batch> batches(8, fill, Producers::SecondThread);
    batches.forEach([&](const Batch& b) { return !handOver(b, sink); });
}

} // namespace store_internal
