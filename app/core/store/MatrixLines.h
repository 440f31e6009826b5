#pragma once
// Finding the matrix lines of a converted file, a chunk at a time on both cores: one core copying
// the file out of the page cache and finding its line ends took 1.0 to 1.2 x `wc -l` on it, two take
// 0.6 to 0.8 x (docs/benchmarks.md). The bytes are read through FileView::copyOut into small buffers,
// not from the mapping: the kernel's copy of a file in its cache costs a fraction of touching every
// page of a mapping, and a cell's page is then faulted in only when the cell is read.

#include "store/DistTable.h"
#include "store/LoadProgress.h"
#include "store/StoreTuning.h"

#include <vector>

namespace platform {
class FileView;
}

namespace store_internal {

class Utf8Check;

// The lines of file from offset from on, as a LineCursor reads them, up to maxLines lines, the first
// empty line or the end of the file (byte 26 included). Reports to meter the bytes that lie behind the
// lines found, and the bytes it reads to check, when given. Appends the lines to lines as it finds
// them, so that a failure leaves those found before it. Throws what meter throws, and EInOutError
// when the system refuses a read.
void findMatrixLines(const platform::FileView& file, uint64_t from, size_t maxLines, ProgressMeter& meter,
                     const StoreTuning& tuning, Utf8Check* check, std::vector<DistTable::LineSpan>& lines);

} // namespace store_internal
