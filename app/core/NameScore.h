#pragma once
// The similarity score between a search text and an object name, and the parts it is made of: the
// normalised text, its words sorted, the penalty for no overlap, and the bit-parallel LCS that gives
// the edit distance. ShortenedNames scores one name with NameDistance; ObjectSearch prepares every
// name once and scores it with the same parts in its ranking passes. Pure; any thread.

#include <QString>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t NoMatchDist = 100000;
inline constexpr int32_t NoOverlapPenalty = 50;
inline constexpr int32_t SubstCost = 3;

// Lower case (simple one-to-one mapping per code unit) and the separators ',', '.', '-' turned
// into blanks. Same length as text.
QString PrepareText(const QString& text);
// The words (split at blanks) in ascending ordinal (code unit) order, joined without separators.
QString SortWords(const QString& text);
// The score of a search text against a name: smaller is better, never negative, symmetric.
// An empty argument scores NoMatchDist + NoOverlapPenalty. Any lengths, no failure.
int32_t NameDistance(const QString& search, const QString& name);

// The parts of the score, for the ranking passes that score prepared names with them. The edit
// distance of the score charges 1 for an insertion or deletion and 3 for pairing two different code
// units, so pairing is never cheaper than deleting and inserting: the matrix value is len(A1) +
// len(B1) - 2 * LCS(A1, B1). The LCS is computed bit-parallel (one bit per code unit of the pattern,
// 64 per machine word), which gives the same value as the full matrix at a small fraction of its cost.
namespace namescore {

// What a name scores against an empty text, and an empty name against any text.
inline constexpr int32_t NoMatchScore = NoMatchDist + NoOverlapPenalty;
inline constexpr char16_t Blank = u' ';

inline std::u16string_view viewOf(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())};
}

// PrepareText in place.
void prepareUnits(char16_t* p, size_t n);
// A prepared text without its blanks: the form the overlap is looked for in.
std::u16string withoutBlanks(std::u16string_view s);
// SortWords of a prepared text.
std::u16string sortedWords(std::u16string_view s);

// The penalty of two blank-free texts: none when one holds the other. An empty text occurs in no
// text and contains none, so either one empty means no overlap. Inline: the ranking passes call it
// for every name that gets this far.
inline int32_t overlapPenalty(std::u16string_view a0, std::u16string_view b0)
{
    if (a0.empty() || b0.empty()) return NoOverlapPenalty;
    const bool overlap = a0.size() <= b0.size() ? b0.find(a0) != b0.npos : a0.find(b0) != a0.npos;
    return overlap ? 0 : NoOverlapPenalty;
}

// LCS of a pattern of at most 64 units against text; maskOf(unit) gives the pattern positions
// holding that unit. Bits above the pattern's length never reach the low bits, so they are masked
// off only at the end.
template <typename Unit, typename MaskOf>
int lcsOneWord(size_t patternLength, const Unit* text, size_t n, MaskOf maskOf)
{
    uint64_t v = ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t u = v & maskOf(text[i]);
        v = (v + u) | (v - u);
    }
    const uint64_t used = patternLength == 64 ? ~uint64_t(0) : (uint64_t(1) << patternLength) - 1;
    return std::popcount(~v & used);
}

// The same for a pattern of any length: words machine words per mask row, the addition carried
// from the low word upwards. rowOf(unit) gives the unit's mask row, or nullptr when the pattern
// does not hold it (an all-zero row leaves v unchanged). v is scratch space of words entries.
template <typename Unit, typename RowOf>
int64_t lcsMultiWord(size_t patternLength, size_t words, const Unit* text, size_t n, RowOf rowOf, uint64_t* v)
{
    std::fill(v, v + words, ~uint64_t(0));
    for (size_t i = 0; i < n; ++i) {
        const uint64_t* row = rowOf(text[i]);
        if (!row) continue;
        uint64_t carry = 0;
        for (size_t k = 0; k < words; ++k) {
            const uint64_t x = v[k];
            const uint64_t u = x & row[k];
            const uint64_t s1 = x + u;
            const uint64_t s2 = s1 + carry;
            carry = uint64_t(s1 < x) | uint64_t(s2 < s1);
            v[k] = s2 | (x - u);
        }
    }
    int64_t lcs = 0;
    for (size_t k = 0; k < words; ++k) {
        uint64_t zeros = ~v[k];
        const size_t bitsHere = std::min<size_t>(64, patternLength - k * 64);
        if (bitsHere < 64) zeros &= (uint64_t(1) << bitsHere) - 1;
        lcs += std::popcount(zeros);
    }
    return lcs;
}

// Machine words per mask row for a pattern of length units.
inline size_t wordsFor(size_t length)
{
    return (length + 63) / 64;
}

// Scores beyond the 32-bit range need texts of a billion units; they saturate rather than wrap.
inline int32_t clampScore(int64_t v)
{
    return int32_t(std::min<int64_t>(v, INT32_MAX));
}

} // namespace namescore
