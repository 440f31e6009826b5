#pragma once
// Finding the records of a pair list: each line's first eight fields, up to the first empty line
// (or byte 26, or the end of the file). Lines are split in chunks copied out of the file through
// the system, not through its mapping: a mapping read end to end stalls at every page it faults in,
// so splitting from it costs four times the copy (a line longer than a chunk is the exception). For
// a large file a second thread splits the chunks ahead of the caller, who handles the records in
// their order; the records and where the list ends are the same as when the caller splits them
// itself.

#include "store/LineScan.h"
#include "store/StoreTuning.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class FileView;
}

namespace store_internal {

// What a reader takes from one line: where it begins, fields 1 and 4 (the names) and where field 7
// (the distance) begins as offsets from there, and fields 2 and 5 (the IDs) as numbers. Equal bytes
// always get the same number, and numbers are handed out from 0 in the order bytes are first seen,
// so a number equal to how many were seen before is new (RecordSink::newIds gave its bytes). The
// splitter numbers the IDs while it has the bytes at hand, which spares the caller reading them
// again. Only the fields below count are set. A few dozen bytes, for the records cross from one core
// to the other.
struct PairRecord
{
    uint64_t line;        // where the line begins in the file
    uint32_t idNumber[2]; // fields 2 and 5
    uint32_t at[5];       // from the line's start: fields 1 and 4 (begin, end), then field 7's begin
    uint8_t count;        // fields in the line, up to 8
    bool distanceHoldsCR; // field 7 holds a carriage return

    uint64_t nameBegin(int k) const { return line + at[2 * k]; }
    uint64_t nameEnd(int k) const { return line + at[2 * k + 1]; }
    uint64_t distance() const { return line + at[4]; }
};

// What forEachRecord hands each record to, on the calling thread.
class RecordSink
{
public:
    virtual ~RecordSink() = default;
    // The bytes of the IDs numbered first, first + 1, ... as they stand (carriage returns included),
    // told before the records that use them; valid until the next call.
    virtual void newIds(uint32_t first, const std::vector<std::string>& bytes) = 0;
    // May throw; then no further record is handed over and the error is rethrown.
    virtual void record(const PairRecord& r) = 0;
    // The records of the lines before offset next have been handed over.
    virtual void reached(uint64_t next) = 0;
    // The file is not UTF-8: a byte handed over so far, or one soon after, has shown it. Told before
    // the records it comes with.
    virtual void notUtf8() {}
};

class Utf8Check;

// Hands every record of the pair list in file that begins at offset start to sink, in order. Files
// from tuning.twoThreadsFrom bytes on are split on a second thread, ahead of the caller. Each chunk
// split is fed to check, when given, which belongs to that thread meanwhile. Throws what sink throws,
// and EInOutError when the system refuses a read (EFBIG for a line whose
// distance begins 4 GiB or more after its start).
void forEachRecord(const platform::FileView& file, uint64_t start, RecordSink& sink,
                   const StoreTuning& tuning, Utf8Check* check);

} // namespace store_internal
