/*
 * Finds where lines and fields begin and end in raw bytes, and strips carriage returns from text.
 * lineAt takes its stop from findLineStop and trims it; linesOf walks a buffer by passing each
 * line's next back to lineAt. The two block scans ask simdPath whether to compare in blocks, and
 * go byte by byte over what is too short for one. Line and field results point into the caller's
 * buffer, which must outlive them.
 */
#include "store/LineScan.h"

#include "platform/FileSystem.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace store_internal {

SimdPath simdPath()
{
#if defined(__SSE2__)
    // Initialised once, even when threads arrive together, so a later change to the environment
    // variable has no effect. An unknown value falls through to detection.
    static const SimdPath path = [] {
        const char* simd = std::getenv("KOLVANE_SIMD");
        if (simd && std::strcmp(simd, "scalar") == 0) return SimdPath::Bytes;
        if (simd && std::strcmp(simd, "sse2") == 0) return SimdPath::Sse2;
        return __builtin_cpu_supports("avx2") ? SimdPath::Avx2 : SimdPath::Sse2;
    }();
    return path;
#else
    return SimdPath::Bytes;
#endif
}

// One pass over the bytes where two searches would read each line twice: the line is the bulk of a
// matrix file, so this pass is its reader's.
const char* findLineStop(const char* p, const char* end)
{
#if defined(__SSE2__)
    const bool blocks = simdPath() != SimdPath::Bytes;
    const __m128i vLf = _mm_set1_epi8('\n');
    const __m128i vZ = _mm_set1_epi8(kCtrlZ);
    // Avx2 takes this loop too, as the compares need only SSE2. The length test keeps the four
    // loads inside the bytes.
    for (; blocks && end - p >= 64; p += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i ha = _mm_or_si128(_mm_cmpeq_epi8(a, vLf), _mm_cmpeq_epi8(a, vZ));
        const __m128i hb = _mm_or_si128(_mm_cmpeq_epi8(b, vLf), _mm_cmpeq_epi8(b, vZ));
        const __m128i hc = _mm_or_si128(_mm_cmpeq_epi8(c, vLf), _mm_cmpeq_epi8(c, vZ));
        const __m128i hd = _mm_or_si128(_mm_cmpeq_epi8(d, vLf), _mm_cmpeq_epi8(d, vZ));
        const __m128i any = _mm_or_si128(_mm_or_si128(ha, hb), _mm_or_si128(hc, hd));
        if (_mm_movemask_epi8(any) == 0) continue;
        // One bit per byte in address order, so the lowest set bit is the first stop: a hit at
        // byte 5 of c sets bit 37 and gives p + 37. The mask is not zero here, which ctz requires.
        const uint64_t mask =
            uint64_t(unsigned(_mm_movemask_epi8(ha))) | uint64_t(unsigned(_mm_movemask_epi8(hb))) << 16 |
            uint64_t(unsigned(_mm_movemask_epi8(hc))) << 32 | uint64_t(unsigned(_mm_movemask_epi8(hd))) << 48;
        return p + __builtin_ctzll(mask);
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == kCtrlZ) return p;
    return end;
}

const char* skipSeparators(const char* p, const char* end, int& count)
{
    // With count 0 the block loop could reach ctz with no hits, where its result is undefined.
    if (count <= 0) return p;
#if defined(__SSE2__)
    const bool blocks = simdPath() != SimdPath::Bytes;
    const __m128i v = _mm_set1_epi8(kSeparator);
    for (; blocks && end - p >= 16; p += 16) {
        unsigned hits = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), v)));
        const int found = __builtin_popcount(hits);
        if (found < count) {
            count -= found;
            continue;
        }
        // Clears low bits until the wanted hit is the lowest. With count 2 and hits at 3, 7 and
        // 12, bit 3 goes and the result is p + 8. That may equal end, so count 0 is what tells
        // success from running out.
        for (; count > 1; --count)
            hits &= hits - 1;
        count = 0;
        return p + __builtin_ctz(hits) + 1;
    }
#endif
    for (; p < end; ++p)
        if (*p == kSeparator && --count == 0) return p + 1;
    return end;
}

LineExtent lineAt(const char* p, const char* end)
{
    LineExtent line;
    line.stop = findLineStop(p, end);
    // Settled first, because *line.stop may be read only when stop lies before end.
    line.open = line.stop == end;
    line.last = line.open || *line.stop == kCtrlZ;
    line.next = line.last ? line.stop : line.stop + 1;
    line.end = line.stop;
    // For "ab\r\r\n" the text is 2 bytes long and next is p + 5. A line of carriage returns alone
    // stops at p and is empty.
    while (line.end > p && line.end[-1] == '\r')
        --line.end;
    return line;
}

void splitFields(const char* begin, const char* end, Fields& f)
{
    f.count = 0;
    // Nothing here looks for carriage returns, so the flag must allow for them.
    f.mayHoldCR = true;
    const char* p = begin;
    while (f.count < 8) {
        // Neighbouring separators give an empty field, as does one at the line's end; an empty
        // line gives one empty field.
        const char* s = findSeparator(p, end);
        f.begin[f.count] = p;
        f.end[f.count] = s ? s : end;
        ++f.count;
        if (!s) break;
        p = s + 1;
    }
}

FieldExtent fieldAt(const char* begin, size_t available)
{
    const char* end = begin + available;
    const char* p = begin;
    while (p < end && *p != kSeparator && *p != '\n' && *p != kCtrlZ)
        ++p;
    // Taken before the trim: "12\r\n" gives scanned 3 and length 2. When scanned equals available,
    // no terminator was seen.
    const size_t scanned = size_t(p - begin);
    while (p > begin && p[-1] == '\r')
        --p;
    return {scanned, size_t(p - begin)};
}

void appendWithoutCR(std::string& out, const char* begin, size_t length)
{
    if (!std::memchr(begin, '\r', length)) {
        out.append(begin, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        if (begin[i] != '\r') out.push_back(begin[i]);
}

QByteArray withoutCR(QByteArrayView bytes)
{
    QByteArray kept;
    kept.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\r') kept.append(c);
    return kept;
}

bool startsWithBom(const platform::FileView& file)
{
    char head[kUtf8BomLength];
    // A file shorter than the mark fails the length test, so memcmp does not read unfilled bytes.
    return file.copyOut(0, head, kUtf8BomLength) == kUtf8BomLength &&
           std::memcmp(head, kUtf8Bom, kUtf8BomLength) == 0;
}

} // namespace store_internal

namespace datafile {

QList<QByteArrayView> linesOf(QByteArrayView bytes, bool whole)
{
    if (bytes.startsWith(QByteArrayView(kUtf8Bom, kUtf8BomLength))) bytes = bytes.sliced(kUtf8BomLength);
    QList<QByteArrayView> lines;
    const char* end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); p < end;) {
        const store_internal::LineExtent line = store_internal::lineAt(p, end);
        // For "a\nb" this yields only "a" unless whole is true. It is tested before last, which an
        // open line sets too.
        if (line.open && !whole) break;         // it may go on past what was read
        if (line.last && line.stop == p) break; // byte 26 begins it: no line
        lines.append(QByteArrayView(p, line.end - p));
        if (line.last) break;
        p = line.next;
    }
    return lines;
}

} // namespace datafile
