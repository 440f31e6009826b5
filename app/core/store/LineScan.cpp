#include "store/LineScan.h"

#include "platform/CodePage.h"
#include "store/LineBlocks.h"

#include <QStringView>

#include <cstdlib>

namespace store_internal {

bool useAvx2()
{
#if defined(__SSE2__)
    static const bool avx2 = [] {
        const char* simd = std::getenv("KOLVANE_SIMD");
        return __builtin_cpu_supports("avx2") && !(simd && std::strcmp(simd, "sse2") == 0);
    }();
    return avx2;
#else
    return false;
#endif
}

FieldSeparator FieldSeparator::forChar(QChar separator)
{
    const QByteArray bytes = platform::toAnsi(QStringView(&separator, 1));
    FieldSeparator sep;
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
    if (stop < m_end && *stop == kCtrlZ) {
        m_stopped = true;
        if (stop == m_p) return false;
        end = stop;
    } else {
        end = stop;
        m_p = stop < m_end ? stop + 1 : m_end;
    }
    while (end > begin && end[-1] == '\r')
        --end;
    return true;
}

#if defined(__SSE2__)
namespace {

template <typename Block>
[[gnu::always_inline]] inline bool splitBlocks(const Block& block, const char* p, const char* fileEnd,
                                               Fields& f, const char*& next)
{
    const char* firstCr = nullptr;
    f.count = 0;
    f.mayHoldCR = false;
    f.begin[0] = p;
    for (const char* q = p; q + Block::kBytes <= fileEnd; q += Block::kBytes) {
        unsigned lf, sp, cr, z;
        block.masks(q, lf, sp, cr, z);
        if (lf) {
            // Only what stands before the first line feed of the block belongs to this line.
            const unsigned below = (lf & (0u - lf)) - 1;
            sp &= below;
            cr &= below;
            z &= below;
        }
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
            if (firstCr && firstCr < lineEnd) return false;
            if (f.count < 8) f.end[f.count++] = lineEnd;
            return true;
        }
    }
    return false;
}

[[gnu::target("avx2")]] bool splitAvx2(const char* p, const char* fileEnd, char separator, Fields& f,
                                       const char*& next)
{
    return splitBlocks(Avx2Block(separator), p, fileEnd, f, next);
}

} // namespace

bool splitFieldsFast(const char* p, const char* fileEnd, FieldSeparator sep, Fields& f, const char*& next)
{
    if (!sep.present) return false;
    if (useAvx2()) return splitAvx2(p, fileEnd, sep.byte, f, next);
    return splitBlocks(Sse2Block(sep.byte), p, fileEnd, f, next);
}
#else
bool splitFieldsFast(const char*, const char*, FieldSeparator, Fields&, const char*&)
{
    return false;
}
#endif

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

FieldExtent fieldAt(const char* begin, size_t available, FieldSeparator sep)
{
    const char* end = begin + available;
    const char* p = begin;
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
    if (!std::memchr(begin, '\r', length)) {
        out.append(begin, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        if (begin[i] != '\r') out.push_back(begin[i]);
}

} // namespace store_internal
