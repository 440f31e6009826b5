#include "store/MatrixLines.h"

#include "platform/FileSystem.h"
#include "store/SecondThread.h"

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
               LineRun& run, const std::atomic<bool>* stop, Report&& report)
{
    const uint64_t size = file.size();
    // No larger than what there is to read: small files are the common case.
    std::vector<char> buffer(size_t(std::clamp<uint64_t>(size - std::min(from, size), 1, kReadChunk)));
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
uint64_t nextLineFeed(const platform::FileView& file, uint64_t from, const std::atomic<bool>& stop)
{
    std::vector<char> buffer(
        size_t(std::clamp<uint64_t>(file.size() - std::min(from, file.size()), 1, kReadChunk)));
    for (uint64_t pos = from; pos < file.size() && !stop.load(std::memory_order_relaxed);) {
        const size_t n =
            file.copyOut(pos, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), file.size() - pos)));
        if (const void* lf = std::memchr(buffer.data(), '\n', n))
            return pos + uint64_t(static_cast<const char*>(lf) - buffer.data());
        pos += n;
    }
    return file.size();
}

std::vector<DistTable::LineSpan> findOnce(const platform::FileView& file, uint64_t begin, size_t maxLines,
                                          ProgressMeter& meter)
{
    LineRun first;
    if (maxLines == 0 || begin >= file.size()) return first.lines;
    const uint64_t size = file.size() - begin;
    if (size < std::max<uint64_t>(twoThreadsFrom(), 2)) {
        scanLines(file, begin, file.size(), maxLines, first, nullptr, [&](uint64_t e) { meter.at(e); });
        return std::move(first.lines);
    }
    // The second half starts with the first line that begins at mid or later; the first half reads
    // every line that begins before it. A line never ends in one half and goes on in the other.
    const uint64_t mid = begin + size / 2;
    LineRun second;
    std::atomic<uint64_t> secondDone{0};
    SecondThread helper([&](const std::atomic<bool>& stop) {
        const uint64_t lf = nextLineFeed(file, mid - 1, stop);
        if (lf >= file.size()) return;
        scanLines(file, lf + 1, file.size(), maxLines, second, &stop,
                  [&](uint64_t e) { secondDone.store(e - mid, std::memory_order_relaxed); });
    });
    scanLines(file, begin, mid, maxLines, first, nullptr,
              [&](uint64_t e) { meter.at(e + secondDone.load(std::memory_order_relaxed)); });
    if (first.ended || first.lines.size() >= maxLines) {
        helper.stop(); // what follows is never read
        helper.join();
        return std::move(first.lines);
    }
    helper.join();
    const size_t take = std::min(second.lines.size(), maxLines - first.lines.size());
    first.lines.insert(first.lines.end(), second.lines.begin(), second.lines.begin() + ptrdiff_t(take));
    return std::move(first.lines);
}

} // namespace

std::vector<DistTable::LineSpan> findMatrixLines(const platform::FileView& file, uint64_t begin,
                                                 size_t maxLines, ProgressMeter& meter)
{
    const uint64_t moves = file.moves();
    std::vector<DistTable::LineSpan> lines = findOnce(file, begin, maxLines, meter);
    // Another program changed the file while it was read through the system: the view now holds the
    // bytes as they were before, in memory of its own, and is read again from there.
    if (file.moves() != moves) lines = findOnce(file, begin, maxLines, meter);
    return lines;
}
