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
            const LineExtent line = lineAt(p, end);
            // The carriage returns right before its stop, with those the chunk before ended with
            // when nothing else of the line stands in this one.
            const uint64_t crs = uint64_t(line.stop - line.end) + (line.end == p ? trailingCR : 0);
            if (line.open) { // the line goes on in the next chunk
                trailingCR = crs;
                break;
            }
            const uint64_t at = pos + uint64_t(line.stop - buffer.data());
            if (line.last) { // byte 26: the file ends here
                if (at > lineStart) endLine(at, crs);
                return;
            }
            if (!endLine(at, crs)) return;
            lineStart = at + 1;
            trailingCR = 0;
            p = line.next;
            if (lines.size() >= maxLines) return;
        }
        pos += n;
    }
    return;
}

} // namespace store_internal
