#include "store/MatrixLines.h"

#include "platform/FileSystem.h"
#include "store/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

struct LineRun
{
    std::vector<DistTable::LineSpan> lines;
    bool ended = false; // an empty line or the end of the data ended the list here
};

// Reads the lines that begin at offset from and after, as LineCursor does (a line ends at a line
// feed, carriage returns before it are left out, byte 26 ends the file), until one would begin at
// startBefore or later. report(end) is called after each line with the offset where it ends.
template <typename Report>
void scanLines(const platform::FileView& file, uint64_t from, uint64_t startBefore, size_t maxLines,
               size_t readChunk, LineRun& run, const std::atomic<bool>* stop, Report&& report)
{
    const uint64_t size = file.size();
    // No larger than what there is to read: small files are the common case.
    std::vector<char> buffer(size_t(std::clamp<uint64_t>(size - std::min(from, size), 1, readChunk)));
    uint64_t lineStart = from;
    uint64_t pos = from;
    uint64_t trailingCR = 0; // carriage returns of the current line right before pos
    // Ends the current line at offset at; false when it is empty (which ends the list).
    auto endLine = [&](uint64_t at, uint64_t crs) {
        const uint64_t end = std::max(lineStart, at - std::min(crs, at - lineStart));
        if (end == lineStart) return false;
        run.lines.push_back({lineStart, end - lineStart});
        report(end);
        return true;
    };
    while (run.lines.size() < maxLines && lineStart < startBefore) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        if (pos >= size) { // the last line has no line end
            if (lineStart >= size || !endLine(size, trailingCR)) run.ended = true;
            return;
        }
        const size_t n =
            file.copyOut(pos, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), size - pos)));
        const char* p = buffer.data();
        const char* end = p + n;
        while (p < end) {
            const char* hit = findLineStop(p, end);
            if (hit == end) {
                // No line end in the rest of the chunk: count its carriage returns at the end.
                const char* q = end;
                while (q > p && q[-1] == '\r')
                    --q;
                trailingCR = q == p ? trailingCR + uint64_t(end - p) : uint64_t(end - q);
                break;
            }
            const char* q = hit;
            while (q > p && q[-1] == '\r')
                --q;
            const uint64_t crs = q == p ? trailingCR + uint64_t(hit - p) : uint64_t(hit - q);
            const uint64_t at = pos + uint64_t(hit - buffer.data());
            if (*hit == kCtrlZ) { // the file ends here
                if (at > lineStart) endLine(at, crs);
                run.ended = true;
                return;
            }
            if (!endLine(at, crs)) {
                run.ended = true;
                return;
            }
            lineStart = at + 1;
            trailingCR = 0;
            p = hit + 1;
            if (run.lines.size() >= maxLines || lineStart >= startBefore) return;
        }
        pos += n;
    }
}

// The offset of the first line feed at or after from, or the file's size.
uint64_t nextLineFeed(const platform::FileView& file, uint64_t from, size_t readChunk,
                      const std::atomic<bool>& stop)
{
    std::vector<char> buffer(
        size_t(std::clamp<uint64_t>(file.size() - std::min(from, file.size()), 1, readChunk)));
    for (uint64_t pos = from; pos < file.size() && !stop.load(std::memory_order_relaxed);) {
        const size_t n =
            file.copyOut(pos, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), file.size() - pos)));
        if (const void* lf = std::memchr(buffer.data(), '\n', n))
            return pos + uint64_t(static_cast<const char*>(lf) - buffer.data());
        pos += n;
    }
    return file.size();
}

} // namespace

std::vector<DistTable::LineSpan> findMatrixLines(const platform::FileView& file, uint64_t begin,
                                                 size_t maxLines, ProgressMeter& meter,
                                                 const StoreTuning& tuning)
{
    LineRun first;
    if (maxLines == 0 || begin >= file.size()) return first.lines;
    const uint64_t size = file.size() - begin;
    const size_t chunk = tuning.readChunk;
    if (size < std::max<uint64_t>(tuning.twoThreadsFrom, 2)) {
        scanLines(file, begin, file.size(), maxLines, chunk, first, nullptr,
                  [&](uint64_t e) { meter.at(e); });
        return std::move(first.lines);
    }
    // The second half starts with the first line that begins at mid or later; the first half reads
    // every line that begins before it. A line never ends in one half and goes on in the other.
    const uint64_t mid = begin + size / 2;
    std::atomic<uint64_t> secondDone{0};
    store_internal::Pipeline<LineRun> second(
        1,
        [&](LineRun& run, uint64_t, const std::atomic<bool>& stop) {
            const uint64_t lf = nextLineFeed(file, mid - 1, chunk, stop);
            if (lf < file.size())
                scanLines(file, lf + 1, file.size(), maxLines, chunk, run, &stop,
                          [&](uint64_t e) { secondDone.store(e - mid, std::memory_order_relaxed); });
            return false;
        },
        false, 1);
    scanLines(file, begin, mid, maxLines, chunk, first, nullptr,
              [&](uint64_t e) { meter.at(e + secondDone.load(std::memory_order_relaxed)); });
    // Past an empty line, or past the N-th line, nothing is read: the second half is stopped unread.
    if (first.ended || first.lines.size() >= maxLines) return std::move(first.lines);
    second.forEach([&](const LineRun& run) {
        const size_t take = std::min(run.lines.size(), maxLines - first.lines.size());
        first.lines.insert(first.lines.end(), run.lines.begin(), run.lines.begin() + ptrdiff_t(take));
        return false;
    });
    return std::move(first.lines);
}
