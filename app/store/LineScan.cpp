#include "store/LineScan.h"

#include "platform/CodePage.h"

#include <QStringView>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

FieldSeparator FieldSeparator::forChar(QChar separator)
{
    const QByteArray bytes = platform::toAnsi(QStringView(&separator, 1));
    FieldSeparator sep;
    sep.byte = bytes.isEmpty() ? ';' : bytes[0];
    // The code page writes a character it cannot hold as '?'.
    sep.present = !(sep.byte == '?' && separator != QLatin1Char('?'));
    return sep;
}

bool LineCursor::next(const char*& begin, const char*& end)
{
    if (m_stopped || m_p >= m_end) return false;
    const char* lf = static_cast<const char*>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
    const char* lineEnd = lf ? lf : m_end;
    const char* z = static_cast<const char*>(std::memchr(m_p, kCtrlZ, size_t(lineEnd - m_p)));
    begin = m_p;
    if (z) {
        m_stopped = true;
        if (z == m_p) return false;
        end = z;
    } else {
        end = lineEnd;
        m_p = lf ? lf + 1 : m_end;
    }
    while (end > begin && end[-1] == '\r')
        --end;
    return true;
}

#if defined(__SSE2__)
bool splitFieldsFast(const char* p, const char* fileEnd, FieldSeparator sep, Fields& f, const char*& next)
{
    if (!sep.present) return false;
    const __m128i vSep = _mm_set1_epi8(sep.byte);
    const __m128i vLf = _mm_set1_epi8('\n');
    const __m128i vCr = _mm_set1_epi8('\r');
    const __m128i vZ = _mm_set1_epi8(kCtrlZ);
    const char* firstCr = nullptr;
    f.count = 0;
    f.mayHoldCR = false;
    f.begin[0] = p;
    for (const char* q = p; q + 16 <= fileEnd; q += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        unsigned lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vLf)));
        unsigned sp = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vSep)));
        unsigned cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vCr)));
        unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vZ)));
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
            if (f.count < 8)
                f.end[f.count++] = lineEnd;
            else if (f.end[7] > lineEnd) // cannot happen: separators are no carriage returns
                return false;
            return true;
        }
    }
    return false;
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

QByteArray bytesWithoutCR(const char* begin, size_t length)
{
    std::string s;
    appendWithoutCR(s, begin, length);
    return QByteArray(s.data(), qsizetype(s.size()));
}
