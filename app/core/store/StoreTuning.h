#pragma once
// The sizes that decide how a load is done: they change its speed and its memory, never what it
// reads or writes. The defaults are what the loads are measured with; tests pass small ones so that
// small files take every path a large one takes.

#include <cstddef>
#include <cstdint>

struct StoreTuning
{
    // Files (and tables to write) smaller than this many bytes are read (and formatted) on the calling
    // thread alone, where a second thread would cost more than it saves.
    size_t twoThreadsFrom = size_t(4) << 20;
    // How much of a file a scan copies out at a time: small enough to stay in the core's cache,
    // large enough that the calls cost nothing beside the bytes.
    size_t readChunk = size_t(1) << 20;
    // About how many bytes of matrix lines the writer formats as one block: large writes, little
    // waiting between the two threads.
    size_t writeBlock = size_t(4) << 20;
    // From these sizes on a load takes long enough to show its progress: a converted file is only
    // split where its lines end, while a pair list is split into fields, indexed and written out
    // again, about four times the work per byte.
    uint64_t longPairListFrom = uint64_t(128) << 20;
    uint64_t longConvertedFrom = uint64_t(512) << 20;
};
