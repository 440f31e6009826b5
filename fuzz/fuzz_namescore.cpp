// The name score on two arbitrary texts. What must hold: no crash and no sanitizer report; the score
// equals the plain dynamic programme over the normalised, word-sorted texts plus the overlap
// penalty, computed here from the rules with a full matrix; it is symmetric and never negative; and
// PrepareText and SortWords give what the rules say.
// Then a panel's rule, with the second text cut into names at each byte 0xFE: whenever the typed
// text wins, its list is exactly its own ranking, and no other reading had a listed first row that
// beat it; when a reading wins, its list is exactly that reading's ranking and its first row beats
// the typed text's. The cheap best score equals the first record of the ranking. Shortened names
// are held against a plain model of their rule: the name found is the best that reads so; where a
// text of several words reads as a name, the reading shown is exactly the one the word-for-word rule
// gives; elsewhere a typed text that wins has no shortened reading that beats it, and a shortened
// name that wins reads so.

#include "FuzzSupport.h"
#include "ObjectSearch.h"
#include "PlainScorer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Bytes to text. Mode 0: each byte picks from a small alphabet rich in what the score treats
// specially (case, separators, blanks, Cyrillic), so words and overlaps are frequent. Mode 1: two
// bytes per UTF-16 code unit, any code unit at all.
// Mode 2: each byte picks from letters and keys that the other readings change (both layouts' keys,
// the transliteration's letter groups), so readings find names and win or lose narrowly.
QString decode(const uint8_t* p, size_t n, bool wide, bool readings = false)
{
    static const char16_t alphabet[] = {u'a', u'b', u'c', u'A', u'B', u' ', u',',  u'.',      u'-', u'и',
                                        u'И', u'ё', u'Ё', u'я', u'1', u'/', u'\t', u'\u00A0', u'x', u'X'};
    static const char16_t readingAlphabet[] = {u'v', u'j', u'c', u'r', u'd', u'f', u'm', u'o',  u's',
                                               u'k', u'y', u'h', u'z', u'a', u'[', u';', u'\'', u',',
                                               u'`', u' ', u'-', u'м', u'о', u'с', u'к', u'в',  u'а',
                                               u'х', u'ж', u'ё', u'V', u'M', u'Ь', u'ы', u'1',  u'.'};
    QString t;
    if (wide) {
        for (size_t i = 0; i + 1 < n; i += 2)
            t += QChar(char16_t(p[i] | p[i + 1] << 8));
    } else if (readings) {
        for (size_t i = 0; i < n; ++i)
            t += QChar(readingAlphabet[p[i] % (sizeof readingAlphabet / sizeof readingAlphabet[0])]);
    } else {
        for (size_t i = 0; i < n; ++i)
            t += QChar(alphabet[p[i] % (sizeof alphabet / sizeof alphabet[0])]);
    }
    return t;
}

// The plain rule of a shortened name: the words of text (runs of letters and digits, lower case, ё as
// е) each begin a word of name, in order, with words of the name skipped. Returns the number
// skipped, or -1 when text does not read so.
QStringList plainWords(const QString& s)
{
    QStringList out;
    QString w;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i].isLetterOrNumber()) {
            const QChar c = s[i].toLower();
            w += c == u'ё' ? QChar(u'е') : c;
        } else if (!w.isEmpty()) {
            out << w;
            w.clear();
        }
    }
    return out;
}

int plainSkipped(const QString& text, const QString& name)
{
    const QStringList t = plainWords(text), n = plainWords(name);
    if (t.isEmpty()) return -1;
    // can[k][w]: typed words k.. can begin name words w.., in order.
    std::vector<std::vector<char>> can(size_t(t.size() + 1), std::vector<char>(size_t(n.size() + 1), 0));
    for (qsizetype w = 0; w <= n.size(); ++w)
        can[size_t(t.size())][size_t(w)] = 1;
    for (qsizetype k = t.size() - 1; k >= 0; --k)
        for (qsizetype w = n.size() - 1; w >= 0; --w)
            can[size_t(k)][size_t(w)] =
                can[size_t(k)][size_t(w + 1)] || (n[w].startsWith(t[k]) && can[size_t(k + 1)][size_t(w + 1)]);
    return can[0][0] ? int(n.size() - t.size()) : -1;
}

// Whether typed is at most one slip (a letter missing, extra or replaced, two neighbours swapped: the
// restricted edit distance, by the full table) from a start of word, typed of five letters or more and
// its first letter as typed.
bool plainSlipOfStart(const QString& typed, const QString& word)
{
    if (typed.size() < 5 || word.isEmpty() || typed[0] != word[0]) return false;
    for (qsizetype len = typed.size() - 1; len <= typed.size() + 1; ++len) {
        if (len > word.size()) break;
        const QString b = word.left(len);
        const qsizetype m = typed.size(), n = b.size();
        std::vector<std::vector<int>> d(size_t(m + 1), std::vector<int>(size_t(n + 1)));
        for (qsizetype i = 0; i <= m; ++i)
            d[size_t(i)][0] = int(i);
        for (qsizetype j = 0; j <= n; ++j)
            d[0][size_t(j)] = int(j);
        for (qsizetype i = 1; i <= m; ++i)
            for (qsizetype j = 1; j <= n; ++j) {
                int v = std::min({d[size_t(i - 1)][size_t(j)] + 1, d[size_t(i)][size_t(j - 1)] + 1,
                                  d[size_t(i - 1)][size_t(j - 1)] + (typed[i - 1] == b[j - 1] ? 0 : 1)});
                if (i > 1 && j > 1 && typed[i - 1] == b[j - 2] && typed[i - 2] == b[j - 1])
                    v = std::min(v, d[size_t(i - 2)][size_t(j - 2)] + 1);
                d[size_t(i)][size_t(j)] = v;
            }
        if (d[size_t(m)][size_t(n)] <= 1) return true;
    }
    return false;
}

// As plainSkipped, one typed word allowed one slip against its word's start.
int plainSkippedWithSlip(const QString& text, const QString& name)
{
    const QStringList t = plainWords(text), n = plainWords(name);
    if (t.isEmpty()) return -1;
    // can[s][k][w]: typed words k.. begin name words w.., in order, with s slips left.
    auto at = [&](int s, qsizetype k, qsizetype w) {
        return (size_t(s) * size_t(t.size() + 1) + size_t(k)) * size_t(n.size() + 1) + size_t(w);
    };
    std::vector<char> can(2 * size_t(t.size() + 1) * size_t(n.size() + 1), 0);
    for (int s = 0; s < 2; ++s)
        for (qsizetype w = 0; w <= n.size(); ++w)
            can[at(s, t.size(), w)] = 1;
    for (int s = 0; s < 2; ++s)
        for (qsizetype k = t.size() - 1; k >= 0; --k)
            for (qsizetype w = n.size() - 1; w >= 0; --w)
                can[at(s, k, w)] = can[at(s, k, w + 1)] ||
                                   (n[w].startsWith(t[k]) && can[at(s, k + 1, w + 1)]) ||
                                   (s == 1 && plainSlipOfStart(t[k], n[w]) && can[at(0, k + 1, w + 1)]);
    return can[at(1, 0, 0)] ? int(n.size() - t.size()) : -1;
}

// The name the shortened-name index must find for text: fewest words skipped, then the typed score,
// then the first.
int plainShortened(const QString& text, const QStringList& names, int& skipped,
                   int (*skippedOf)(const QString&, const QString&) = plainSkipped)
{
    int best = -1;
    int32_t bestScore = 0;
    for (int i = 0; i < names.size(); ++i) {
        const int k = skippedOf(text, names[i]);
        if (k < 0) continue;
        const int32_t score = NameDistance(text, names[i]);
        if (best < 0 || k < skipped || (k == skipped && score < bestScore)) {
            best = i;
            skipped = k;
            bestScore = score;
        }
    }
    return best;
}

QString orders(const TLevDists& r)
{
    QString s;
    for (const TLevDist& d : r)
        s += QStringLiteral("%1:%2 ").arg(d.Index).arg(d.Dist);
    return s;
}

// The shortened-name index against the plain rule for the text and each of its readings; a typed
// text kept (after no close match) has no shortened reading that beats bar, and a shortened name
// that won is one of them that does.
void checkShortened(const QString& search, const QStringList& names, const SearchReading& used, bool tried,
                    int32_t bar)
{
    std::vector<SearchReading> texts = otherReadings(search);
    texts.insert(texts.begin(), SearchReading{ReadingKind::Typed, search});
    ShortenedNames index;
    index.setNames(names);
    bool readsAsShown = false;
    for (const SearchReading& r : texts) {
        int skipped = 0;
        const int want = plainShortened(r.text, names, skipped);
        const ShortenedNames::Match got = index.find(r.text);
        FUZZ_CHECK(got.index == want && (want < 0 || got.skippedWords == skipped),
                   "'%s' read as shortened name %d (%d skipped), the plain rule gives %d (%d)",
                   qPrintable(r.text), got.index, got.skippedWords, want, skipped);
        if (used.kind == ReadingKind::Typed && tried && want >= 0)
            FUZZ_CHECK(ShortenedScore + skipped >= bar, "'%s' kept, but '%s' reads as '%s' skipping %d",
                       qPrintable(search), qPrintable(r.text), qPrintable(names[want]), skipped);
        if (used.kind == ReadingKind::Shortened && want >= 0 && names[want] == used.text &&
            ShortenedScore + skipped < bar)
            readsAsShown = true;
    }
    FUZZ_CHECK(used.kind != ReadingKind::Shortened || readsAsShown,
               "'%s' read as the shortened name '%s', which none of its readings reads as",
               qPrintable(search), qPrintable(used.text));
}

// The word-for-word rule, plainly: for a typed text of two or more words that is no exact ID or name,
// the first of the text and its readings that has two or more words and that some name reads as decides. It
// stays itself when its own first row (listed) reads as it, else it reads as the name plainShortened finds.
std::optional<SearchReading> plainWordForWord(const ObjectSearch& os, const QString& search,
                                              const QStringList& names, int32_t typedBest)
{
    if (typedBest <= 0 || plainWords(search).size() < 2) return std::nullopt;
    std::vector<SearchReading> texts = otherReadings(search);
    texts.insert(texts.begin(), SearchReading{ReadingKind::Typed, search});
    for (const SearchReading& r : texts) {
        if (plainWords(r.text).size() < 2) continue;
        int skipped = 0;
        const int found = plainShortened(r.text, names, skipped);
        if (found < 0) continue;
        TLevDists own;
        os.GetDists(r.text, own);
        const int32_t best = own.empty() ? NoMatchDist : own[0].Dist;
        if (best >= 0 && best < CutOffDist && plainSkipped(r.text, names[own[0].Index]) >= 0) return r;
        return SearchReading{ReadingKind::Shortened, names[found]};
    }
    // Then the typed text with one slip.
    int skipped = 0;
    const int found = plainShortened(search, names, skipped, plainSkippedWithSlip);
    if (found < 0) return std::nullopt;
    TLevDists own;
    os.GetDists(search, own);
    if (!own.empty() && own[0].Dist < CutOffDist && plainSkippedWithSlip(search, names[own[0].Index]) >= 0)
        return SearchReading{ReadingKind::Typed, search};
    return SearchReading{ReadingKind::Shortened, names[found]};
}

// The rule of a panel over the names cut from [begin, end) at each 0xFE; the typed text is also the
// ID of the first name when idOfFirst.
void checkRule(const QString& search, const uint8_t* begin, const uint8_t* end, bool wide, bool readings,
               bool idOfFirst)
{
    QStringList keys, names;
    for (const uint8_t* p = begin;;) {
        const uint8_t* cut = std::find(p, end, uint8_t(0xFE));
        keys << (keys.isEmpty() && idOfFirst ? search : QString::number(keys.size()));
        names << decode(p, size_t(cut - p), wide, readings);
        if (cut == end) break;
        p = cut + 1;
    }
    ObjectSearch os;
    os.setObjects(keys, names);
    TLevDists typed, shown, expected;
    os.GetDists(search, typed);
    const SearchReading used = os.rank(search, shown);
    os.GetDists(used.text, expected);
    FUZZ_CHECK(orders(shown) == orders(expected), "'%s' read as '%s': the list is not that reading's ranking",
               qPrintable(search), qPrintable(used.text));
    const int32_t typedBest = typed[0].Dist;
    for (const int32_t below : {0, 1, 20, CutOffDist, NoMatchDist + NoOverlapPenalty + 1})
        FUZZ_CHECK(os.bestDist(search, below) == std::min(typedBest, below),
                   "bestDist('%s', %d) = %d, first %d", qPrintable(search), below, os.bestDist(search, below),
                   typedBest);
    if (const std::optional<SearchReading> want = plainWordForWord(os, search, names, typedBest)) {
        FUZZ_CHECK(used.kind == want->kind && used.text == want->text,
                   "'%s' read as %d '%s', but word for word it reads as %d '%s'", qPrintable(search),
                   int(used.kind), qPrintable(used.text), int(want->kind), qPrintable(want->text));
        return;
    }
    const int32_t bar = std::min(typedBest, CutOffDist);
    checkShortened(search, names, used, typedBest >= CloseMatchDist, bar);
    if (used.kind == ReadingKind::Typed) {
        FUZZ_CHECK(used.text == search, "the typed reading of '%s' is '%s'", qPrintable(search),
                   qPrintable(used.text));
        if (typedBest >= CloseMatchDist)
            for (const SearchReading& r : otherReadings(search)) {
                TLevDists other;
                os.GetDists(r.text, other);
                FUZZ_CHECK(other[0].Dist >= bar, "'%s' kept, but its reading '%s' scores %d against %d",
                           qPrintable(search), qPrintable(r.text), other[0].Dist, typedBest);
            }
    } else {
        FUZZ_CHECK(typedBest >= CloseMatchDist && shown[0].Dist < bar,
                   "'%s' read as '%s' (first %d) though the typed text's first is %d", qPrintable(search),
                   qPrintable(used.text), shown[0].Dist, typedBest);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The plain programme is quadratic; long texts add time, not paths (the kernel's word
    // boundaries are at 64 and 128 code units, well inside this).
    if (size < 1 || size > 1200) return 0;
    const bool wide = data[0] & 1;
    const bool readings = !wide && (data[0] & 2);
    // The two texts are split at the first byte 0xFF after the mode byte (none: the second is empty).
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;
    const uint8_t* cut = std::find(begin, end, uint8_t(0xFF));
    const QString search = decode(begin, size_t(cut - begin), wide, readings);
    const QString name = cut == end ? QString() : decode(cut + 1, size_t(end - cut - 1), wide, readings);

    const QString prepared = PrepareText(search);
    FUZZ_CHECK(prepared == plain::prepareText(search), "PrepareText differs for '%s'", qPrintable(search));
    FUZZ_CHECK(SortWords(prepared) == plain::sortWords(prepared), "SortWords differs for '%s'",
               qPrintable(prepared));

    const int32_t score = NameDistance(search, name);
    const int32_t want = plain::nameDistance(search, name);
    FUZZ_CHECK(score == want, "NameDistance('%s', '%s') = %d, the plain programme gives %d",
               qPrintable(search), qPrintable(name), score, want);
    FUZZ_CHECK(NameDistance(name, search) == score, "not symmetric for '%s' and '%s'", qPrintable(search),
               qPrintable(name));
    FUZZ_CHECK(score >= 0, "negative score");

    checkRule(search, cut == end ? end : cut + 1, end, wide, readings, data[0] & 4);
    return 0;
}
