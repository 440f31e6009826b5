#include "ObjectSearch.h"
#include "RankingSort.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <string>
#include <string_view>

using namespace namescore;

namespace {
class Pattern;
}

// Every name's normalised forms, in flat arrays so that a ranking pass reads memory in order.
// The units of the sorted-word forms are renumbered into a dense alphabet of the units that occur
// in any name, so the per-search mask table has one row per unit that can match at all.
struct ObjectSearch::Prepared
{
    QStringList keys;
    std::vector<size_t> keyHash;   // qHash of each key: the exact-ID test reads the keys' text only
                                   // where the hash matches, not through 30,000 pointers a keystroke
    std::vector<int32_t> symbolOf; // code unit -> dense symbol, -1 when no name holds it
    size_t symbolCount = 0;
    std::vector<uint16_t> sortedSymbols; // SortWords forms of all names, as symbols
    std::vector<size_t> sortedStart;     // count + 1 offsets into sortedSymbols
    std::vector<char16_t> blankFree;     // blank-free forms, words in typed order
    std::vector<size_t> blankFreeStart;  // count + 1 offsets into blankFree
    std::vector<uint8_t> nameEmpty;      // the name as loaded was empty
    std::vector<uint64_t> symbolBits;    // per name: bit (symbol % 64) for each symbol it holds
    std::vector<int32_t> rank;           // collation rank of the name

    // The score of name i (not empty) against pattern when it is below bound; bound otherwise.
    int64_t scoreBelow(Pattern& pattern, size_t i, int64_t bound) const;
};

void ObjectSearch::setObjects(const QStringList& keys, const QStringList& names)
{
    auto p = std::make_shared<Prepared>();
    const qsizetype count = keys.size();
    p->keys = keys;
    p->keyHash.reserve(size_t(count));
    for (const QString& key : keys)
        p->keyHash.push_back(qHash(key));
    p->symbolOf.assign(0x10000, -1);
    p->sortedStart.reserve(size_t(count) + 1);
    p->blankFreeStart.reserve(size_t(count) + 1);
    p->nameEmpty.resize(size_t(count));
    p->sortedStart.push_back(0);
    p->blankFreeStart.push_back(0);
    std::u16string work;
    for (qsizetype i = 0; i < count; ++i) {
        const std::u16string_view name = viewOf(names[i]);
        p->nameEmpty[size_t(i)] = name.empty();
        work.assign(name);
        prepareUnits(work.data(), work.size());
        for (char16_t c : work)
            if (c != Blank) p->blankFree.push_back(c);
        p->blankFreeStart.push_back(p->blankFree.size());
        uint64_t bits = 0;
        for (char16_t c : sortedWords(work)) {
            int32_t& s = p->symbolOf[c];
            if (s < 0) s = int32_t(p->symbolCount++);
            p->sortedSymbols.push_back(uint16_t(s));
            bits |= uint64_t(1) << (s % 64);
        }
        p->symbolBits.push_back(bits);
        p->sortedStart.push_back(p->sortedSymbols.size());
    }

    // Sort keys give the collation's order with one comparison of bytes per pair, and two names
    // the collation finds equal have equal keys.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<QCollatorSortKey> sortKeys;
    sortKeys.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        sortKeys.push_back(collator.sortKey(names[i]));
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int32_t x, int32_t y) { return sortKeys[size_t(x)].compare(sortKeys[size_t(y)]) < 0; });
    p->rank.resize(size_t(count));
    int32_t r = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && sortKeys[size_t(order[k - 1])].compare(sortKeys[size_t(order[k])]) != 0) r = int32_t(k);
        p->rank[size_t(order[k])] = r;
    }
    d = std::move(p);
    auto s = std::make_shared<ShortenedNames>();
    s->setNames(names.mid(0, count));
    shortened = std::move(s);
}

namespace {

// A search text's forms, and its pattern masks over the names' alphabet. Units no name holds can
// never match, so they need no row.
class Pattern
{
public:
    Pattern(const QString& text, const std::vector<int32_t>& symbolOf, size_t symbolCount)
    {
        a.assign(viewOf(text));
        prepareUnits(a.data(), a.size());
        a0 = withoutBlanks(a);
        a1 = sortedWords(a);
        m = a1.size();
        words = wordsFor(m);
        if (words == 1) {
            oneWordMask.assign(symbolCount, 0);
            for (size_t k = 0; k < m; ++k)
                if (const int32_t s = symbolOf[a1[k]]; s >= 0) oneWordMask[size_t(s)] |= uint64_t(1) << k;
        } else if (words > 1) {
            slotOf.assign(symbolCount, 0);
            uint32_t slotCount = 1;
            for (size_t k = 0; k < m; ++k)
                if (const int32_t s = symbolOf[a1[k]]; s >= 0 && slotOf[size_t(s)] == 0)
                    slotOf[size_t(s)] = slotCount++;
            rows.assign(size_t(slotCount) * words, 0);
            for (size_t k = 0; k < m; ++k)
                if (const int32_t s = symbolOf[a1[k]]; s >= 0)
                    rows[size_t(slotOf[size_t(s)]) * words + k / 64] |= uint64_t(1) << (k % 64);
        }
        scratch.resize(words);
        for (size_t k = 0; k < m; ++k) {
            if (const int32_t s = symbolOf[a1[k]]; s >= 0) {
                bits |= uint64_t(1) << (s % 64);
                ++bucketCount[size_t(s % 64)];
            } else {
                allKnown = false;
            }
        }
    }

    // At least the score against a name that holds the symbols of nameBits (by symbol % 64), n of
    // them: the matrix value's bound, plus the penalty when neither text can hold the other because
    // one has a symbol the other lacks.
    int64_t scoreBound(uint64_t nameBits, size_t n) const
    {
        const bool patternInName = m <= n && allKnown && (bits & ~nameBits) == 0;
        const bool nameInPattern = n <= m && n > 0 && (nameBits & ~bits) == 0;
        return editBound(nameBits, n) + (patternInName || nameInPattern ? 0 : NoOverlapPenalty);
    }

    // At least the matrix value against a name that holds the symbols of nameBits (by symbol % 64)
    // and n of them: the LCS holds no more of the pattern's units than fall in those buckets.
    int64_t editBound(uint64_t nameBits, size_t n) const
    {
        int64_t lcs = 0;
        for (uint64_t common = nameBits & bits; common; common &= common - 1)
            lcs += bucketCount[size_t(std::countr_zero(common))];
        lcs = std::min<int64_t>({lcs, int64_t(m), int64_t(n)});
        return int64_t(m) + int64_t(n) - 2 * lcs;
    }

    // The matrix value against a name's sorted-word form, given as n symbols.
    int64_t editValue(const uint16_t* b1, size_t n)
    {
        int64_t lcs = 0;
        if (words == 1)
            lcs = lcsOneWord(m, b1, n, [&](uint16_t s) { return oneWordMask[s]; });
        else if (words > 1)
            lcs = lcsMultiWord(
                m, words, b1, n,
                [&](uint16_t s) -> const uint64_t* {
                    const uint32_t slot = slotOf[s];
                    return slot ? rows.data() + size_t(slot) * words : nullptr;
                },
                scratch.data());
        return int64_t(m) + int64_t(n) - 2 * lcs;
    }

    std::u16string a, a0, a1;              // prepared, blank-free, sorted words
    size_t m = 0;                          // length of a1
    size_t words = 0;                      // machine words per mask row
    uint64_t bits = 0;                     // bit (symbol % 64) of each unit any name holds
    bool allKnown = true;                  // every unit is held by some name
    std::array<int32_t, 64> bucketCount{}; // units of a1 per bit

private:
    std::vector<uint64_t> oneWordMask;
    std::vector<uint32_t> slotOf; // symbol -> row in rows, 0 = no match
    std::vector<uint64_t> rows;
    std::vector<uint64_t> scratch;
};

} // namespace

// Every object's name score and Dist for one text, before the sort.
struct ObjectSearch::Scores
{
    std::vector<int32_t> nameScore;
    std::vector<int32_t> dists;
};

void ObjectSearch::score(const QString& text, Scores& out) const
{
    const Prepared& p = *d;
    const size_t count = size_t(p.keys.size());
    Pattern pattern(text, p.symbolOf, p.symbolCount);
    out.nameScore.resize(count);
    out.dists.resize(count);
    const std::u16string_view textView = viewOf(text);
    const size_t textHash = qHash(text);
    for (size_t i = 0; i < count; ++i) {
        const bool id = p.keyHash[i] == textHash && viewOf(p.keys[qsizetype(i)]) == textView;
        const int32_t idTest = id ? -1 : NoMatchScore;
        int32_t score = NoMatchScore;
        if (!text.isEmpty() && !p.nameEmpty[i]) {
            const std::u16string_view b0(p.blankFree.data() + p.blankFreeStart[i],
                                         p.blankFreeStart[i + 1] - p.blankFreeStart[i]);
            const int64_t edit = pattern.editValue(p.sortedSymbols.data() + p.sortedStart[i],
                                                   p.sortedStart[i + 1] - p.sortedStart[i]);
            score = clampScore(overlapPenalty(pattern.a0, b0) + edit);
        }
        out.nameScore[i] = score;
        out.dists[i] = score < idTest ? score : idTest;
    }
}

void ObjectSearch::sortInto(const Scores& scores, TLevDists& ranking) const
{
    using namespace rankingsort;
    const Prepared& p = *d;
    const size_t count = scores.dists.size();
    const std::vector<int32_t>& dists = scores.dists;
    ranking.resize(count);
    // Dist is -1 exactly when the ID matched, since name scores are never negative.
    auto put = [&](size_t k, int32_t index) {
        const int32_t dist = dists[size_t(index)];
        ranking[k] = TLevDist{{dist == -1 ? -1 : NoMatchScore, scores.nameScore[size_t(index)]}, dist, index};
    };
    auto keyOf = [&](size_t i) { return (uint64_t(uint32_t(dists[i] + 1)) << 32) | uint32_t(p.rank[i]); };
    const int indexBits = bitsFor(count);
    if (DistBits + 2 * indexBits <= 64) {
        const PackedRecords access{indexBits};
        std::vector<uint64_t> records(count);
        for (size_t i = 0; i < count; ++i) {
            const uint64_t key = (uint64_t(uint32_t(dists[i] + 1)) << indexBits) | uint32_t(p.rank[i]);
            records[i] = (key << indexBits) | i;
        }
        quickSort(records.data(), 0, ptrdiff_t(count) - 1, access);
        for (size_t k = 0; k < count; ++k)
            put(k, access.indexOf(records[k]));
    } else {
        std::vector<WideRecord> records(count);
        for (size_t i = 0; i < count; ++i)
            records[i] = WideRecord{keyOf(i), int32_t(i)};
        quickSort(records.data(), 0, ptrdiff_t(count) - 1, WideRecords{});
        for (size_t k = 0; k < count; ++k)
            put(k, records[k].index);
    }
}

void ObjectSearch::GetDists(const QString& text, TLevDists& ranking) const
{
    const size_t count = d ? size_t(d->keys.size()) : 0;
    ranking.assign(count, TLevDist{});
    if (count == 0) return;
    Scores scores;
    score(text, scores);
    sortInto(scores, ranking);
}

int64_t ObjectSearch::Prepared::scoreBelow(Pattern& pattern, size_t i, int64_t bound) const
{
    // The matrix value is at least what the letters the two texts share allow (the difference of the
    // lengths at best), and the penalty only adds: most names are passed over without their LCS, or
    // without a search for the overlap. A reading in the other alphabet shares no letter with most
    // names.
    const size_t n = sortedStart[i + 1] - sortedStart[i];
    if (pattern.scoreBound(symbolBits[i], n) >= bound) return bound;
    const int64_t edit = pattern.editValue(sortedSymbols.data() + sortedStart[i], n);
    if (edit >= bound) return bound;
    const std::u16string_view b0(blankFree.data() + blankFreeStart[i],
                                 blankFreeStart[i + 1] - blankFreeStart[i]);
    return std::min(edit + overlapPenalty(pattern.a0, b0), bound);
}

int32_t ObjectSearch::bestDist(const QString& text, int32_t below) const
{
    const size_t count = d ? size_t(d->keys.size()) : 0;
    if (count == 0 || below < 0) return below;
    const Prepared& p = *d;
    Pattern pattern(text, p.symbolOf, p.symbolCount);
    const std::u16string_view textView = viewOf(text);
    const size_t textHash = qHash(text);
    const bool scored = !text.isEmpty();
    int32_t best = below;
    for (size_t i = 0; i < count; ++i) {
        if (p.keyHash[i] == textHash && viewOf(p.keys[qsizetype(i)]) == textView) return -1;
        // Name scores are never negative.
        if (best == 0) continue;
        if (!scored || p.nameEmpty[i]) {
            best = std::min(best, NoMatchScore);
            continue;
        }
        best = int32_t(p.scoreBelow(pattern, i, best));
    }
    return best;
}

int ObjectSearch::firstOfBest(const QString& text, int32_t best) const
{
    const size_t count = d ? size_t(d->keys.size()) : 0;
    if (count == 0 || best < 0 || best >= NoMatchDist || text.isEmpty()) return -1;
    const Prepared& p = *d;
    Pattern pattern(text, p.symbolOf, p.symbolCount);
    // Bounded just above best, so that every name scoring best is met.
    int first = -1;
    for (size_t i = 0; i < count; ++i) {
        if (p.nameEmpty[i] || p.scoreBelow(pattern, i, int64_t(best) + 1) != best) continue;
        if (first < 0 || p.rank[i] < p.rank[size_t(first)]) first = int(i);
    }
    return first;
}

int visibleRowCount(const TLevDists& ranking)
{
    int rows = 0;
    for (const TLevDist& r : ranking) {
        if (r.Dist >= CutOffDist) break;
        ++rows;
        if (rows >= MaxListItems || r.Dist == -1) break;
    }
    return rows;
}

QString rowText(const QString& name)
{
    return name.isEmpty() ? NoNameText : name;
}
