#pragma once
// Finding lines and fields in the bytes of a data file. A line ends at a line feed; carriage returns
// at its end are left out (inner ones are dropped when a text is decoded); byte 26 ends the file.
// Fields are cut at every separator byte; there is no quoting. Pure functions over borrowed bytes;
// any thread.

#include "store/FieldSeparator.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace store_internal {

inline constexpr char kCtrlZ = 26;

// How many bytes at a time the scans look at: 32 where the processor has AVX2, else 16 (every
// x86-64 has SSE2), else one. KOLVANE_SIMD=sse2 keeps them to 16 bytes and KOLVANE_SIMD=scalar to
// one, so that the tests and the fuzz targets run every path on a machine that has AVX2, where the
// others would never run. Read once.
enum class SimdPath
{
    Bytes,
    Sse2,
    Avx2
};
SimdPath simdPath();
inline bool useAvx2()
{
    return simdPath() == SimdPath::Avx2;
}

// The first line feed or byte 26 in [p, end), or end.
const char* findLineStop(const char* p, const char* end);

// Passes count separator bytes from p on: returns the byte after the count-th when it stands in
// [p, end) (p itself when count is 0), else end, with count lowered by the separators passed. A
// matrix line is mostly separators and short cells, so they are counted 16 bytes at a time.
const char* skipSeparators(const char* p, const char* end, char separator, int& count);

// The line that begins at p, among the bytes [p, end): the one rule of lines that every reader
// follows, and that the block splitter (LineBlocks.h) follows a block at a time.
struct LineExtent
{
    const char* stop; // its line feed or byte 26; where the bytes end when there is neither
    const char* end;  // where its text ends: carriage returns right before its stop are left out
    const char* next; // where the line after it begins: past its line feed; else its stop
    bool last;        // no line feed ended it: byte 26 did, or the bytes ran out
    bool open;        // the bytes ran out inside it (at a chunk's end, more of it may follow)
};
LineExtent lineAt(const char* p, const char* end);

// Walks the lines of a file's bytes.
class LineCursor
{
public:
    LineCursor(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    // The next line as [begin, end); false once the file has ended.
    bool next(const char*& begin, const char*& end);
    // Where the line after the last one returned begins, and whether the file has ended.
    const char* position() const { return m_p; }
    bool stopped() const { return m_stopped; }

private:
    const char* m_p;
    const char* m_end;
    bool m_stopped = false;
};

// The first eight fields of a pair-list line (the rest is never read).
struct Fields
{
    const char* begin[9];
    const char* end[9];
    int count = 0;
    bool mayHoldCR = false; // false when the block splitter saw no carriage return in the line
};

// Splits the line [begin, end) into its first eight fields.
void splitFields(const char* begin, const char* end, FieldSeparator sep, Fields& f);

// The field that begins at begin, within available bytes: it ends at a separator, a line feed, byte
// 26 or the end of what is available. length leaves out carriage returns at the field's end.
struct FieldExtent
{
    size_t scanned; // bytes up to the terminator, or all that were available
    size_t length;
};
FieldExtent fieldAt(const char* begin, size_t available, FieldSeparator sep);

// Appends bytes, leaving out carriage returns (which no reader sees as text).
void appendWithoutCR(std::string& out, const char* begin, size_t length);

} // namespace store_internal
