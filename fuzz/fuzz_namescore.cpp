// The name score on two arbitrary texts. What must hold: no crash and no sanitizer report; the score
// equals the plain dynamic programme over the normalised, word-sorted texts plus the overlap
// penalty, computed here from the rules with a full matrix; it is symmetric and never negative; and
// PrepareText and SortWords give what the rules say.

#include "FuzzSupport.h"
#include "ObjectSearch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

QString plainPrepare(const QString& text)
{
    QString t = text;
    for (QChar& c : t) {
        c = c.toLower();
        if (c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char('-')) c = QLatin1Char(' ');
    }
    return t;
}

QString plainSortWords(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    // Ordinal order on code units; a prefix first.
    std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
    });
    return words.join(QString());
}

int32_t plainDistance(const QString& search, const QString& name)
{
    if (search.isEmpty() || name.isEmpty()) return NoMatchDist + NoOverlapPenalty;
    const QString a = plainPrepare(search);
    const QString b = plainPrepare(name);
    QString a0 = a, b0 = b;
    a0.remove(QLatin1Char(' '));
    b0.remove(QLatin1Char(' '));
    // An empty text occurs nowhere, and nothing occurs in it.
    const bool overlap = !a0.isEmpty() && !b0.isEmpty() && (a0.contains(b0) || b0.contains(a0));
    const int32_t penalty = overlap ? 0 : NoOverlapPenalty;
    const QString a1 = plainSortWords(a);
    const QString b1 = plainSortWords(b);
    const size_t rows = size_t(a1.size()) + 1, cols = size_t(b1.size()) + 1;
    std::vector<int32_t> d(rows * cols);
    for (size_t i = 0; i < rows; ++i)
        d[i * cols] = int32_t(i);
    for (size_t j = 0; j < cols; ++j)
        d[j] = int32_t(j);
    for (size_t i = 1; i < rows; ++i)
        for (size_t j = 1; j < cols; ++j) {
            const int32_t c = a1[qsizetype(i - 1)] == b1[qsizetype(j - 1)] ? 0 : SubstCost;
            d[i * cols + j] =
                std::min({d[(i - 1) * cols + j] + 1, d[i * cols + j - 1] + 1, d[(i - 1) * cols + j - 1] + c});
        }
    return penalty + d[rows * cols - 1];
}

// Bytes to text. Mode 0: each byte picks from a small alphabet rich in what the score treats
// specially (case, separators, blanks, Cyrillic), so words and overlaps are frequent. Mode 1: two
// bytes per UTF-16 code unit, any code unit at all.
QString decode(const uint8_t* p, size_t n, bool wide)
{
    static const char16_t alphabet[] = {u'a', u'b', u'c', u'A', u'B', u' ', u',',  u'.',      u'-', u'и',
                                        u'И', u'ё', u'Ё', u'я', u'1', u'/', u'\t', u'\u00A0', u'x', u'X'};
    QString t;
    if (wide) {
        for (size_t i = 0; i + 1 < n; i += 2)
            t += QChar(char16_t(p[i] | p[i + 1] << 8));
    } else {
        for (size_t i = 0; i < n; ++i)
            t += QChar(alphabet[p[i] % (sizeof alphabet / sizeof alphabet[0])]);
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The plain programme is quadratic; long texts add time, not paths (the kernel's word
    // boundaries are at 64 and 128 code units, well inside this).
    if (size < 1 || size > 1200) return 0;
    const bool wide = data[0] & 1;
    // The two texts are split at the first byte 0xFF after the mode byte (none: the second is empty).
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;
    const uint8_t* cut = std::find(begin, end, uint8_t(0xFF));
    const QString search = decode(begin, size_t(cut - begin), wide);
    const QString name = cut == end ? QString() : decode(cut + 1, size_t(end - cut - 1), wide);

    const QString prepared = PrepareText(search);
    FUZZ_CHECK(prepared == plainPrepare(search), "PrepareText differs for '%s'", qPrintable(search));
    FUZZ_CHECK(SortWords(prepared) == plainSortWords(prepared), "SortWords differs for '%s'",
               qPrintable(prepared));

    const int32_t score = NameDistance(search, name);
    const int32_t want = plainDistance(search, name);
    FUZZ_CHECK(score == want, "NameDistance('%s', '%s') = %d, the plain programme gives %d",
               qPrintable(search), qPrintable(name), score, want);
    FUZZ_CHECK(NameDistance(name, search) == score, "not symmetric for '%s' and '%s'", qPrintable(search),
               qPrintable(name));
    FUZZ_CHECK(score >= 0, "negative score");
    return 0;
}
