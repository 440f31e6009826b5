/*
 * Scores a search text against a name by how much of their sorted words differ, plus a penalty
 * when neither text contains the other. Both are first lowered and their separators blanked; the
 * blank-free form, words in typed order, decides the penalty, and the sorted form goes to the
 * bit-parallel LCS. The later steps split and strip only at Blank, so preparation has to come
 * first.
 */
#include "NameScore.h"

#include <QChar>

#include <vector>

namespace namescore {

void prepareUnits(char16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = QChar(p[i]).toLower().unicode();
        p[i] = (c == u',' || c == u'.' || c == u'-') ? Blank : c;
    }
}

std::u16string withoutBlanks(std::u16string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s)
        if (c != Blank) out.push_back(c);
    return out;
}

std::u16string sortedWords(std::u16string_view s)
{
    std::vector<std::u16string_view> words;
    size_t start = 0;
    // Runs one past the end so that the last word is closed too; i > start drops the empty words
    // between adjacent blanks. "b  a" gives "ab".
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == Blank) {
            if (i > start) words.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // u16string_view compares code unit by code unit as unsigned numbers, shorter prefix first.
    std::sort(words.begin(), words.end());
    std::u16string out;
    out.reserve(s.size());
    for (std::u16string_view w : words)
        out.append(w);
    return out;
}

} // namespace namescore

using namespace namescore;

namespace {

// Matrix value of two sorted-word texts, taking the shorter one as the bit pattern.
int64_t editValue(std::u16string_view a, std::u16string_view b)
{
    // The LCS is symmetric, so the swap keeps the value while the shorter pattern needs fewer
    // machine words per mask row.
    if (a.size() > b.size()) std::swap(a, b);
    const int64_t total = int64_t(a.size()) + int64_t(b.size());
    if (a.empty()) return total;
    // The pattern's alphabet, sorted, with one mask row per distinct unit.
    std::u16string alphabet(a);
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    const size_t words = wordsFor(a.size());
    std::vector<uint64_t> rows(alphabet.size() * words, 0);
    auto slotOf = [&](char16_t c) -> ptrdiff_t {
        const auto it = std::lower_bound(alphabet.begin(), alphabet.end(), c);
        return it != alphabet.end() && *it == c ? it - alphabet.begin() : -1;
    };
    // Every unit of a is in the alphabet, so slotOf cannot return -1 here.
    for (size_t p = 0; p < a.size(); ++p)
        rows[size_t(slotOf(a[p])) * words + p / 64] |= uint64_t(1) << (p % 64);
    int64_t lcs;
    if (words == 1) {
        lcs = lcsOneWord(a.size(), b.data(), b.size(), [&](char16_t c) {
            const ptrdiff_t s = slotOf(c);
            return s < 0 ? uint64_t(0) : rows[size_t(s)];
        });
    } else {
        std::vector<uint64_t> v(words);
        lcs = lcsMultiWord(
            a.size(), words, b.data(), b.size(),
            [&](char16_t c) -> const uint64_t* {
                const ptrdiff_t s = slotOf(c);
                return s < 0 ? nullptr : rows.data() + size_t(s) * words;
            },
            v.data());
    }
    // "abc" against "abd" shares "ab": 6 - 2 * 2 = 2, one deletion and one insertion.
    return total - 2 * lcs;
}

} // namespace

QString PrepareText(const QString& text)
{
    QString out = text;
    // The non-const data() detaches out from text, so the caller's string keeps its content.
    if (!out.isEmpty()) prepareUnits(reinterpret_cast<char16_t*>(out.data()), size_t(out.size()));
    return out;
}

QString SortWords(const QString& text)
{
    const std::u16string s = sortedWords(viewOf(text));
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

int32_t NameDistance(const QString& search, const QString& name)
{
    // Tests the raw texts only: "-" passes, is blanked to nothing, and scores 50 + 2 = 52 against
    // "ab".
    if (search.isEmpty() || name.isEmpty()) return NoMatchScore;
    std::u16string a(viewOf(search));
    std::u16string b(viewOf(name));
    prepareUnits(a.data(), a.size());
    prepareUnits(b.data(), b.size());
    const int32_t penalty = overlapPenalty(withoutBlanks(a), withoutBlanks(b));
    return clampScore(penalty + editValue(sortedWords(a), sortedWords(b)));
}
