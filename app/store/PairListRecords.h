#pragma once
// Finding the records of a pair list: each line's first eight fields, up to the first empty line
// (or byte 26, or the end of the file). For a large file a second thread splits the lines ahead of
// the caller, who handles the records in their order; the records and where the list ends are the
// same as when the caller splits them itself.

#include "store/LineScan.h"

// Splits the record that begins at p into f and moves p to where the next line begins. False when
// the list has ended there. last: the file ends after this record (byte 26 stopped its line).
bool nextRecord(const char*& p, const char* fileEnd, FieldSeparator sep, Fields& f, bool& last);

// What forEachRecord hands each record to, on the calling thread.
class RecordSink
{
public:
    virtual ~RecordSink() = default;
    // May throw; then no further record is handed over and the error is rethrown.
    virtual void record(const Fields& f) = 0;
    // The records before next have been handed over.
    virtual void reached(const char* next) = 0;
};

// Hands every record of the pair list [data, fileEnd) to sink, in order.
void forEachRecord(const char* data, const char* fileEnd, FieldSeparator sep, RecordSink& sink);
