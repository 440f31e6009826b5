// Search quality: the share of queries whose object comes first in its list, for the ranking of the
// text as typed and for a panel's rule (which may list another reading of the text), side by side.
//
// Two sets of names, shaped differently:
//  - generated: Russian-looking place names built from syllables (one word, two words, hyphenated
//    forms such as Усть-X and X-на-Y), with foreign-looking Latin names among them;
//  - real: Russian towns and cities with the spelling used abroad (bench/PlaceNames.h), a few that
//    mix both alphabets, and foreign cities under their Latin names.
//  - real, long: the real names with Russian regions, districts and towns of several words;
//  - syllables: the names of the speed benchmarks (bench/GeneratedNames.h), one to five short words
//    of either alphabet, another shape altogether;
//  - generated with another seed and one more word per name (--seed N sets it, default 99).
// Each object is searched for with five kinds of query: a prefix, a one-key slip, the name typed with
// the other keyboard layout on, a Latin spelling (BGN/PCGS, the passport scheme or an informal one,
// chosen at random), and the name as it is spelt abroad. The last two are asked for Russian names
// only. Names of several words are also asked shortened: each word cut to its first 2 to 5 letters
// ("Кабар-Балк Респ"), and every word but the last cut to an initial with a full stop or a hyphen
// ("Н.Новгород", "Ю-Сахалинск"). Three more rows: prefixes typed with the other layout on, names of
// several words whose first word is typed right and the rest with the other layout, shortened
// names typed with the other layout on, and words cut to 5 to 7 letters with a one-key slip in the
// first of them that long. A query counts when row 0 of its list shows the object's
// name. Five columns: the ranking of the text as typed; the rule with the keyboard's readings only
// (what a panel did before it read shortened names); the rule before a text of several words that a
// name reads as (or reads as with one slip) decided by its words; the panel's rule as it is; and, for
// comparison, a usual fuzzy picker (pickerFirstIndex). For the shortened kinds also:
// how often row 0 reads as the text when some name does, how often the one name a text reads as
// comes first, and, of texts several names read as, how two orders among them fare.
//   search_quality [--seed N]     prints the tables
// KOLVANE_QUALITY_LOST, KOLVANE_QUALITY_MISSES and KOLVANE_QUALITY_WORSE print the queries lost
// against the typed text, the shortened texts whose row 0 does not read as them, and the queries
// the rule before got right and the rule now does not.

#include "GeneratedNames.h"
#include "ObjectSearch.h"
#include "PlaceNames.h"
#include "ShortenedNames.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum Kind
{
    Prefix,
    Slip,
    WrongLayout,
    LatinSpelling,
    Abroad,
    WordsCut,
    Initials,
    KindCount
};
const char* const kindNames[KindCount] = {"prefix",         "one-key slip", "wrong layout",
                                          "Latin spelling", "spelt abroad", "words cut to 2-5",
                                          "initials"};

enum Scheme
{
    Bgn,
    Passport,
    Informal,
    Gost,
    English, // the spelling of English texts: BGN without apostrophes, -ый and -ий as -y
    SchemeCount
};
const char* const schemeNames[SchemeCount] = {"BGN/PCGS", "passport", "informal", "GOST 7.79 B", "English"};

using Rng = std::mt19937_64;

template <typename T> const T& pick(Rng& rng, const std::vector<T>& v)
{
    return v[size_t(rng() % v.size())];
}

// ---- the keyboard, written out on its own here so that the benchmark does not grade the tables it
// measures ----

// Rows of the two layouts, key for key; shifted forms of the punctuation keys beside them.
const std::array<std::u16string_view, 4> ruRows = {u"ёйцукенгшщзхъ", u"фывапролджэ", u"ячсмитьбю",
                                                   u"ЁХЪЖЭБЮ"};
const std::array<std::u16string_view, 4> usRows = {u"`qwertyuiop[]", u"asdfghjkl;'", u"zxcvbnm,.",
                                                   u"~{}:\"<>"};

// The keys a name's letters lie on, read on the other layout.
QString otherLayout(const QString& name)
{
    QString out;
    for (QChar c : name) {
        const bool upper = c.isUpper();
        const char16_t low = c.toLower().unicode();
        QChar typed = c;
        for (size_t r = 0; r < 3; ++r) {
            if (size_t k = ruRows[r].find(low); k != std::u16string_view::npos) {
                typed = QChar(usRows[r][k]);
                if (upper) {
                    const size_t s = ruRows[3].find(c.unicode());
                    typed = s != std::u16string_view::npos ? QChar(usRows[3][s]) : typed.toUpper();
                }
            } else if (size_t k2 = usRows[r].find(low); k2 != std::u16string_view::npos && c.isLetter()) {
                typed = QChar(ruRows[r][k2]);
                if (upper) typed = typed.toUpper();
            }
        }
        out += typed;
    }
    return out;
}

// One letter replaced by a neighbour on its key row.
QString slip(const QString& name, Rng& rng)
{
    std::vector<qsizetype> letters;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i].isLetter()) letters.push_back(i);
    if (letters.empty()) return name;
    QString out = name;
    const qsizetype at = pick(rng, letters);
    const bool upper = out[at].isUpper();
    const char16_t low = out[at].toLower().unicode();
    for (const auto* rows : {&ruRows, &usRows})
        for (size_t r = 0; r < 3; ++r)
            if (size_t k = (*rows)[r].find(low); k != std::u16string_view::npos) {
                const size_t n = (*rows)[r].size();
                const size_t to = k == 0 ? 1 : k + 1 == n ? k - 1 : (rng() % 2 ? k + 1 : k - 1);
                QChar c((*rows)[r][to]);
                out[at] = upper ? c.toUpper() : c;
                return out;
            }
    return out;
}

// ---- romanisation of Russian names, by scheme ----

bool isVowel(char16_t c)
{
    return std::u16string_view(u"аеёиоуыэюя").find(c) != std::u16string_view::npos;
}

QString romanise(const QString& name, Scheme scheme, Rng& rng)
{
    QString out;
    const qsizetype n = name.size();
    auto lowerAt = [&](qsizetype k) -> char16_t { return k >= 0 && k < n ? name[k].toLower().unicode() : 0; };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = lowerAt(i);
        const char16_t prev = lowerAt(i - 1);
        const char16_t next = lowerAt(i + 1);
        const bool wordStart = !name[i > 0 ? i - 1 : 0].isLetter() || i == 0;
        const bool wordEnd = i + 1 >= n || !name[i + 1].isLetter();
        const bool iotated = wordStart || isVowel(prev) || prev == u'ъ' || prev == u'ь';
        auto any = [&](std::initializer_list<const char*> options) {
            const std::vector<const char*> v(options);
            return QString::fromLatin1(pick(rng, v));
        };
        QString piece;
        switch (c) {
        case u'а':
            piece = "a";
            break;
        case u'б':
            piece = "b";
            break;
        case u'в':
            piece = "v";
            break;
        case u'г':
            piece = "g";
            break;
        case u'д':
            piece = "d";
            break;
        case u'е':
            if (scheme == Passport || scheme == Gost)
                piece = "e";
            else if (scheme == Informal)
                piece = iotated && rng() % 2 ? "ye" : "e";
            else
                piece = iotated ? "ye" : "e";
            break;
        case u'ё':
            piece = scheme == Passport ? "e" : scheme == Informal ? any({"e", "yo", "jo"}) : "yo";
            if (scheme == English && !iotated) piece = "yo";
            break;
        case u'ж':
            piece = "zh";
            break;
        case u'з':
            piece = "z";
            break;
        case u'и':
            piece = "i";
            break;
        case u'й':
            piece = scheme == Passport   ? "i"
                    : scheme == Gost     ? "j"
                    : scheme == Informal ? any({"y", "i", "j"})
                                         : "y";
            // -ий and -ый written as a plain -y abroad.
            if ((scheme == English || (scheme == Informal && rng() % 2)) && wordEnd &&
                (prev == u'ы' || prev == u'и')) {
                out.chop(1);
                piece = "y";
            }
            break;
        case u'к':
            piece = "k";
            break;
        case u'л':
            piece = "l";
            break;
        case u'м':
            piece = "m";
            break;
        case u'н':
            piece = "n";
            break;
        case u'о':
            piece = "o";
            break;
        case u'п':
            piece = "p";
            break;
        case u'р':
            piece = "r";
            break;
        case u'с':
            piece = "s";
            break;
        case u'т':
            piece = "t";
            break;
        case u'у':
            piece = "u";
            break;
        case u'ф':
            piece = "f";
            break;
        case u'х':
            piece = scheme == Gost ? "x" : scheme == Informal ? any({"kh", "h"}) : "kh";
            break;
        case u'ц':
            piece = scheme == Gost
                        ? (std::u16string_view(u"еиыйe").find(next) != std::u16string_view::npos ? "c" : "cz")
                    : scheme == Informal ? any({"ts", "ts", "c", "tz"})
                                         : "ts";
            break;
        case u'ч':
            piece = "ch";
            break;
        case u'ш':
            piece = "sh";
            break;
        case u'щ':
            piece = scheme == Gost ? "shh" : scheme == Informal ? any({"sch", "shch", "sh"}) : "shch";
            break;
        case u'ъ':
            piece = scheme == Bgn ? "\"" : scheme == Passport ? "ie" : scheme == Gost ? "``" : "";
            break;
        case u'ы':
            piece = scheme == Gost ? "y'" : scheme == Informal ? any({"y", "y", "i"}) : "y";
            break;
        case u'ь':
            piece = scheme == Bgn ? "'" : scheme == Gost ? "`" : scheme == Informal ? any({"", "", "'"}) : "";
            break;
        case u'э':
            piece = scheme == Gost ? "e`" : "e";
            break;
        case u'ю':
            piece = scheme == Passport ? "iu" : scheme == Informal ? any({"yu", "yu", "ju", "iu"}) : "yu";
            break;
        case u'я':
            piece = scheme == Passport ? "ia" : scheme == Informal ? any({"ya", "ya", "ja", "ia"}) : "ya";
            break;
        default:
            piece = name[i];
            break;
        }
        if (name[i].isUpper() && !piece.isEmpty()) piece[0] = piece[0].toUpper();
        out += piece;
    }
    return out;
}

// ---- shortened names ----

// The name's words (runs of letters and digits) with what stands between them.
struct Words
{
    QStringList words;
    QStringList gaps; // gaps[k] stands before words[k]; the last entry is what follows the last word
};

Words wordsOf(const QString& name)
{
    Words w;
    QString gap, word;
    for (const QChar c : name) {
        if (c.isLetterOrNumber()) {
            word += c;
            continue;
        }
        if (!word.isEmpty()) {
            w.words << word;
            w.gaps << gap;
            word.clear();
            gap.clear();
        }
        gap += c;
    }
    if (!word.isEmpty()) {
        w.words << word;
        w.gaps << gap;
        gap.clear();
    }
    w.gaps << gap;
    return w;
}

// Of the names that the typed words read as, the one each order puts first: fewest words skipped,
// then the closest as typed (as the panel's rule has it); or fewest skipped, then the largest share
// of the letters of the name's words that the typed words cover, then the closest as typed.
struct FitOrders
{
    int closest = -1;
    int cover = -1;
};

FitOrders fitOrders(const QString& text, const std::vector<QString>& typed,
                    const std::vector<std::vector<QString>>& nameWords, const QStringList& names)
{
    FitOrders o;
    int bestSkip = INT_MAX, coverSkip = INT_MAX;
    int32_t bestScore = 0, coverScore = 0;
    double bestCover = 0;
    for (size_t i = 0; i < nameWords.size(); ++i) {
        const std::vector<QString>& words = nameWords[i];
        size_t t = 0, letters = 0, typedLetters = 0;
        for (size_t w = 0; w < words.size() && t < typed.size(); ++w)
            if (words[w].startsWith(typed[t])) {
                typedLetters += size_t(typed[t].size());
                ++t;
            }
        if (typed.empty() || t < typed.size()) continue;
        for (const QString& w : words)
            letters += size_t(w.size());
        const int skip = int(words.size() - typed.size());
        const int32_t score = NameDistance(text, names[int(i)]);
        const double cover = double(typedLetters) / double(std::max<size_t>(1, letters));
        if (skip < bestSkip || (skip == bestSkip && score < bestScore)) {
            bestSkip = skip;
            bestScore = score;
            o.closest = int(i);
        }
        if (skip < coverSkip ||
            (skip == coverSkip && (cover > bestCover || (cover == bestCover && score < coverScore)))) {
            coverSkip = skip;
            bestCover = cover;
            coverScore = score;
            o.cover = int(i);
        }
    }
    return o;
}

// Whether every typed word begins a word of the name, in order (words of the name may be skipped).
bool fits(const std::vector<QString>& typed, const std::vector<QString>& words)
{
    size_t t = 0;
    for (size_t w = 0; w < words.size() && t < typed.size(); ++w)
        if (words[w].startsWith(typed[t])) ++t;
    return !typed.empty() && t == typed.size();
}

// How many names a shortened text reads as: more than one, and no rule can tell which was meant
// from the text alone.
int namesReadAs(const QString& text, const std::vector<std::vector<QString>>& nameWords)
{
    const std::vector<QString> typed = shortenedWords(text);
    int count = 0;
    for (const std::vector<QString>& words : nameWords)
        count += fits(typed, words);
    return count;
}

// Each word cut to its first 2 to 5 letters, the separators kept.
QString wordsCut(const QString& name, Rng& rng)
{
    const Words w = wordsOf(name);
    QString out;
    for (qsizetype k = 0; k < w.words.size(); ++k)
        out += w.gaps[k] + w.words[k].left(qsizetype(2 + rng() % 4));
    return out + w.gaps.back();
}

// Every word but the last cut to its initial and a full stop, a hyphen or both.
QString initials(const QString& name, Rng& rng)
{
    static const std::vector<QString> marks = {".", ". ", "-", ".-"};
    const Words w = wordsOf(name);
    QString out;
    for (qsizetype k = 0; k + 1 < w.words.size(); ++k)
        out += w.words[k].left(1) + pick(rng, marks);
    return out + w.words.back();
}

// ---- the name sets ----

struct NameSet
{
    const char* title;
    QStringList names;
    QStringList abroad; // the spelling abroad, empty for a name that is not Russian
};

NameSet generatedSet(int count, uint64_t seed = 20261215, int extraWords = 0)
{
    static const std::vector<QString> starts = {"Ново", "Старо", "Верхне", "Нижне", "Красно",
                                                "Бело", "Черно", "Велико", "Мало",  "Светло",
                                                "",     "",      "",       ""};
    static const std::vector<QString> roots = {
        "волж",  "дон",  "камен", "лес",   "бор",  "озер",   "горо",  "сибир", "урал",  "ключ",
        "берез", "сосн", "липов", "рыб",   "сол",  "желез",  "медн",  "золот", "ольх",  "вишн",
        "яр",    "кур",  "тих",   "быстр", "мир",  "солнеч", "звезд", "хабар", "чусов", "шелех",
        "щуч",   "ёлк",  "юрьев", "жуков", "цимл", "пяти",   "эльбр", "ильин", "тюмен", "яблон"};
    static const std::vector<QString> ends = {"ск",   "ово",   "ево",  "ино", "ка",  "овка", "евка",
                                              "град", "город", "поль", "ец",  "ное", "ский", "цы",
                                              "ичи",  "ье",    "инск", "ая",  "ый",  "ий"};
    static const std::vector<QString> adjectives = {"Нижний", "Верхний", "Старый",  "Новый", "Большой",
                                                    "Малый",  "Красный", "Великий", "Белый", "Сосновый"};
    static const std::vector<QString> rivers = {"Дону", "Волге", "Амуре", "Оке", "Каме", "Урале"};
    static const std::vector<QString> latinParts = {"bur", "gen", "stad", "ville", "ton",  "berg", "ford",
                                                    "hal", "mar", "lin",  "wood",  "port", "ham",  "field"};
    Rng rng(seed);
    auto word = [&] {
        QString w = pick(rng, starts) + pick(rng, roots) + pick(rng, ends);
        w[0] = w[0].toUpper();
        return w;
    };
    NameSet set{extraWords ? "generated, another seed, a word more" : "generated", {}, {}};
    for (int i = 0; i < count; ++i) {
        const int shape = int(rng() % 20);
        QString name;
        bool russian = true;
        if (shape < 3) {
            russian = false;
            for (int k = 0, parts = 2 + int(rng() % 2); k < parts; ++k)
                name += pick(rng, latinParts);
            name[0] = name[0].toUpper();
            if (rng() % 3 == 0)
                name += QStringLiteral(" ") + QString(pick(rng, latinParts)).replace(0, 1, "C");
        } else if (shape < 12) {
            name = word();
        } else if (shape < 15) {
            name = pick(rng, adjectives) + QStringLiteral(" ") + word();
        } else if (shape < 17) {
            name = word() + QStringLiteral("-на-") + pick(rng, rivers);
        } else if (shape < 19) {
            name = QStringLiteral("Усть-") + word();
        } else {
            name = word() + QStringLiteral(" ") + word();
        }
        for (int k = 0; k < extraWords; ++k)
            name += (rng() % 2 ? QStringLiteral(" ") : QStringLiteral("-")) + word();
        set.names << name;
        set.abroad << (russian ? romanise(name, English, rng) : QString());
    }
    return set;
}

NameSet syllableSet(int count)
{
    NameSet set{"syllables", benchdata::generatedNames(count), {}};
    set.abroad.fill(QString(), set.names.size());
    return set;
}

NameSet realSet(bool longNames)
{
    NameSet set{longNames ? "real, long" : "real", {}, {}};
    if (longNames)
        for (const char16_t* name : benchdata::russianLongNames) {
            set.names << QString::fromUtf16(name);
            set.abroad << QString();
        }
    for (const benchdata::PlaceName& p : benchdata::russianPlaces) {
        set.names << QString::fromUtf16(p.russian);
        set.abroad << QString::fromUtf16(p.abroad);
    }
    for (const char16_t* name : benchdata::foreignPlaces) {
        set.names << QString::fromUtf16(name);
        set.abroad << QString();
    }
    for (const char16_t* name : benchdata::shortPlaceNames) {
        set.names << QString::fromUtf16(name);
        set.abroad << QString();
    }
    return set;
}

// ---- the measurement ----

struct Tally
{
    int asked = 0;
    int typedFirst = 0;    // row 0 is the object in the ranking of the text as typed
    int keyboardFirst = 0; // ... under the rule with the keyboard's readings only
    int ruleFirst = 0;     // ... in the list the panel's rule shows
    int lost = 0;          // first as typed, not under the rule
    int beforeFirst = 0;   // ... under the rule before a name read word for word won outright
    int pickerFirst = 0;   // ... in a usual fuzzy picker's list (pickerFirstIndex)
    int ambiguous = 0;     // shortened texts that read as several names alike
    int oneNameFirst = 0;  // shortened texts that read as one name only, with the object first
    int oneNameFirstBefore = 0;
    int fit = 0;      // shortened texts that some name reads as
    int fitFirst = 0; // ... whose row 0 reads as the text too
    int fitFirstBefore = 0;
    // Of the texts several names read as, the object first when names that skip as few words are
    // ordered by the closest as typed, and by the fuller cover of their words first.
    int closestFirst = 0;
    int coverFirst = 0;
};

// The panel's rule before it read shortened names: the typed text's ranking unless a keyboard reading's
// first row is listed and strictly better.
// A usual fuzzy picker, for comparison (the kind that editors and shells offer): the typed letters
// and digits, case and ё/е aside, must appear in the name in order; a match scores 16 a letter, 8 more
// at the start of a word, 4 more right after the letter before, and loses one for each letter
// skipped between two matches. The best score first, then the shorter name, then the first. -1 when
// no name holds the letters.
int pickerFirstIndex(const QString& text, const std::vector<QString>& folded)
{
    QString typed;
    for (const QChar c : text)
        if (c.isLetterOrNumber()) typed += c.toLower() == u'ё' ? QChar(u'е') : c.toLower();
    if (typed.isEmpty()) return -1;
    int best = -1;
    int bestScore = 0;
    for (size_t i = 0; i < folded.size(); ++i) {
        const QString& name = folded[i];
        int score = 0, last = -1;
        qsizetype t = 0;
        for (qsizetype k = 0; k < name.size() && t < typed.size(); ++k) {
            if (name[k] != typed[t]) continue;
            score += 16;
            if (k == 0 || !name[k - 1].isLetterOrNumber()) score += 8;
            if (last >= 0 && k == last + 1) score += 4;
            if (last >= 0) score -= int(k - last - 1);
            last = int(k);
            ++t;
        }
        if (t < typed.size()) continue;
        if (best < 0 || score > bestScore ||
            (score == bestScore && name.size() < folded[size_t(best)].size())) {
            best = int(i);
            bestScore = score;
        }
    }
    return best;
}

void keyboardRule(const ObjectSearch& search, const QString& text, TLevDists& ranking)
{
    const int32_t typedBest = search.bestDist(text, CutOffDist);
    QString winner = text;
    if (typedBest >= CloseMatchDist) {
        int32_t best = typedBest;
        for (const SearchReading& r : otherReadings(text))
            if (const int32_t b = search.bestDist(r.text, best); b < best) {
                best = b;
                winner = r.text;
            }
    }
    search.GetDists(winner, ranking);
}

// The panel's rule before a text of several words that a name reads as decided by that alone: the
// keyboard's readings by score after no close match, then shortened names scored 50 plus the words
// they skip.
void beforeRule(const ObjectSearch& search, const ShortenedNames& shortened, const QString& text,
                TLevDists& ranking)
{
    const int32_t typedBest = search.bestDist(text, CutOffDist);
    QString winner = text;
    if (typedBest >= CloseMatchDist) {
        int32_t best = typedBest;
        std::vector<SearchReading> readings = otherReadings(text);
        for (const SearchReading& r : readings)
            if (const int32_t b = search.bestDist(r.text, best); b < best) {
                best = b;
                winner = r.text;
            }
        readings.insert(readings.begin(), SearchReading{ReadingKind::Typed, text});
        for (const SearchReading& r : readings) {
            if (best <= ShortenedScore) break;
            const ShortenedNames::Match m = shortened.find(r.text, best - ShortenedScore - 1);
            if (m.index >= 0 && ShortenedScore + m.skippedWords < best) {
                best = ShortenedScore + m.skippedWords;
                winner = shortened.name(m.index);
            }
        }
    }
    search.GetDists(winner, ranking);
}

bool firstIs(const TLevDists& ranking, const QStringList& names, int object)
{
    return visibleRowCount(ranking) > 0 && names[ranking[0].Index] == names[object];
}

// The tallies of one set of names.
struct Tallies
{
    Tally kinds[KindCount];
    Tally schemes[SchemeCount];
    Tally switchedMidway; // a name of several words, the layout switched after the first
    Tally layoutPrefix;   // the first letters typed with the other layout on
    Tally layoutCut;      // words cut, typed with the other layout on
    Tally cutWithSlip;    // words cut, one slip in a word of five letters or more
    // The time of the two rules over every query, each against the same texts.
    std::chrono::steady_clock::duration keyboardTime{}, ruleTime{}, beforeTime{};
};

void print(const NameSet& set, const Tallies& t)
{
    auto row = [](const char* what, const Tally& t) {
        if (t.asked == 0) return;
        std::printf("  %-28s %6d %8.1f %% %8.1f %% %8.1f %% %8.1f %% %6d %8.1f %%\n", what, t.asked,
                    100.0 * t.typedFirst / t.asked, 100.0 * t.keyboardFirst / t.asked,
                    100.0 * t.beforeFirst / t.asked, 100.0 * t.ruleFirst / t.asked, t.lost,
                    100.0 * t.pickerFirst / t.asked);
        if (t.fit)
            std::printf(
                "  %-28s row 0 reads as the text when a name does: %.1f %% -> %.1f %% (of %d);\n"
                "  %-28s of the texts one name only reads as (%d), that name first: %.1f %% -> %.1f %%\n",
                "", 100.0 * t.fitFirstBefore / t.fit, 100.0 * t.fitFirst / t.fit, t.fit, "",
                t.fit - t.ambiguous, 100.0 * t.oneNameFirstBefore / std::max(1, t.fit - t.ambiguous),
                100.0 * t.oneNameFirst / std::max(1, t.fit - t.ambiguous));
        if (t.ambiguous)
            std::printf(
                "  %-28s of the texts several names read as (%d), the object first: closest as typed %.1f %%,"
                " fuller cover %.1f %%\n",
                "", t.ambiguous, 100.0 * t.closestFirst / t.ambiguous, 100.0 * t.coverFirst / t.ambiguous);
    };
    std::printf("\n%s names: %lld objects\n", set.title, static_cast<long long>(set.names.size()));
    std::printf("  %-28s %6s %10s %10s %10s %10s %6s %10s\n", "query", "asked", "as typed", "keyboard",
                "before", "now", "lost", "picker");
    for (int k = 0; k < KindCount; ++k)
        row(kindNames[k], t.kinds[k]);
    row("wrong layout, a prefix", t.layoutPrefix);
    row("layout switched after a word", t.switchedMidway);
    row("words cut, wrong layout", t.layoutCut);
    row("words cut, a slip in one", t.cutWithSlip);
    std::printf(
        "  the rule's time over these queries: %.2f x the keyboard's rule alone, %.2f x the rule before\n",
        std::chrono::duration<double>(t.ruleTime) / std::chrono::duration<double>(t.keyboardTime),
        std::chrono::duration<double>(t.ruleTime) / std::chrono::duration<double>(t.beforeTime));
    std::printf("  Latin spelling by scheme:\n");
    for (int s = 0; s < SchemeCount - 1; ++s)
        row((std::string("  ") + schemeNames[s]).c_str(), t.schemes[s]);
}

void measure(const NameSet& set)
{
    QStringList keys;
    for (int i = 0; i < set.names.size(); ++i)
        keys << QString::number(100000 + i);
    ObjectSearch search;
    search.setObjects(keys, set.names);
    Rng rng(7);
    Tallies tallies;
    Tally* const kinds = tallies.kinds;
    Tally* const schemes = tallies.schemes;
    // The shortened queries draw from their own generator, so the other kinds ask what they asked
    // before these were added.
    Rng shortRng(11);
    Rng slipRng(13);
    std::vector<std::vector<QString>> nameWords;
    for (const QString& name : set.names)
        nameWords.push_back(shortenedWords(name));
    ShortenedNames shortened;
    shortened.setNames(set.names);
    std::vector<QString> folded;
    for (const QString& name : set.names)
        folded.push_back(name.toLower().replace(u'ё', u'е'));
    TLevDists typed, keyboard, before, shown;
    auto ask = [&](Tally& t, const QString& text, int object) {
        search.GetDists(text, typed);
        const auto t0 = std::chrono::steady_clock::now();
        keyboardRule(search, text, keyboard);
        const auto t1 = std::chrono::steady_clock::now();
        beforeRule(search, shortened, text, before);
        const auto t2 = std::chrono::steady_clock::now();
        const SearchReading used = search.rank(text, shown);
        tallies.keyboardTime += t1 - t0;
        tallies.beforeTime += t2 - t1;
        tallies.ruleTime += std::chrono::steady_clock::now() - t2;
        const bool a = firstIs(typed, set.names, object), b = firstIs(shown, set.names, object);
        ++t.asked;
        t.typedFirst += a;
        t.keyboardFirst += firstIs(keyboard, set.names, object);
        t.beforeFirst += firstIs(before, set.names, object);
        t.ruleFirst += b;
        const int picked = pickerFirstIndex(text, folded);
        t.pickerFirst += picked >= 0 && set.names[picked] == set.names[object];
        t.lost += a && !b;
        if (firstIs(before, set.names, object) && !b && qEnvironmentVariableIsSet("KOLVANE_QUALITY_WORSE"))
            std::printf("  worse than before: '%s' for '%s': first '%s' %d, before '%s' %d\n",
                        qPrintable(text), qPrintable(set.names[object]),
                        visibleRowCount(shown) ? qPrintable(set.names[shown[0].Index]) : "",
                        visibleRowCount(shown) ? shown[0].Dist : -2, qPrintable(set.names[before[0].Index]),
                        before[0].Dist);
        if (a && !b && qEnvironmentVariableIsSet("KOLVANE_QUALITY_LOST")) {
            std::printf("  lost: '%s' for '%s': read as '%s', first '%s' %d (typed %d)\n", qPrintable(text),
                        qPrintable(set.names[object]), qPrintable(used.text),
                        qPrintable(set.names[shown[0].Index]), shown[0].Dist, typed[0].Dist);
        }
    };
    for (int object = 0; object < set.names.size(); ++object) {
        const QString& name = set.names[object];
        const bool russian = !set.abroad[object].isEmpty();
        const qsizetype length = name.size();
        const qsizetype cut = length <= 3 ? length : 3 + qsizetype(rng() % size_t(length - 3));
        ask(kinds[Prefix], name.left(cut), object);
        ask(kinds[Slip], slip(name, rng), object);
        const QString layout = otherLayout(name);
        ask(kinds[WrongLayout], rng() % 2 ? layout : layout.toLower(), object);
        ask(tallies.layoutPrefix, otherLayout(name.left(cut)).toLower(), object);
        if (const qsizetype gap = name.indexOf(QRegularExpression(QStringLiteral("[ -]"))); gap > 0)
            ask(tallies.switchedMidway, name.left(gap + 1) + otherLayout(name.mid(gap + 1)), object);
        if (wordsOf(name).words.size() >= 2) {
            // Whether a shortened text names its object alone, or reads as several names alike
            // (where no rule can know which one was meant).
            auto askShortened = [&](Tally& t, const QString& text) {
                const int firstNow = t.ruleFirst, firstBefore = t.beforeFirst;
                ask(t, text, object);
                const int readAs = namesReadAs(text, nameWords);
                if (readAs == 0) return;
                ++t.fit;
                const std::vector<QString> typedWords = shortenedWords(text);
                auto rowFits = [&](const TLevDists& r) {
                    return visibleRowCount(r) > 0 && fits(typedWords, nameWords[size_t(r[0].Index)]);
                };
                t.fitFirst += rowFits(shown);
                if (!rowFits(shown) && qEnvironmentVariableIsSet("KOLVANE_QUALITY_MISSES")) {
                    TLevDists again;
                    const SearchReading used = search.rank(text, again);
                    std::printf("  miss: '%s' for '%s': read as '%s', first '%s' %d\n", qPrintable(text),
                                qPrintable(name), qPrintable(used.text),
                                visibleRowCount(shown) ? qPrintable(set.names[shown[0].Index]) : "",
                                visibleRowCount(shown) ? shown[0].Dist : -2);
                }
                t.fitFirstBefore += rowFits(before);
                if (readAs > 1) {
                    ++t.ambiguous;
                    const FitOrders o = fitOrders(text, typedWords, nameWords, set.names);
                    t.closestFirst += o.closest >= 0 && set.names[o.closest] == name;
                    t.coverFirst += o.cover >= 0 && set.names[o.cover] == name;
                } else {
                    t.oneNameFirst += t.ruleFirst > firstNow;
                    t.oneNameFirstBefore += t.beforeFirst > firstBefore;
                }
            };
            const QString cut = wordsCut(name, shortRng);
            askShortened(kinds[WordsCut], shortRng() % 2 ? cut : cut.toLower());
            askShortened(kinds[Initials], initials(name, shortRng));
            ask(tallies.layoutCut, otherLayout(wordsCut(name, shortRng)), object);
            // A slip in a word cut to five letters or more: its own generator, so the rest stays.
            const Words w = wordsOf(name);
            QString slipped;
            bool made = false;
            for (qsizetype k = 0; k < w.words.size(); ++k) {
                QString word = w.words[k].left(qsizetype(5 + slipRng() % 3));
                if (!made && word.size() >= 5) {
                    word = slip(word, slipRng);
                    made = true;
                }
                slipped += w.gaps[k] + word;
            }
            if (made) ask(tallies.cutWithSlip, slipped + w.gaps.back(), object);
        }
        if (!russian) continue;
        const Scheme scheme = Scheme(rng() % 3); // the schemes people type
        const QString latin = romanise(name, scheme, rng);
        ask(kinds[LatinSpelling], rng() % 2 ? latin : latin.toLower(), object);
        ask(kinds[Abroad], set.abroad[object], object);
        for (int s = 0; s < SchemeCount - 1; ++s)
            ask(schemes[s], romanise(name, Scheme(s), rng), object);
    }
    print(set, tallies);
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 99;
    if (argc == 3 && std::string(argv[1]) == "--seed") seed = std::stoull(argv[2]);
    std::printf("Share of queries whose object is row 0 of the list: ranked as typed; under the rule with\n"
                "the keyboard's readings only; and under the rule with every reading, shortened names\n"
                "included. 'lost': first as typed but not under the rule.\n");
    measure(generatedSet(2300));
    measure(realSet(false));
    measure(realSet(true));
    measure(syllableSet(2300));
    measure(generatedSet(2300, seed, 1));
    return 0;
}
