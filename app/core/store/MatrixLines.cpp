#include "store/MatrixLines.h"

#include "platform/FileSystem.h"
#include "store/LineScan.h"
#include "store/TextEncoding.h"

#include <algorithm>
#include <cstring>

namespace store_internal {

void findMatrixLines(const platform::FileView& file, uint64_t from, size_t maxLines, ProgressMeter& meter,
                     const StoreTuning& tuning, Utf8Check* check, std::vector<DistTable::LineSpan>& lines)
{
    const uint64_t size = file.size();
    if (maxLines == 0 || from >= size) return;
    // No larger than what there is to read: small files are the common case.
    std::vector<char> buffer(size_t(std::clamp<uint64_t>(size - from, 1, tuning.readChunk)));
    uint64_t lineStart = from;
    uint64_t pos = from;
    uint64_t trailingCR = 0; // carriage returns of the current line right before pos
    // Ends the current line at offset at; false when it is empty (which ends the list).
    auto endLine = [&](uint64_t at, uint64_t crs) {
        const uint64_t end = std::max(lineStart, at - std::min(crs, at - lineStart));
        if (end == lineStart) return false;
        lines.push_back({lineStart, end - lineStart});
        meter.at(end);
        return true;
    };
    while (lines.size() < maxLines) {
        if (pos >= size) { // the last line has no line end
            if (lineStart < size) endLine(size, trailingCR);
            return;
        }
        const size_t n =
            file.copyOut(pos, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), size - pos)));
        if (check) check->feed(pos, buffer.data(), n);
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
                return;
            }
            if (!endLine(at, crs)) return;
            lineStart = at + 1;
            trailingCR = 0;
            p = hit + 1;
            if (lines.size() >= maxLines) return;
        }
        pos += n;
    }
    return;
}

} // namespace store_internal
