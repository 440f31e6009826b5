#pragma once
// The one walk over a converted file's lines, object lines and matrix lines alike, a chunk at a
// time on both cores: one core copying the file out of the page cache and finding its line ends took
// 1.0 to 1.2 x `wc -l` on it, two take 0.6 to 0.8 x (docs/benchmarks.md). The bytes are read through
// FileView::copyOut into small buffers, not from the mapping: the kernel's copy of a file in its
// cache costs a fraction of touching every page of a mapping, and a cell's page is then faulted in
// only when the cell is read.

#include "store/StoreTuning.h"

#include <cstdint>
#include <functional>

namespace platform {
class FileView;
}

namespace store_internal {

class Utf8Check;

// Hands line(offset, length) the lines of file from offset from on, in order (where each begins in
// the file, and its length with carriage returns at its end left out: 0 for an empty line), until
// it returns false or the file ends (at its end or at byte 26). Every byte read is fed to check,
// when given. Returns where the line after the last one handed over begins. Throws what line
// throws, and EInOutError when the system refuses a read.
uint64_t forEachLine(const platform::FileView& file, uint64_t from, const StoreTuning& tuning,
                     Utf8Check* check, const std::function<bool(uint64_t offset, uint64_t length)>& line);

} // namespace store_internal
