#pragma once
// Finding the matrix lines of a converted file, the two halves of a large file on two threads. The
// bytes are read through FileView::copyOut into small buffers, not from the mapping: the kernel's copy
// of a file in its cache costs a fraction of touching every page of a mapping, and a cell's page is
// then faulted in only when the cell is read.

#include "store/DistTable.h"
#include "store/LoadProgress.h"
#include "store/StoreTuning.h"

#include <vector>

namespace platform {
class FileView;
}

// The lines of file from offset begin on, as a LineCursor reads them, up to maxLines lines, the first
// empty line or the end of the file (byte 26 included). Reports to meter the bytes that lie behind the
// lines found. Throws what meter throws.
std::vector<DistTable::LineSpan> findMatrixLines(const platform::FileView& file, uint64_t begin,
                                                 size_t maxLines, ProgressMeter& meter,
                                                 const StoreTuning& tuning);
