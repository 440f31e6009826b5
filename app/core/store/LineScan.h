#pragma once
// The store's side of the data files' grammar (DataFileGrammar.h): the scalar reference of its rules
// (lineAt, splitFields, fieldAt), the one walker over a file read a chunk at a time (LineJoiner),
// and the scans they share; the block splitter (LineBlocks.h) is their one fast path. Inner carriage
// returns are dropped when a text is decoded. Pure functions over borrowed bytes; any thread.

#include "DataFileGrammar.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {
class FileView;
}

namespace store_internal {

using datafile::kCtrlZ;
using datafile::kLineEnd;
using datafile::kSeparator;
using datafile::kUtf8Bom;
using datafile::kUtf8BomLength;

// The first separator in [begin, end), or nullptr.
inline const char* findSeparator(const char* begin, const char* end)
{
    return static_cast<const char*>(std::memchr(begin, kSeparator, size_t(end - begin)));
}

// Whether file begins with the byte-order mark. Throws EInOutError when the read is refused.
bool startsWithBom(const platform::FileView& file);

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

// Passes count separators from p on: returns the byte after the count-th when it stands in
// [p, end) (p itself when count is 0), else end, with count lowered by the separators passed. A
// matrix line is mostly separators and short cells, so they are counted 16 bytes at a time.
const char* skipSeparators(const char* p, const char* end, int& count);

// The line that begins at p, among the bytes [p, end): the one rule of lines that every reader
// follows, that LineJoiner follows across chunks and the block splitter (LineBlocks.h) a block at a
// time.
struct LineExtent
{
    const char* stop; // its line feed or byte 26; where the bytes end when there is neither
    const char* end;  // where its text ends: carriage returns right before its stop are left out
    const char* next; // where the line after it begins: past its line feed; else its stop
    bool last;        // no line feed ended it: byte 26 did, or the bytes ran out
    bool open;        // the bytes ran out inside it (at a chunk's end, more of it may follow)
};
LineExtent lineAt(const char* p, const char* end);

// The first eight fields of a pair-list line (the rest is never read).
struct Fields
{
    const char* begin[9];
    const char* end[9];
    int count = 0;
    bool mayHoldCR = false; // false when the block splitter saw no carriage return in the line
};

// Splits the line [begin, end) into its first eight fields.
void splitFields(const char* begin, const char* end, Fields& f);

// The field that begins at begin, within available bytes: it ends at a separator, a line feed, byte
// 26 or the end of what is available. length leaves out carriage returns at the field's end.
struct FieldExtent
{
    size_t scanned; // bytes up to the terminator, or all that were available
    size_t length;
};
FieldExtent fieldAt(const char* begin, size_t available);

// Appends bytes, leaving out carriage returns (which no reader sees as text).
void appendWithoutCR(std::string& out, const char* begin, size_t length);
// The same bytes without their carriage returns.
QByteArray withoutCR(QByteArrayView bytes);

// The lines of a file read a chunk at a time, in order: a line cut by a chunk's end is carried into
// the next one, its carriage returns at either side of the cut included. For one thread.
class LineJoiner
{
public:
    // The lines begin at offset from of a file of size bytes.
    LineJoiner(uint64_t from, uint64_t size) : m_lineStart(from), m_next(from), m_size(size) {}

    // Takes the next chunk, of length bytes (the first begins at from), whose line stops
    // (line feeds, then possibly one byte 26) stand at the offsets stops within it; last: nothing
    // follows it. Calls line(offset, length) for each line that ends in it, carriage returns at its
    // end left out, while line returns true; an empty line is handed over too (where an empty line
    // ends a list is the caller's rule), except where byte 26 or the file's end stands in its place.
    // Returns false once the lines have ended: at byte 26, the file's end, or when line returned
    // false.
    template <typename Line>
    bool take(const char* bytes, size_t length, const uint32_t* stops, size_t stopCount, bool last,
              Line&& line)
    {
        const uint64_t from = m_next;
        size_t p = 0; // where the bytes of the chunk not yet taken begin
        for (size_t i = 0; i < stopCount; ++i) {
            const uint32_t s = stops[i];
            const uint64_t at = from + s;
            const uint64_t end = lineEnd(at, carriageReturnsBefore(bytes, p, s));
            if (bytes[s] == kCtrlZ) { // the file ends here; a line cut by it counts
                if (end > m_lineStart) line(m_lineStart, end - m_lineStart);
                return false;
            }
            const bool more = line(m_lineStart, end - m_lineStart);
            m_lineStart = at + 1;
            m_trailingCR = 0;
            p = s + 1;
            if (!more) return false;
        }
        m_trailingCR = carriageReturnsBefore(bytes, p, length);
        m_next = from + length;
        if (!last) return true;
        // The last line needs no line end.
        const uint64_t end = lineEnd(m_size, m_trailingCR);
        if (end > m_lineStart) line(m_lineStart, end - m_lineStart);
        return false;
    }

    // Where the line after the last one handed over begins.
    uint64_t lineStart() const { return m_lineStart; }

private:
    // The carriage returns right before bytes[to], back to bytes[from], with those of the chunks
    // before when the line has nothing else since.
    uint64_t carriageReturnsBefore(const char* bytes, size_t from, size_t to) const
    {
        size_t q = to;
        while (q > from && bytes[q - 1] == '\r')
            --q;
        return uint64_t(to - q) + (q == from ? m_trailingCR : 0);
    }
    // Where the current line's text ends when it stops at offset at after crs carriage returns.
    uint64_t lineEnd(uint64_t at, uint64_t crs) const
    {
        return std::max(m_lineStart, at - std::min(crs, at - m_lineStart));
    }

    uint64_t m_lineStart;      // where the current line begins
    uint64_t m_next;           // where the next chunk begins
    uint64_t m_trailingCR = 0; // carriage returns that end what was taken of the current line
    const uint64_t m_size;
};

} // namespace store_internal
