// The name score on two arbitrary texts. What must hold: no crash and no sanitizer report; the score
// equals the plain dynamic programme over the normalised, word-sorted texts plus the overlap
// penalty, computed here from the rules with a full matrix; it is symmetric and never negative; and
// PrepareText and SortWords give what the rules say.

#include "FuzzSupport.h"
#include "ObjectSearch.h"
#include "PlainScorer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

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
    return 0;
}
