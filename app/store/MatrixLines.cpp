#include "store/MatrixLines.h"

#include "store/SecondThread.h"

#include <algorithm>
#include <atomic>

namespace {

struct LineRun
{
    std::vector<DistTable::LineSpan> lines;
    bool ended = false; // an empty line or the end of the data ended the list here
};

// Reads the lines that begin at begin and after, until one would begin at startBefore or later.
// report(end) is called after each line with where it ends.
template <typename Report>
void scanLines(const char* data, const char* begin, const char* fileEnd, const char* startBefore,
               size_t maxLines, LineRun& run, const std::atomic<bool>* stop, Report&& report)
{
    LineCursor lines(begin, fileEnd);
    const char* b = nullptr;
    const char* e = nullptr;
    while (run.lines.size() < maxLines && lines.position() < startBefore) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        if (!lines.next(b, e) || b == e) {
            run.ended = true;
            return;
        }
        run.lines.push_back({uint64_t(b - data), uint64_t(e - b)});
        report(e);
    }
}

} // namespace

std::vector<DistTable::LineSpan> findMatrixLines(const char* data, const char* begin, const char* fileEnd,
                                                 size_t maxLines, ProgressMeter& meter)
{
    LineRun first;
    if (maxLines == 0 || begin >= fileEnd) return first.lines;
    const size_t size = size_t(fileEnd - begin);
    if (size < std::max<size_t>(twoThreadsFrom(), 2)) {
        scanLines(data, begin, fileEnd, fileEnd, maxLines, first, nullptr,
                  [&](const char* e) { meter.at(uint64_t(e - data)); });
        return std::move(first.lines);
    }
    // The second half starts with the first line that begins at mid or later; the first half reads
    // every line that begins before it. A line never ends in one half and goes on in the other.
    const char* mid = begin + size / 2;
    LineRun second;
    std::atomic<uint64_t> secondDone{0};
    SecondThread helper([&](const std::atomic<bool>& stop) {
        const char* lf = static_cast<const char*>(std::memchr(mid - 1, '\n', size_t(fileEnd - (mid - 1))));
        if (!lf) return;
        scanLines(data, lf + 1, fileEnd, fileEnd, maxLines, second, &stop,
                  [&](const char* e) { secondDone.store(uint64_t(e - mid), std::memory_order_relaxed); });
    });
    scanLines(data, begin, fileEnd, mid, maxLines, first, nullptr, [&](const char* e) {
        meter.at(uint64_t(e - data) + secondDone.load(std::memory_order_relaxed));
    });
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
