#include "store/PairListRecords.h"

#include "platform/FileSystem.h"
#include "platform/OsError.h"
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

// One chunk's records, handed from the splitter to the caller. They refer to no bytes of the chunk,
// so the splitter reads the next chunk into the same memory, which stays in its core's cache.
struct Batch
{
    // Enough to keep both threads busy between hand-overs; a cap, so that a chunk of very short
    // lines cannot make a batch large.
    static constexpr size_t kMaxRecords = 16384;
    std::vector<PairRecord> records;
    uint32_t firstFresh = 0;        // the number of the first ID met first in this batch
    std::vector<std::string> fresh; // the bytes of the IDs met first in this batch
    uint64_t after = 0;             // where the line after the last record begins
    bool ended = false;             // the list ends after these records
    bool notUtf8 = false;           // the bytes split so far show the file is not UTF-8

    // Adds the line f, whose bytes stand at base, which is offset baseOffset of the file.
    void add(const Fields& f, const char* base, uint64_t baseOffset, IdNumbers& ids)
    {
        const char* line = f.begin[0];
        auto bytes = [&](int i) { return std::string_view(f.begin[i], size_t(f.end[i] - f.begin[i])); };
        auto from = [&](const char* q) {
            if (uint64_t(q - line) > UINT32_MAX) platform::throwOsError(EFBIG);
            return uint32_t(q - line);
        };
        // Written in place: a record built aside and copied in costs a stall on every line.
        PairRecord& r = records.emplace_back();
        r.line = baseOffset + uint64_t(line - base);
        r.count = uint8_t(f.count);
        if (f.count > 1) r.at[0] = from(f.begin[1]), r.at[1] = from(f.end[1]);
        if (f.count > 2) r.idNumber[0] = ids.numberA(bytes(2));
        if (f.count > 4) r.at[2] = from(f.begin[4]), r.at[3] = from(f.end[4]);
        if (f.count > 5) r.idNumber[1] = ids.numberB(bytes(5));
        if (f.count > 7) {
            r.at[4] = from(f.begin[7]);
            r.distanceHoldsCR = f.mayHoldCR && bytes(7).find('\r') != std::string_view::npos;
        }
    }
};

#if defined(__SSE2__)
template <typename Line>
[[gnu::target("avx2")]] const char* splitLinesAvx2(const char* p, const char* end, Line& line)
{
    return splitLinesBlocks(Avx2Block(), p, end, line);
}
#endif

// Splits the lines from p on a block at a time, as far as splitLinesBlocks goes, calling line(f) for
// each; returns where it stopped.
template <typename Line> const char* splitLinesFast(const char* p, const char* end, Line& line)
{
#if defined(__SSE2__)
    switch (simdPath()) {
    case SimdPath::Avx2:
        return splitLinesAvx2(p, end, line);
    case SimdPath::Sse2:
        return splitLinesBlocks(Sse2Block(), p, end, line);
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
bool splitLineAt(const char* p, const char* end, Fields& f, LineExtent& line)
{
    line = lineAt(p, end);
    if (line.end == p) return false;
    splitFields(p, line.end, f);
    return true;
}

// What splits a pair list into batches, chunk after chunk, on one thread.
struct Splitter
{
    const platform::FileView& file;
    size_t readChunk; // how many bytes a chunk holds at most
    Utf8Check* check; // fed every chunk, when given
    IdNumbers ids;
    std::vector<char> chunk; // its memory for the bytes of a chunk

    void fill(uint64_t from, Batch& b);

private:
    const char* splitChunk(uint64_t from, size_t n, Batch& b);
    void splitLongLine(uint64_t from, Batch& b);
};

// Fills b with the records of the lines that begin at offset from and after, read from one chunk
// of the file; a line the chunk ends inside is left to the next one.
void Splitter::fill(uint64_t from, Batch& b)
{
    b.records.clear();
    b.fresh.clear();
    b.firstFresh = ids.count();
    ids.fresh = &b.fresh;
    b.ended = false;
    b.notUtf8 = false;
    b.after = from;
    const uint64_t size = file.size();
    if (from >= size) {
        b.ended = true;
        return;
    }
    chunk.resize(size_t(std::min<uint64_t>(readChunk, size - from)));
    const size_t n = file.copyOut(from, chunk.data(), chunk.size());
    if (check) {
        check->feed(from, chunk.data(), n);
        b.notUtf8 = check->failed();
    }
    const char* stop = splitChunk(from, n, b);
    if (!stop) { // only a line longer than the chunk begins in it
        splitLongLine(from, b);
        return;
    }
    b.after = from + uint64_t(stop - chunk.data());
}

// Splits the n bytes of the chunk (at from) into b's records, up to the batch's cap, the list's
// end or a line the chunk ends inside. Returns where the line after the last record begins, or
// nullptr when the chunk's first line goes on past its end.
const char* Splitter::splitChunk(uint64_t from, size_t n, Batch& b)
{
    const bool reachesEnd = from + n >= file.size();
    const char* buf = chunk.data();
    const char* end = buf + n;
    const char* p = buf;
    auto take = [&](const Fields& line) {
        b.add(line, buf, from, ids);
        return b.records.size() < Batch::kMaxRecords;
    };
    Fields f;
    while (b.records.size() < Batch::kMaxRecords) {
        // The common lines a block at a time, then the line that stopped that (if any) on its own.
        p = splitLinesFast(p, end, take);
        if (b.records.size() >= Batch::kMaxRecords) break;
        if (p >= end) {
            b.ended = reachesEnd;
            break;
        }
        LineExtent line;
        const bool split = splitLineAt(p, end, f, line);
        if (line.open && !reachesEnd)     // the chunk ends inside this line
            return p > buf ? p : nullptr; // the next chunk begins with it, unless it is longer
        if (!split) {
            b.ended = true;
            break;
        }
        b.add(f, buf, from, ids);
        p = line.next;
        if (line.last) {
            b.ended = true;
            break;
        }
    }
    return p;
}

// Adds the line at from, longer than a chunk, to b: split where the view holds it.
void Splitter::splitLongLine(uint64_t from, Batch& b)
{
    const char* data = file.data();
    Fields f;
    LineExtent line;
    if (!splitLineAt(data + from, data + file.size(), f, line)) {
        b.ended = true;
        return;
    }
    b.add(f, data, 0, ids);
    b.after = uint64_t(line.next - data);
    b.ended = line.last;
}

// Hands b's records to sink; true when the list ends with them.
bool handOver(const Batch& b, RecordSink& sink)
{
    if (b.notUtf8) sink.notUtf8();
    if (!b.fresh.empty()) sink.newIds(b.firstFresh, b.fresh);
    for (const PairRecord& r : b.records)
        sink.record(r);
    if (b.ended) return true;
    sink.reached(b.after);
    return false;
}

} // namespace

void forEachRecord(const platform::FileView& file, uint64_t start, RecordSink& sink,
                   const StoreTuning& tuning, Utf8Check* check)
{
    auto splitter = std::make_shared<Splitter>(Splitter{file, tuning.readChunk, check, {}, {}});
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
