#include "store/TextEncoding.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/LineScan.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace store_internal {

namespace {

// Skips bytes from p on that are ASCII other than byte 26, 16 at a time, up to end: most bytes of a
// data file are digits, separators and Latin letters. Returns where the bytes need a closer look.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const bool blocks = simdPath() != SimdPath::Bytes;
    const __m128i z = _mm_set1_epi8(kCtrlZ);
    for (; blocks && end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, z)))) break;
    }
#endif
    return p;
}

} // namespace

#if defined(__SSE2__)
namespace {

// The check of blocks of 32 bytes by table lookups (Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte"): each byte, with the one before, is looked up by its high nibble, and
// the one before by both its nibbles; a byte pair that breaks a rule of UTF-8 gives a bit that all
// three lookups share. A third and fourth byte of a sequence are found from the bytes two and three
// before.
constexpr uint8_t kTooShort = 1 << 0;     // 11______ 0_______ / 11______ 11______
constexpr uint8_t kTooLong = 1 << 1;      // 0_______ 10______
constexpr uint8_t kOverlong3 = 1 << 2;    // 11100000 100_____
constexpr uint8_t kTooLarge = 1 << 3;     // 11110100 1001____ / 11110100 101_____ / 11110101+
constexpr uint8_t kSurrogate = 1 << 4;    // 11101101 101_____
constexpr uint8_t kOverlong2 = 1 << 5;    // 1100000_ 10______
constexpr uint8_t kTooLarge1000 = 1 << 6; // 11110101+ 1000____
constexpr uint8_t kOverlong4 = 1 << 6;    // 11110000 1000____
constexpr uint8_t kTwoConts = 1 << 7;     // 10______ 10______
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// A table of 16 bytes for a lookup by nibble, in both lanes.
[[gnu::target("avx2")]] inline __m256i table(const uint8_t (&t)[16])
{
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(lane);
}

// The bytes of input moved on by n, the last n of previous first.
template <int n> [[gnu::target("avx2")]] inline __m256i before(__m256i input, __m256i previous)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - n);
}

[[gnu::target("avx2")]] inline __m256i highNibbles(__m256i v)
{
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
constexpr uint8_t kByte1High[16] = {kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTooLong,
                                    kTwoConts,
                                    kTwoConts,
                                    kTwoConts,
                                    kTwoConts,
                                    kTooShort | kOverlong2,
                                    kTooShort,
                                    kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
constexpr uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                   kCarry | kOverlong2,
                                   kCarry,
                                   kCarry,
                                   kCarry | kTooLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge,
                                   kLarge | kSurrogate,
                                   kLarge,
                                   kLarge};
constexpr uint8_t kByte2High[16] = {kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                                    kCont | kOverlong3 | kTooLarge,
                                    kCont | kSurrogate | kTooLarge,
                                    kCont | kSurrogate | kTooLarge,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort,
                                    kTooShort};

// The bits of the rules a block breaks, given the block before it.
[[gnu::target("avx2")]] __m256i blockErrors(__m256i input, __m256i previous)
{
    const __m256i prev1 = before<1>(input, previous);
    const __m256i byte1High = _mm256_shuffle_epi8(table(kByte1High), highNibbles(prev1));
    const __m256i byte1Low =
        _mm256_shuffle_epi8(table(kByte1Low), _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte2High = _mm256_shuffle_epi8(table(kByte2High), highNibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    // A third or fourth byte of a sequence must be a continuation: a lead of three or four bytes
    // stands two or three bytes before it.
    const __m256i third = _mm256_subs_epu8(before<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(before<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Nonzero where the block ends inside a sequence.
[[gnu::target("avx2")]] __m256i endsInside(__m256i input)
{
    const __m256i last =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, last);
}

// Checks length (a multiple of 32) bytes at p, after the blocks state holds. Returns false for a
// byte UTF-8 does not allow there; sets ended at a byte 26 (checking the block as if zeros followed
// it) and multiByte at a byte beyond ASCII.
[[gnu::target("avx2")]] bool checkAvx2(const unsigned char* p, size_t length, Utf8Check::Blocks& state,
                                       bool& ended, bool& multiByte)
{
    __m256i previous = _mm256_load_si256(reinterpret_cast<const __m256i*>(state.previous));
    __m256i incomplete = _mm256_load_si256(reinterpret_cast<const __m256i*>(state.incomplete));
    __m256i errors = _mm256_setzero_si256();
    const __m256i z = _mm256_set1_epi8(kCtrlZ);
    for (size_t i = 0; i < length; i += 32) {
        __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i zs = _mm256_cmpeq_epi8(input, z);
        const unsigned high = unsigned(_mm256_movemask_epi8(_mm256_or_si256(input, zs)));
        if (high == 0) { // ASCII only, the common case
            errors = _mm256_or_si256(errors, incomplete);
            incomplete = _mm256_setzero_si256();
            previous = input;
            continue;
        }
        if (const unsigned zMask = unsigned(_mm256_movemask_epi8(zs))) {
            // The file ends here: the block's bytes from there on count as zeros.
            const __m256i at = _mm256_set1_epi8(char(__builtin_ctz(zMask)));
            const __m256i index =
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
            input = _mm256_and_si256(input, _mm256_cmpgt_epi8(at, index));
            ended = true;
        }
        if (_mm256_movemask_epi8(input) == 0) {
            errors = _mm256_or_si256(errors, incomplete);
            incomplete = _mm256_setzero_si256();
        } else {
            multiByte = true;
            errors = _mm256_or_si256(errors, blockErrors(input, previous));
            incomplete = endsInside(input);
        }
        previous = input;
        if (ended) {
            errors = _mm256_or_si256(errors, incomplete);
            break;
        }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.previous), previous);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.incomplete), incomplete);
    return _mm256_testz_si256(errors, errors);
}

} // namespace
#endif

void Utf8Check::checkBlocks(const unsigned char* p, size_t length)
{
#if defined(__SSE2__)
    if (!useAvx2()) {
        check(p, length);
        return;
    }
    Blocks& b = m_blocks;
    auto run = [&](const unsigned char* q, size_t n) {
        if (!checkAvx2(q, n, b, m_ended, m_multiByte)) m_failed = true;
    };
    if (b.heldCount) {
        const size_t take = std::min(length, 32 - b.heldCount);
        std::memcpy(b.held + b.heldCount, p, take);
        b.heldCount += take;
        p += take;
        length -= take;
        if (b.heldCount < 32) return;
        b.heldCount = 0;
        run(b.held, 32);
        if (m_failed || m_ended) return;
    }
    const size_t whole = length & ~size_t(31);
    if (whole && !m_failed && !m_ended) run(p, whole);
    if (m_failed || m_ended) return; // what follows does not count
    std::memcpy(b.held, p + whole, length - whole);
    b.heldCount = length - whole;
#else
    check(p, length);
#endif
}

bool Utf8Check::utf8() const
{
#if defined(__SSE2__)
    if (useAvx2()) {
        const bool inside = std::any_of(std::begin(m_blocks.incomplete), std::end(m_blocks.incomplete),
                                        [](unsigned char c) { return c != 0; });
        return !m_failed && m_multiByte && !inside && m_blocks.heldCount == 0;
    }
#endif
    return !m_failed && m_multiByte && m_need == 0;
}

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
        checkBlocks(reinterpret_cast<const unsigned char*>(buffer.data()), n);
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
    checkBlocks(reinterpret_cast<const unsigned char*>(p) + skip, size_t(length - skip));
    m_fedTo = end;
}

void Utf8Check::finish()
{
    if (!m_failed && !m_ended) feedFromFile(m_file.size());
    // The bytes that did not fill a block, then zeros: a sequence the file ends inside shows.
    if (m_blocks.heldCount && !m_failed && !m_ended) {
        unsigned char last[32] = {};
        std::memcpy(last, m_blocks.held, m_blocks.heldCount);
        m_blocks.heldCount = 0;
        checkBlocks(last, 32);
    }
}

namespace {

// A field's text as its bytes stand: QString::fromUtf8 would drop U+FEFF at the start of every field,
// as if each were a file of its own, so a name or ID beginning with it would lose it (and a converted
// file would not read back as it was written). Only the file's own mark is a mark.
QString fromUtf8KeepingBom(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

QString decodeDroppingCR(QByteArrayView bytes, bool utf8)
{
    if (bytes.contains('\r')) return decodeDroppingCR(withoutCR(bytes), utf8);
    return utf8 ? fromUtf8KeepingBom(bytes) : platform::fromAnsi(bytes);
}

QByteArray encode(QStringView text, bool utf8)
{
    return utf8 ? text.toUtf8() : platform::toAnsi(text);
}

} // namespace store_internal
