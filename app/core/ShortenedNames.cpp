#include "ShortenedNames.h"
#include "ObjectSearch.h"

#include <string_view>
#include <utility>

namespace {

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
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i].isLetterOrNumber()) {
            units.push_back(fold(text[i]));
            continue;
        }
        if (units.size() > start) word(start, units.size());
        start = units.size();
    }
}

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
        m_firstWord.push_back(uint32_t(m_wordStart.size()));
        uint64_t initials = 0;
        forEachWord(name, units, [&](size_t b, size_t) {
            initials |= bitOf(units[b]);
            m_wordStart.push_back(uint32_t(m_units.size() + b));
        });
        m_units.insert(m_units.end(), units.begin(), units.end());
        m_initials.push_back(initials);
    }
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

} // namespace

bool ShortenedNames::walk(const std::vector<std::u16string_view>& typed, size_t index) const
{
    const uint32_t first = m_firstWord[index], last = m_firstWord[index + 1];
    // The earliest name word each typed word can begin leaves the most words for the rest, so the
    // greedy walk finds a reading whenever one exists.
    size_t t = 0;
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
    return !typed.empty() && index >= 0 && size_t(index) < m_initials.size() && walk(typed, size_t(index));
}

ShortenedNames::Match ShortenedNames::find(const QString& text, int maxSkipped) const
{
    Match best;
    std::u16string units;
    const std::vector<std::u16string_view> typed = typedWords(text, units);
    uint64_t need = 0;
    for (const std::u16string_view word : typed)
        need |= bitOf(word[0]);
    best.words = int(typed.size());
    if (typed.empty() || maxSkipped < 0) return best;
    const size_t count = m_initials.size();
    for (size_t i = 0; i < count; ++i) {
        if ((m_initials[i] & need) != need) continue;
        const uint32_t words = m_firstWord[i + 1] - m_firstWord[i];
        if (words < typed.size() || words - typed.size() > size_t(maxSkipped)) continue;
        if (!walk(typed, i)) continue;
        const int skipped = int(words - typed.size());
        const int32_t score = NameDistance(text, m_names[qsizetype(i)]);
        if (best.index < 0 || score < best.closestScore) best.closestScore = score;
        if (best.index >= 0 &&
            (skipped > best.skippedWords || (skipped == best.skippedWords && score >= best.typedScore)))
            continue;
        best.index = int(i);
        best.skippedWords = skipped;
        best.typedScore = score;
    }
    return best;
}
