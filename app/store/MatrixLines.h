#pragma once
// Finding the matrix lines of a converted file, the two halves of the file on two threads.

#include "store/DistTable.h"
#include "store/LoadProgress.h"

#include <vector>

// The lines from begin on, as a LineCursor reads them, up to maxLines lines, the first empty line
// or the end of the file (byte 26 included): offsets are from data. Reports to meter the bytes
// that lie behind the lines found.
std::vector<DistTable::LineSpan> findMatrixLines(const char* data, const char* begin, const char* fileEnd,
                                                 size_t maxLines, ProgressMeter& meter);
