#include "SearchReadings.h"

#include <algorithm>
#include <string_view>

namespace {

// The two layouts key by key: a character of usKeys and the one at the same place in ruKeys are
// typed by the same key.
constexpr std::u16string_view usKeys = u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~";
constexpr std::u16string_view ruKeys = u"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
static_assert(usKeys.size() == ruKeys.size());

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isCyrillicLetter(char16_t c)
{
    return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451;
}

QString mapKeys(const QString& text, std::u16string_view from, std::u16string_view to)
{
    QString out = text;
    for (QChar& c : out) {
        const size_t k = from.find(c.unicode());
        if (k != from.npos) c = QChar(to[k]);
    }
    return out;
}

// ---- transliteration ----

// The Latin letters with diacritics of ISO 9 and GOST 7.79 A, as the plain spelling they stand for
// or the Russian letter itself.
char16_t plainDiacritic(char16_t c)
{
    switch (c) {
    case u'č':
        return u'ч';
    case u'š':
        return u'ш';
    case u'ž':
        return u'ж';
    case u'ŝ':
        return u'щ';
    case u'ë':
        return u'ё';
    case u'è':
        return u'э';
    case u'é':
        return u'е';
    case u'û':
        return u'ю';
    case u'â':
        return u'я';
    case u'ĭ':
    case u'ǐ':
    case u'ŭ':
        return u'й';
    case u'ǔ':
        return u'ю';
    case u'ǎ':
        return u'я';
    default:
        return 0;
    }
}

bool isRussianVowel(char16_t c)
{
    return std::u16string_view(u"аеёиоуыэюя").find(c) != std::u16string_view::npos;
}

// Letters after which Russian spelling writes и, never ы.
bool takesI(char16_t c)
{
    return std::u16string_view(u"кгхжшчщ").find(c) != std::u16string_view::npos;
}

struct Rule
{
    std::u16string_view latin;
    std::u16string_view cyrillic;
};

// Spellings read before single letters, longest first where one begins another. Context decides the
// ones left out here (y, i, ia, yo, ts). GOST 7.79 B marks ы as y' and э as e`.
constexpr Rule multiLetter[] = {
    {u"shch", u"щ"}, {u"sch", u"щ"}, {u"shh", u"щ"}, {u"zh", u"ж"}, {u"kh", u"х"}, {u"tc", u"ц"},
    {u"tz", u"ц"},   {u"ch", u"ч"},  {u"sh", u"ш"},  {u"ph", u"ф"}, {u"yu", u"ю"}, {u"ju", u"ю"},
    {u"iu", u"ю"},   {u"ya", u"я"},  {u"ja", u"я"},  {u"ye", u"е"}, {u"je", u"е"}, {u"jo", u"ё"},
    {u"ck", u"к"},   {u"cz", u"ц"},  {u"y'", u"ы"},  {u"e`", u"э"}, {u"x", u"кс"},
};

constexpr std::u16string_view singleLatin = u"abcdefghijklmnopqrstuvwz";
constexpr std::u16string_view singleCyrillic = u"абцдефгхийклмнопкрстуввз";
static_assert(singleLatin.size() == singleCyrillic.size());

class Transliterator
{
public:
    explicit Transliterator(const QString& text) : m_text(text), m_n(text.size()) {}

    QString run()
    {
        qsizetype i = 0;
        while (i < m_n) {
            const bool upper = m_text[i].isUpper();
            std::u16string_view piece;
            if (const char16_t d = plainDiacritic(lower(i))) {
                m_single = d;
                piece = {&m_single, 1};
                i += 1;
            } else if (isAsciiLetter(m_text[i].unicode())) {
                piece = letters(i);
            } else if (isApostrophe(i)) {
                // ' after a letter is the soft sign; doubled, or ", the hard sign.
                const bool doubled = i + 1 < m_n && m_text[i] == u'\'' && m_text[i + 1] == u'\'';
                piece = doubled || m_text[i] == u'"' ? u"ъ" : u"ь";
                i += doubled ? 2 : 1;
            } else {
                m_out += m_text[i++];
                continue;
            }
            const qsizetype at = m_out.size();
            m_out += QString::fromUtf16(piece.data(), qsizetype(piece.size()));
            if (upper && at < m_out.size()) m_out[at] = m_out[at].toUpper();
        }
        return m_out;
    }

private:
    char16_t lower(qsizetype k) const { return k < m_n ? m_text[k].toLower().unicode() : 0; }
    bool isLetterAt(qsizetype k) const
    {
        if (k < 0 || k >= m_n) return false;
        const char16_t c = m_text[k].unicode();
        return isAsciiLetter(c) || isCyrillicLetter(c) || plainDiacritic(m_text[k].toLower().unicode());
    }
    bool wordEndAt(qsizetype k) const { return !isLetterAt(k) && !isApostrophe(k); }
    bool isApostrophe(qsizetype k) const
    {
        if (k <= 0 || k >= m_n || !isLetterAt(k - 1)) return false;
        const char16_t c = m_text[k].unicode();
        return c == u'\'' || c == u'"' || c == u'`' || c == u'’';
    }
    // The Russian letter last written, in lower case; 0 at the start of a word.
    char16_t lastOut(qsizetype i) const
    {
        if (i == 0 || !isLetterAt(i - 1) || m_out.isEmpty()) return 0;
        return m_out.back().toLower().unicode();
    }
    bool matches(qsizetype i, std::u16string_view latin) const
    {
        for (size_t k = 0; k < latin.size(); ++k)
            if (lower(i + qsizetype(k)) != latin[k]) return false;
        return true;
    }

    // The Russian letters for the Latin spelling at i; advances i past it.
    std::u16string_view letters(qsizetype& i)
    {
        const char16_t prev = lastOut(i);
        const bool afterVowel = prev == 0 || isRussianVowel(prev);
        // ts is ц, but the common ending -tsk is тск (Bratsk, Irkutsk) except after e (Donetsk).
        if (matches(i, u"tsk") && prev != u'е') {
            i += 1;
            return u"т";
        }
        if (matches(i, u"ts")) {
            i += 2;
            return u"ц";
        }
        // yo is ё inside a word, йо at its start (Yoshkar-Ola).
        if (matches(i, u"yo")) {
            i += 2;
            return prev == 0 ? u"йо" : u"ё";
        }
        // ia is я, but a word ending -ia after a consonant is -ия (Sofia, Rossiia).
        if (matches(i, u"ia")) {
            const bool ending = wordEndAt(i + 2) && !afterVowel;
            i += 2;
            return ending ? u"ия" : u"я";
        }
        for (const Rule& r : multiLetter) {
            if (matches(i, r.latin)) {
                i += qsizetype(r.latin.size());
                return r.cyrillic;
            }
        }
        const char16_t c = lower(i);
        const bool wordEnd = wordEndAt(i + 1);
        i += 1;
        if (c == u'y') {
            // й after a vowel (-ay, -oy, -iy), ы after a consonant, и after к г х ж ш ч щ; at the end
            // of a word after a consonant the adjective's -ый / -ий (Krasny, Nevsky).
            if (afterVowel) return u"й";
            if (takesI(prev)) return wordEnd ? u"ий" : u"и";
            return wordEnd ? u"ый" : u"ы";
        }
        if (c == u'i' && wordEnd && prev != 0 && isRussianVowel(prev)) return u"й"; // -ai, -oi, -ii
        const size_t k = singleLatin.find(c);
        return k == singleLatin.npos ? std::u16string_view() : singleCyrillic.substr(k, 1);
    }

    const QString& m_text;
    const qsizetype m_n;
    QString m_out;
    char16_t m_single = 0;
};

bool holds(const QString& text, bool (*test)(char16_t))
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return test(c.unicode()); });
}

} // namespace

QString russianLayoutReading(const QString& text)
{
    QString out = mapKeys(text, usKeys, ruKeys);
    // The Russian layout's full stop and comma lie on the / key.
    for (QChar& c : out) {
        if (c == u'/')
            c = u'.';
        else if (c == u'?')
            c = u',';
    }
    return out;
}

QString latinLayoutReading(const QString& text)
{
    return mapKeys(text, ruKeys, usKeys);
}

QString latinBaseLetters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Latin-1 Supplement to Latin Extended-B, and Latin Extended Additional: no other block holds
        // Latin letters with marks, and Cyrillic ones (й, ё) must stay.
        const bool latinBlock = (u >= 0xC0 && u < 0x250) || (u >= 0x1E00 && u < 0x1F00);
        if (!latinBlock || !c.isLetter() || plainDiacritic(c.toLower().unicode())) {
            out += c;
            continue;
        }
        // Letters Unicode does not decompose into a base letter and marks.
        static constexpr std::u16string_view bare = u"ıİłŁøØđĐ", base = u"iIlLoOdD";
        if (const size_t k = bare.find(u); k != bare.npos) {
            out += QChar(base[k]);
            continue;
        }
        if (u == u'ß') {
            out += QLatin1String("ss");
            continue;
        }
        const QString parts = QString(c).normalized(QString::NormalizationForm_D);
        const bool marked = parts.size() > 1 && isAsciiLetter(parts[0].unicode()) &&
                            std::all_of(parts.begin() + 1, parts.end(), [](QChar m) { return m.isMark(); });
        out += marked ? parts[0] : c;
    }
    return out;
}

QString transliterationReading(const QString& text)
{
    return Transliterator(latinBaseLetters(text)).run();
}

std::vector<SearchReading> otherReadings(const QString& text)
{
    std::vector<SearchReading> readings;
    auto add = [&](ReadingKind kind, QString reading) {
        if (reading == text) return;
        for (const SearchReading& r : readings)
            if (r.text == reading) return;
        readings.push_back({kind, std::move(reading)});
    };
    const bool latin = holds(latinBaseLetters(text), isAsciiLetter);
    if (latin) add(ReadingKind::RussianLayout, russianLayoutReading(text));
    if (holds(text, isCyrillicLetter)) add(ReadingKind::LatinLayout, latinLayoutReading(text));
    if (latin) add(ReadingKind::Transliteration, transliterationReading(text));
    return readings;
}
