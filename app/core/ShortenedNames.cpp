/*
 * Matches a text to names word by word: each typed word must begin a word of the name, in order,
 * and words of the name may be skipped. setNames flattens the names into folded units with word
 * offsets and a mask of initials, which the searches then only read. A search splits the text with
 * the same folding, drops names by mask and word count, lets walk or walkWithSlip decide on the
 * rest, and scores those that pass with NameDistance to settle ties.
 */
#include "ShortenedNames.h"

#include "NameScore.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

// One unit in, one unit out, so "Орёл" and "орел" fold to the same word.
char16_t fold(QChar c)
{
    const char16_t low = c.toLower().unicode();
    return low == u'ё' ? u'е' : low;
}

// Calls word(begin, end) for each run of letters and digits of text, folded into units.
template <typename Word> void forEachWord(const QString& text, std::u16string& units, Word word)
{
    units.clear();
    size_t start = 0;
    // Runs one step past the end so that a word reaching the end of the text is reported too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i].isLetterOrNumber()) {
            units.push_back(fold(text[i]));
            continue;
        }
        // Separators are not stored, so words lie back to back in units; several separators in a
        // row leave start at the end and report nothing.
        if (units.size() > start) word(start, units.size());
        start = units.size();
    }
}

// Different letters may share a bit: Cyrillic а (0x430) and Latin p (0x70) both give 48. A shared
// bit only lets an extra name through to the walk; it cannot drop a name that fits.
uint64_t bitOf(char16_t c)
{
    return uint64_t(1) << (c % 64);
}

} // namespace

std::vector<QString> shortenedWords(const QString& text)
{
    std::vector<QString> words;
    std::u16string units;
    forEachWord(text, units, [&](size_t b, size_t e) {
        words.push_back(QString(reinterpret_cast<const QChar*>(units.data() + b), qsizetype(e - b)));
    });
    return words;
}

void ShortenedNames::setNames(const QStringList& names)
{
    m_names = names;
    m_initials.clear();
    m_units.clear();
    m_wordStart.clear();
    m_firstWord.clear();
    std::u16string units;
    for (const QString& name : names) {
        // A name without words still gets its entries here and in m_initials, so positions stay
        // equal to the rows of names.
        m_firstWord.push_back(uint32_t(m_wordStart.size()));
        uint64_t initials = 0;
        forEachWord(name, units, [&](size_t b, size_t) {
            initials |= bitOf(units[b]);
            // b counts from the start of this name, so m_units may grow only after all its words
            // are recorded.
            m_wordStart.push_back(uint32_t(m_units.size() + b));
        });
        m_units.insert(m_units.end(), units.begin(), units.end());
        m_initials.push_back(initials);
    }
    // Closing entries, so that the end of a word or name is the start of the next, for the last
    // one too. "Ab c" and "d" give units "abcd", word starts 0, 2, 3, 4 and first words 0, 2, 3.
    m_firstWord.push_back(uint32_t(m_wordStart.size()));
    m_wordStart.push_back(uint32_t(m_units.size()));
}

namespace {

// The text's words, folded, as views into units.
std::vector<std::u16string_view> typedWords(const QString& text, std::u16string& units)
{
    std::vector<std::pair<size_t, size_t>> spans;
    forEachWord(text, units, [&](size_t b, size_t e) { spans.emplace_back(b, e); });
    // The views are taken once the units stop growing.
    std::vector<std::u16string_view> typed;
    for (const auto& [b, e] : spans)
        typed.emplace_back(units.data() + b, e - b);
    return typed;
}

// Whether typed is one slip away from the start of word: a letter of it missing, one extra, one
// replaced, or two neighbours swapped, the first letter kept.
bool slipOfStart(std::u16string_view typed, std::u16string_view word)
{
    if (typed.size() < 5 || word.empty() || typed[0] != word[0]) return false;
    const size_t n = typed.size();
    auto sameFrom = [](std::u16string_view a, std::u16string_view b) { return a == b; };
    // The first difference settles the answer, since one slip must explain it and everything after
    // it must agree. word may run on beyond typed.
    for (size_t i = 1; i < n; ++i) {
        if (i < word.size() && typed[i] == word[i]) continue;
        // The first difference at i: a replaced letter, a swap, a letter missing or one extra.
        if (i < word.size() && n <= word.size() &&
            sameFrom(typed.substr(i + 1), word.substr(i + 1, n - i - 1)))
            return true;
        if (i + 1 < n && i + 1 < word.size() && typed[i] == word[i + 1] && typed[i + 1] == word[i] &&
            n <= word.size() && sameFrom(typed.substr(i + 2), word.substr(i + 2, n - i - 2)))
            return true;
        // A letter missing from typed: "кмчатский" differs from "камчатский" at 1, and "мчатский"
        // equals the word from 2 on.
        if (n + 1 <= word.size() && sameFrom(typed.substr(i), word.substr(i + 1, n - i))) return true;
        // One extra letter in typed. i is at most word.size() here, so substr stays in range;
        // "москваа" against "москва" stops at 6 and compares two empty rests.
        return sameFrom(typed.substr(i + 1), word.substr(i, n - i - 1));
    }
    return false; // the start as typed: no slip
}

} // namespace

bool ShortenedNames::walk(const std::vector<std::u16string_view>& typed, size_t index) const
{
    const uint32_t first = m_firstWord[index], last = m_firstWord[index + 1];
    // The earliest name word each typed word can begin leaves the most words for the rest, so the
    // greedy walk finds a reading whenever one exists.
    size_t t = 0;
    // Stops as soon as fewer name words remain than typed words still to place.
    for (uint32_t w = first; w < last && t < typed.size() && last - w >= typed.size() - t; ++w) {
        const std::u16string_view word(m_units.data() + m_wordStart[w], m_wordStart[w + 1] - m_wordStart[w]);
        if (word.substr(0, typed[t].size()) == typed[t]) ++t;
    }
    return t == typed.size();
}

bool ShortenedNames::reads(const QString& text, int index) const
{
    std::u16string units;
    const std::vector<std::u16string_view> typed = typedWords(text, units);
    // walk accepts an empty list of words, so a text without any is refused here. An index of -1,
    // which firstOfBest may return, gives false.
    return !typed.empty() && index >= 0 && size_t(index) < m_initials.size() && walk(typed, size_t(index));
}

// The greedy walk will not do here: taking the earliest word could spend the only slip where a
// later word fits exactly. So both skipping and taking each name word are tried.
bool ShortenedNames::walkWithSlip(const std::vector<std::u16string_view>& typed, size_t index) const
{
    const uint32_t first = m_firstWord[index], last = m_firstWord[index + 1];
    const size_t words = last - first, count = typed.size();
    if (words < count) return false;
    auto word = [&](size_t w) {
        return std::u16string_view(m_units.data() + m_wordStart[first + w],
                                   m_wordStart[first + w + 1] - m_wordStart[first + w]);
    };
    // can[s][t]: typed words t.. begin name words w.. in order, with s slips left; w runs down. On the
    // stack for the texts people type: this runs for every name whose initials pass.
    constexpr size_t kOnStack = 2 * 33;
    std::array<char, kOnStack> nextStack{}, hereStack{};
    std::vector<char> nextHeap, hereHeap;
    char* next = nextStack.data();
    char* here = hereStack.data();
    if (2 * (count + 1) > kOnStack) {
        nextHeap.assign(2 * (count + 1), 0);
        hereHeap.assign(2 * (count + 1), 0);
        next = nextHeap.data();
        here = hereHeap.data();
    }
    // Past the last name word only the state with no typed words left succeeds, with or without a
    // slip to spare.
    next[count] = next[count + 1 + count] = 1;
    for (size_t w = words; w-- > 0;) {
        for (size_t s = 0; s < 2; ++s)
            for (size_t t = 0; t <= count; ++t) {
                // Starts from skipping name word w; using it for typed word t is tried only when
                // skipping fails.
                char v = next[s * (count + 1) + t];
                if (t == count) {
                    v = 1;
                } else if (!v) {
                    const std::u16string_view n = word(w);
                    if (n.substr(0, typed[t].size()) == typed[t])
                        v = next[s * (count + 1) + t + 1];
                    else if (s == 1 && slipOfStart(typed[t], n))
                        v = next[t + 1];
                }
                here[s * (count + 1) + t] = v;
            }
        std::swap(next, here);
    }
    // After the last swap next holds the row for the first name word; this cell is one slip left
    // and no typed word placed.
    return next[count + 1] != 0;
}

bool ShortenedNames::readsWithSlip(const QString& text, int index) const
{
    std::u16string units;
    const std::vector<std::u16string_view> typed = typedWords(text, units);
    return !typed.empty() && index >= 0 && size_t(index) < m_initials.size() &&
           walkWithSlip(typed, size_t(index));
}

template <typename Walk>
ShortenedNames::Match ShortenedNames::findBy(const QString& text, int maxSkipped, Walk walkName) const
{
    Match best;
    std::u16string units;
    const std::vector<std::u16string_view> typed = typedWords(text, units);
    uint64_t need = 0;
    // A slip keeps the first letter, so this filter holds for walkWithSlip as well.
    for (const std::u16string_view word : typed)
        need |= bitOf(word[0]);
    // Set before any return, because wordForWord reads the word count even when no name is found.
    best.words = int(typed.size());
    if (typed.empty() || maxSkipped < 0) return best;
    const size_t count = m_initials.size();
    for (size_t i = 0; i < count; ++i) {
        if ((m_initials[i] & need) != need) continue;
        const uint32_t words = m_firstWord[i + 1] - m_firstWord[i];
        // The first test also keeps the unsigned subtraction from wrapping.
        if (words < typed.size() || words - typed.size() > size_t(maxSkipped)) continue;
        if (!walkName(typed, i)) continue;
        const int skipped = int(words - typed.size());
        // Fewer skipped words win, then the lower NameDistance; on a full tie the earlier name
        // stays. The distance is computed only for names not already beaten on skipped words.
        if (best.index >= 0 && skipped > best.skippedWords) continue;
        const int32_t score = NameDistance(text, m_names[qsizetype(i)]);
        if (best.index >= 0 && skipped == best.skippedWords && score >= best.typedScore) continue;
        best.index = int(i);
        best.skippedWords = skipped;
        best.typedScore = score;
    }
    return best;
}

ShortenedNames::Match ShortenedNames::find(const QString& text, int maxSkipped) const
{
    return findBy(text, maxSkipped, [this](const auto& typed, size_t i) { return walk(typed, i); });
}

// The single slip is shared by the whole text, and names that read without one are found as well.
ShortenedNames::Match ShortenedNames::findWithSlip(const QString& text) const
{
    return findBy(text, INT_MAX, [this](const auto& typed, size_t i) { return walkWithSlip(typed, i); });
}
