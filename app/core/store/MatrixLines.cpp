#include "store/MatrixLines.h"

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

// Gathers the matrix lines from the chunks, taken in their order.
class LineGatherer
{
public:
    LineGatherer(uint64_t from, uint64_t size, size_t maxLines, ProgressMeter& meter, Utf8Check* check,
                 std::vector<DistTable::LineSpan>& lines)
        : m_lineStart(from), m_size(size), m_maxLines(maxLines), m_meter(meter), m_check(check),
          m_lines(lines)
    {
    }

    // Takes the lines that end in c; false once the list has ended.
    bool take(const Chunk& c)
    {
        const char* bytes = c.bytes.data();
        const size_t length = c.bytes.size();
        if (m_check) m_check->feed(c.from, bytes, length);
        size_t p = 0; // where the bytes of the chunk not yet taken begin
        for (const uint32_t s : c.stops) {
            const uint64_t at = c.from + s;
            const uint64_t crs = carriageReturnsBefore(bytes, p, s);
            if (bytes[s] == kCtrlZ) { // the file ends here; a line cut by it counts
                if (at > m_lineStart) endLine(at, crs);
                return false;
            }
            if (!endLine(at, crs) || m_lines.size() >= m_maxLines) return false;
            m_lineStart = at + 1;
            m_trailingCR = 0;
            p = s + 1;
        }
        m_trailingCR = carriageReturnsBefore(bytes, p, length);
        if (!c.last) return true;
        // The last line has no line end.
        if (m_lineStart < m_size) endLine(m_size, m_trailingCR);
        return false;
    }

private:
    // The carriage returns right before bytes[to], back to bytes[from], with those of the chunks
    // before when the line has nothing else since.
    uint64_t carriageReturnsBefore(const char* bytes, size_t from, size_t to) const
    {
        size_t q = to;
        while (q > from && bytes[q - 1] == '\r')
            --q;
        return uint64_t(to - q) + (q == from ? m_trailingCR : 0);
    }

    // Ends the current line at offset at, crs carriage returns before it left out; false when it is
    // empty (which ends the list).
    bool endLine(uint64_t at, uint64_t crs)
    {
        const uint64_t end = std::max(m_lineStart, at - std::min(crs, at - m_lineStart));
        if (end == m_lineStart) return false;
        m_lines.push_back({m_lineStart, end - m_lineStart});
        m_meter.at(end);
        return true;
    }

    uint64_t m_lineStart;      // where the current line begins
    uint64_t m_trailingCR = 0; // carriage returns that end what was taken of the current line
    const uint64_t m_size;
    const size_t m_maxLines;
    ProgressMeter& m_meter;
    Utf8Check* m_check;
    std::vector<DistTable::LineSpan>& m_lines;
};

} // namespace

void findMatrixLines(const platform::FileView& file, uint64_t from, size_t maxLines, ProgressMeter& meter,
                     const StoreTuning& tuning, Utf8Check* check, std::vector<DistTable::LineSpan>& lines)
{
    const uint64_t size = file.size();
    if (maxLines == 0 || from >= size) return;
    // No larger than what there is to read: small files are the common case.
    const size_t chunkSize =
        size_t(std::clamp<uint64_t>(size - from, 1, std::clamp<uint64_t>(tuning.readChunk, 1, UINT32_MAX)));
    LineGatherer gather(from, size, maxLines, meter, check, lines);
    auto fill = [&](Chunk& c, uint64_t index) { return fillChunk(file, from, chunkSize, index, c); };
    if (size - from < tuning.twoThreadsFrom) {
        Chunk c;
        for (uint64_t k = 0;; ++k) {
            fill(c, k);
            if (!gather.take(c)) return;
        }
    }
    // Copying a chunk out and finding its line ends is nearly all the work, and chunks do not depend
    // on each other: both threads fill them, and the caller gathers the lines in order.
    Pipeline<Chunk> chunks(4, fill, Producers::BothThreads);
    chunks.forEach([&](const Chunk& c) { return gather.take(c); });
}

} // namespace store_internal
