#include "store/FileLines.h"

#include "platform/FileSystem.h"
#include "store/LineScan.h"
#include "store/Pipeline.h"
#include "store/TextEncoding.h"

#include <algorithm>

namespace store_internal {

namespace {

// One piece of the file as a producer found it: its bytes, and where its lines stop in them.
struct Chunk
{
    uint64_t from = 0; // where it stands in the file
    std::vector<char> bytes;
    std::vector<uint32_t> stops; // each line feed, and a byte 26 (always the last stop then)
    bool last = false;           // nothing after it is read: the file ends in it, or byte 26 does
};

// Copies chunk index out of the file and finds its line stops. Chunks are independent of each
// other, so either thread may fill any of them.
bool fillChunk(const platform::FileView& file, uint64_t begin, size_t chunkSize, uint64_t index, Chunk& c)
{
    const uint64_t size = file.size();
    c.from = begin + index * chunkSize;
    c.stops.clear();
    c.bytes.resize(size_t(std::min<uint64_t>(chunkSize, size - c.from)));
    const size_t n = file.copyOut(c.from, c.bytes.data(), c.bytes.size());
    c.bytes.resize(n);
    c.last = n == 0 || c.from + n >= size;
    const char* base = c.bytes.data();
    for (const char *p = base, *end = base + n; p < end;) {
        const char* stop = findLineStop(p, end);
        if (stop == end) break;
        c.stops.push_back(uint32_t(stop - base));
        if (*stop == kCtrlZ) { // the file ends here
            c.last = true;
            break;
        }
        p = stop + 1;
    }
    return !c.last;
}

} // namespace

uint64_t forEachLine(const platform::FileView& file, uint64_t from, const StoreTuning& tuning,
                     Utf8Check* check, const std::function<bool(uint64_t offset, uint64_t length)>& line)
{
    const uint64_t size = file.size();
    if (from >= size) return from;
    // No larger than what there is to read: small files are the common case.
    const size_t chunkSize =
        size_t(std::clamp<uint64_t>(size - from, 1, std::clamp<uint64_t>(tuning.readChunk, 1, UINT32_MAX)));
    LineJoiner joiner(from, size);
    // Takes the lines that end in c; false once the walk has ended.
    auto take = [&](const Chunk& c) {
        if (check) check->feed(c.from, c.bytes.data(), c.bytes.size());
        return joiner.take(c.bytes.data(), c.bytes.size(), c.stops.data(), c.stops.size(), c.last, line);
    };
    auto fill = [&](Chunk& c, uint64_t index) { return fillChunk(file, from, chunkSize, index, c); };
    if (size - from < tuning.twoThreadsFrom) {
        Chunk c;
        for (uint64_t k = 0;; ++k) {
            fill(c, k);
            if (!take(c)) return joiner.lineStart();
        }
    }
    // Copying a chunk out and finding its line ends is nearly all the work, and chunks do not depend
    // on each other: both threads fill them, and the caller joins the lines in order.
    Pipeline<Chunk> chunks(4, fill, Producers::BothThreads);
    chunks.forEach(take);
    return joiner.lineStart();
}

} // namespace store_internal
