#include "store/TextEncoding.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/LineScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace store_internal {

bool startsWithBom(const platform::FileView& file)
{
    char head[kUtf8BomLength];
    return file.copyOut(0, head, kUtf8BomLength) == kUtf8BomLength &&
           std::memcmp(head, kUtf8Bom, kUtf8BomLength) == 0;
}

namespace {

// Skips bytes from p on that are ASCII other than byte 26, 16 at a time, up to end: most bytes of a
// data file are digits, separators and Latin letters. Returns where the bytes need a closer look.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const __m128i z = _mm_set1_epi8(kCtrlZ);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, z)))) break;
    }
#endif
    return p;
}

} // namespace

void Utf8Check::check(const unsigned char* p, size_t length)
{
    const unsigned char* end = p + length;
    while (p < end && !m_failed && !m_ended) {
        if (m_need == 0) p = skipPlain(p, end);
        if (p >= end) break;
        const unsigned char b = *p++;
        if (m_need > 0) {
            if (b < m_low || b > m_high) {
                m_failed = true;
                break;
            }
            --m_need;
            m_low = 0x80;
            m_high = 0xBF;
            continue;
        }
        if (b < 0x80) {
            if (b == kCtrlZ) m_ended = true;
            continue;
        }
        // The lead byte says how many continuation bytes follow, and what the first may be, so that
        // overlong forms, surrogates and code points past U+10FFFF are refused.
        m_multiByte = true;
        if (b >= 0xC2 && b <= 0xDF) {
            m_need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            m_need = 2;
            m_low = b == 0xE0 ? 0xA0 : 0x80;
            m_high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            m_need = 3;
            m_low = b == 0xF0 ? 0x90 : 0x80;
            m_high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            m_failed = true;
        }
    }
}

void Utf8Check::feedFromFile(uint64_t to)
{
    std::vector<char> buffer;
    while (m_fedTo < to && !m_failed && !m_ended) {
        buffer.resize(size_t(std::min<uint64_t>(std::max<size_t>(m_readChunk, 1), to - m_fedTo)));
        const size_t n = m_file.copyOut(m_fedTo, buffer.data(), buffer.size());
        if (n == 0) break;
        check(reinterpret_cast<const unsigned char*>(buffer.data()), n);
        m_fedTo += n;
    }
}

void Utf8Check::feed(uint64_t offset, const char* p, size_t length)
{
    if (m_failed || m_ended) return;
    if (offset > m_fedTo) feedFromFile(offset);
    if (m_failed || m_ended || offset > m_fedTo) return;
    const uint64_t end = offset + length;
    if (end <= m_fedTo) return;
    const uint64_t skip = m_fedTo - offset;
    check(reinterpret_cast<const unsigned char*>(p) + skip, size_t(length - skip));
    m_fedTo = end;
}

void Utf8Check::finish()
{
    if (!m_failed && !m_ended) feedFromFile(m_file.size());
}

QString decodeDroppingCR(QByteArrayView bytes, bool utf8)
{
    if (!utf8) return platform::fromAnsiDroppingCR(bytes);
    if (!bytes.contains('\r')) return QString::fromUtf8(bytes);
    QByteArray kept;
    kept.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\r') kept.append(c);
    return QString::fromUtf8(kept);
}

QByteArray encode(QStringView text, bool utf8)
{
    return utf8 ? text.toUtf8() : platform::toAnsi(text);
}

} // namespace store_internal
