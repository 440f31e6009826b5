#pragma once
// The field splitter's blocks: the masks of line feeds, separators, carriage returns and bytes 26
// among 16, 32 or 64 bytes at once, and the loop that splits line after line from them. A header, so
// that a reader's handling of each line is compiled into the loop instead of called from it.

#include "store/LineScan.h"

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>

namespace store_internal {

// The masks of line feeds, separators, carriage returns and bytes 26 among 16 bytes.
struct Sse2Block
{
    static constexpr int kBytes = 16;
    __m128i sep, lf, cr, z;
    Sse2Block()
        : sep(_mm_set1_epi8(kSeparator)), lf(_mm_set1_epi8('\n')), cr(_mm_set1_epi8('\r')),
          z(_mm_set1_epi8(kCtrlZ))
    {
    }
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
    [[gnu::target("avx2")]] Avx2Block()
        : sep(_mm256_set1_epi8(kSeparator)), lf(_mm256_set1_epi8('\n')), cr(_mm256_set1_epi8('\r')),
          z(_mm256_set1_epi8(kCtrlZ))
    {
    }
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

// The masks of the 64 bytes at q.
template <typename Block>
[[gnu::always_inline]] inline void masks64(const Block& block, const char* q, uint64_t& lf, uint64_t& sp,
                                           uint64_t& cr, uint64_t& z)
{
    lf = sp = cr = z = 0;
    for (int k = 0; k < 64; k += Block::kBytes) {
        unsigned l, s, c, zz;
        block.masks(q + k, l, s, c, zz);
        lf |= uint64_t(l) << k;
        sp |= uint64_t(s) << k;
        cr |= uint64_t(c) << k;
        z |= uint64_t(zz) << k;
    }
}

// Splits line after line from p, a line's start, by the rules of lineAt and splitFields, but 64
// bytes at a time: a pair list has about one field per ten bytes, so finding them all in a block at
// once costs a fraction of looking for each. Calls line(f) for each line split, and goes on while it returns
// true. Stops at a line it leaves to the caller: one that does not end inside the whole blocks of
// [p, end), an empty one, or one holding byte 26 or a carriage return other than right before its
// line feed. Returns where it stopped: the start of a line.
template <typename Block, typename Line>
[[gnu::always_inline]] inline const char* splitLinesBlocks(const Block& block, const char* p, const char* end,
                                                           Line& line)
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
        const uint64_t bad = (cr & ~lfNext) | z;
        for (uint64_t events = sp | lf | bad; events; events &= events - 1) {
            const int i = __builtin_ctzll(events);
            const uint64_t bit = uint64_t(1) << i;
            const char* at = q + i;
            if (sp & bit) {
                // Separators past the eighth field are not kept: they land in the spare slots.
                const int c = f.count;
                f.end[c] = at;
                f.begin[c < 8 ? c + 1 : 8] = at + 1;
                f.count = c + (c < 8);
                continue;
            }
            if (bad & bit) return lineStart;
            const char* lineEnd = at > lineStart && at[-1] == '\r' ? at - 1 : at;
            if (lineEnd == lineStart) return lineStart;
            if (f.count < 8) f.end[f.count++] = lineEnd;
            if (!line(f)) return at + 1;
            lineStart = at + 1;
            f.count = 0;
            f.begin[0] = lineStart;
        }
    }
    return lineStart;
}

} // namespace store_internal

#endif
