/*
 * Cuts the bytes of a text file into lines and fields, largely by comparing blocks of bytes at
 * once and walking the bit masks that result. LineCursor and splitFields take a line in two steps
 * and accept carriage returns inside it. splitFieldsFast and splitLinesFast do both steps in one
 * pass but refuse such lines, answering with false or with the start of the first line not done. A
 * line feed ends a line, carriage returns right before it are left out, and byte 26 ends the data.
 */
#include "store/LineScan.h"

#include "platform/CodePage.h"

#include <QStringView>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

FieldSeparator FieldSeparator::forChar(QChar separator)
{
    const QByteArray bytes = platform::toAnsi(QStringView(&separator, 1));
    FieldSeparator sep;
    // An empty conversion falls back to ';', which then counts as present.
    sep.byte = bytes.isEmpty() ? ';' : bytes[0];
    // The code page writes a character it cannot hold as '?'.
    sep.present = !(sep.byte == '?' && separator != QLatin1Char('?'));
    return sep;
}

// One pass over the bytes where two searches would read each line twice: the line is the bulk of a
// matrix file, so this pass is its reader's.
const char* findLineStop(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i vLf = _mm_set1_epi8('\n');
    const __m128i vZ = _mm_set1_epi8(kCtrlZ);
    // The four compares are merged into one test, so 64 bytes without a stop cost a single branch.
    // No load passes end, because the loop needs 64 whole bytes; the byte loop below takes the
    // rest.
    for (; p + 64 <= end; p += 64) {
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
        // Each 16-bit mask is shifted to its block's place, so bit i stands for p[i]. A hit at
        // byte 5 of the third block becomes bit 37, and the lowest set bit is the earliest stop.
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

bool LineCursor::next(const char*& begin, const char*& end)
{
    if (m_stopped || m_p >= m_end) return false;
    const char* stop = findLineStop(m_p, m_end);
    begin = m_p;
    // Text before byte 26 is still returned as a last line, but a line that would begin with it
    // does not exist. m_stopped makes later calls return false, as m_p is not moved on.
    if (stop < m_end && *stop == kCtrlZ) {
        m_stopped = true;
        if (stop == m_p) return false;
        end = stop;
    } else {
        end = stop;
        m_p = stop < m_end ? stop + 1 : m_end;
    }
    // A line of nothing but carriage returns comes out empty, yet still counts as a line.
    while (end > begin && end[-1] == '\r')
        --end;
    return true;
}

#if defined(__SSE2__)
namespace {

// The masks of line feeds, separators, carriage returns and bytes 26 among 16 bytes.
struct Sse2Block
{
    static constexpr int kBytes = 16;
    __m128i sep, lf, cr, z;
    explicit Sse2Block(char separator)
        : sep(_mm_set1_epi8(separator)), lf(_mm_set1_epi8('\n')), cr(_mm_set1_epi8('\r')),
          z(_mm_set1_epi8(kCtrlZ))
    {
    }
    // Bit k of each mask stands for q[k]. q needs no alignment, but kBytes bytes from it must be
    // readable.
    void masks(const char* q, unsigned& mLf, unsigned& mSep, unsigned& mCr, unsigned& mZ) const
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        mLf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        mSep = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sep)));
        mCr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        mZ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, z)));
    }
};

// The same among 32 bytes, where the processor has AVX2 (a pair-list line is most often 40 to 120
// bytes long, so this halves the steps of a line).
struct Avx2Block
{
    static constexpr int kBytes = 32;
    __m256i sep, lf, cr, z;
    [[gnu::target("avx2")]] explicit Avx2Block(char separator)
        : sep(_mm256_set1_epi8(separator)), lf(_mm256_set1_epi8('\n')), cr(_mm256_set1_epi8('\r')),
          z(_mm256_set1_epi8(kCtrlZ))
    {
    }
    // The target attribute allows AVX2 instructions here even when the rest of the build does not
    // use them, so this may run only after the processor check in splitFieldsFast or
    // splitLinesFast.
    [[gnu::target("avx2")]] void masks(const char* q, unsigned& mLf, unsigned& mSep, unsigned& mCr,
                                       unsigned& mZ) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        mLf = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        mSep = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, sep)));
        mCr = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
        mZ = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, z)));
    }
};

// Splits the line at p into at most eight fields and sets next behind its line feed. False means
// the line was not split, and f may be partly filled by then.
template <typename Block>
[[gnu::always_inline]] inline bool splitBlocks(const Block& block, const char* p, const char* fileEnd,
                                               Fields& f, const char*& next)
{
    const char* firstCr = nullptr;
    f.count = 0;
    f.mayHoldCR = false;
    f.begin[0] = p;
    // A block may reach into the following lines, so the bound is the file's end. A line whose
    // line feed lies in a remainder shorter than a block is refused: with 40 bytes left and blocks
    // of 32, a line feed at byte 35 is not seen.
    for (const char* q = p; q + Block::kBytes <= fileEnd; q += Block::kBytes) {
        unsigned lf, sp, cr, z;
        block.masks(q, lf, sp, cr, z);
        if (lf) {
            // Only what stands before the first line feed of the block belongs to this line.
            const unsigned below = (lf & (0u - lf)) - 1;
            // With line feeds at bits 5 and 9, below is 32 - 1 = 31, which keeps bits 0 to 4.
            sp &= below;
            cr &= below;
            z &= below;
        }
        // Tested after the masking, so that a byte 26 in a later line does not refuse this one.
        if (z) return false;
        if (cr && !firstCr) firstCr = q + __builtin_ctz(cr);
        while (sp && f.count < 8) {
            const char* at = q + __builtin_ctz(sp);
            f.end[f.count] = at;
            f.begin[++f.count] = at + 1;
            sp &= sp - 1;
        }
        if (lf) {
            const char* lineEnd = q + __builtin_ctz(lf);
            next = lineEnd + 1;
            while (lineEnd > p && lineEnd[-1] == '\r')
                --lineEnd;
            // lineEnd has already moved back over the closing carriage returns, so one that still
            // lies before it stands inside the text. The first one is enough to decide this.
            if (firstCr && firstCr < lineEnd) return false;
            // The line end closes the last field, so an empty line gives one empty field here,
            // whereas splitLinesBlocks stops at it.
            if (f.count < 8)
                f.end[f.count++] = lineEnd;
            else if (f.end[7] > lineEnd) // cannot happen: separators are no carriage returns
                return false;
            return true;
        }
    }
    return false;
}

// The masks of the 64 bytes at q.
template <typename Block>
[[gnu::always_inline]] inline void masks64(const Block& block, const char* q, uint64_t& lf, uint64_t& sp,
                                           uint64_t& cr, uint64_t& z)
{
    lf = sp = cr = z = 0;
    // Two or four steps fill the 64 bits, and the shift by k keeps bit i standing for q[i].
    for (int k = 0; k < 64; k += Block::kBytes) {
        unsigned l, s, c, zz;
        block.masks(q + k, l, s, c, zz);
        lf |= uint64_t(l) << k;
        sp |= uint64_t(s) << k;
        cr |= uint64_t(c) << k;
        z |= uint64_t(zz) << k;
    }
}

// Splits line after line and hands the fields of each to the visitor. The result is the start of
// the first line not handed over. f is carried across blocks, so a line may span several, and it
// is refilled for the next line, so the visitor must take what it needs before it returns.
template <typename Block>
[[gnu::always_inline]] inline const char* splitLinesBlocks(const Block& block, const char* p, const char* end,
                                                           SplitLineVisitor line, void* context)
{
    const char* lineStart = p;
    Fields f;
    f.count = 0;
    f.mayHoldCR = false;
    f.begin[0] = p;
    for (const char* q = p; end - q >= 64; q += 64) {
        uint64_t lf, sp, cr, z;
        masks64(block, q, lf, sp, cr, z);
        // A carriage return is the line's own only right before its line feed.
        const uint64_t lfNext = (lf >> 1) | (uint64_t(end - q > 64 && q[64] == '\n') << 63);
        // Bit i of lfNext is set when byte i + 1 is a line feed; for bit 63 that byte is q[64],
        // looked at only if it lies before end. Of two carriage returns before a line feed the
        // first is therefore bad, and so is one that is the last byte before end.
        const uint64_t bad = (cr & ~lfNext) | z;
        for (uint64_t events = sp | lf | bad; events; events &= events - 1) {
            const int i = __builtin_ctzll(events);
            const uint64_t bit = uint64_t(1) << i;
            const char* at = q + i;
            if (sp & bit) {
                // Separators past the eighth field are not kept: they land in the spare slots.
                const int c = f.count;
                // Writing without a test needs a ninth slot in both arrays. At c = 7 the eighth
                // field is closed and count becomes 8; after that, index 8 is overwritten each
                // time.
                f.end[c] = at;
                f.begin[c < 8 ? c + 1 : 8] = at + 1;
                f.count = c + (c < 8);
                continue;
            }
            // Events come in order of position, so the lines before this one are already handed
            // over. This one is given back from its start, fields found so far included.
            if (bad & bit) return lineStart;
            // Dropping one carriage return is enough, since a second one before it would have been
            // bad.
            const char* lineEnd = at > lineStart && at[-1] == '\r' ? at - 1 : at;
            if (lineEnd == lineStart) return lineStart;
            if (f.count < 8) f.end[f.count++] = lineEnd;
            // The visitor has taken this line even when it answers false, so the result lies
            // behind it and the line is not read twice.
            if (!line(context, f, at + 1)) return at + 1;
            lineStart = at + 1;
            f.count = 0;
            f.begin[0] = lineStart;
        }
    }
    // A line that reaches into the last bytes, fewer than 64, is left undone even if some of its
    // separators were found.
    return lineStart;
}

// The template is forced inline into this function so that its body is compiled with AVX2 enabled
// too.
[[gnu::target("avx2")]] const char* splitLinesAvx2(const char* p, const char* end, char separator,
                                                   SplitLineVisitor line, void* context)
{
    return splitLinesBlocks(Avx2Block(separator), p, end, line, context);
}

[[gnu::target("avx2")]] bool splitAvx2(const char* p, const char* fileEnd, char separator, Fields& f,
                                       const char*& next)
{
    return splitBlocks(Avx2Block(separator), p, fileEnd, f, next);
}

} // namespace

bool splitFieldsFast(const char* p, const char* fileEnd, FieldSeparator sep, Fields& f, const char*& next)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // The byte would be the '?' put in for the real separator, and would split at question marks
    // in the text.
    if (!sep.present) return false;
    if (avx2) return splitAvx2(p, fileEnd, sep.byte, f, next);
    return splitBlocks(Sse2Block(sep.byte), p, fileEnd, f, next);
}

const char* splitLinesFast(const char* p, const char* end, FieldSeparator sep, SplitLineVisitor line,
                           void* context)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!sep.present) return p;
    if (avx2) return splitLinesAvx2(p, end, sep.byte, line, context);
    return splitLinesBlocks(Sse2Block(sep.byte), p, end, line, context);
}
#else
// Without SSE2 every line is refused; splitLinesFast likewise returns p, meaning that nothing was
// done.
bool splitFieldsFast(const char*, const char*, FieldSeparator, Fields&, const char*&)
{
    return false;
}

const char* splitLinesFast(const char* p, const char*, FieldSeparator, SplitLineVisitor, void*)
{
    return p;
}
#endif

// Splits a line whose end is already known. "5;;7" gives three fields with the middle one empty,
// and whatever follows an eighth separator is dropped. mayHoldCR is set without looking, as
// nothing here checks for carriage returns.
void splitFields(const char* begin, const char* end, FieldSeparator sep, Fields& f)
{
    f.count = 0;
    f.mayHoldCR = true;
    const char* p = begin;
    while (f.count < 8) {
        const char* s = sep.find(p, end);
        f.begin[f.count] = p;
        f.end[f.count] = s ? s : end;
        ++f.count;
        if (!s) break;
        p = s + 1;
    }
}

// Measures the field at begin. For "12", a carriage return and a line feed, scanned is 3 and the
// length is 2. When scanned equals available no stop was seen, so the field may go on past the
// bytes given; DistTable::forEachCellOfRow then measures again in the mapping.
FieldExtent fieldAt(const char* begin, size_t available, FieldSeparator sep)
{
    const char* end = begin + available;
    const char* p = begin;
    // With no separator present the field runs to the end of its line.
    const char stop = sep.present ? sep.byte : '\n';
    while (p < end && *p != stop && *p != '\n' && *p != kCtrlZ)
        ++p;
    const size_t scanned = size_t(p - begin);
    while (p > begin && p[-1] == '\r')
        --p;
    return {scanned, size_t(p - begin)};
}

void appendWithoutCR(std::string& out, const char* begin, size_t length)
{
    // One search lets text without a carriage return be appended whole; what out already held is
    // kept either way.
    if (!std::memchr(begin, '\r', length)) {
        out.append(begin, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        if (begin[i] != '\r') out.push_back(begin[i]);
}

QByteArray bytesWithoutCR(const char* begin, size_t length)
{
    std::string s;
    appendWithoutCR(s, begin, length);
    return QByteArray(s.data(), qsizetype(s.size()));
}
