#pragma once
// Other readings of a search text, for the keyboard's usual slips: the same keys read on the other
// keyboard layout (Russian ЙЦУКЕН and US QWERTY, both ways), and Latin letters read as a Russian
// transliteration. Pure functions; any thread.

#include <QString>

#include <vector>

// Which reading of a panel's text a ranking was made for.
enum class ReadingKind
{
    Typed,           // the text as typed
    RussianLayout,   // keys typed on the US layout, read on the Russian one ("vjcrdf" -> "москва")
    LatinLayout,     // keys typed on the Russian layout, read on the US one ("ьфшт" -> "main")
    Transliteration, // Latin letters read as Russian ones ("moskva" -> "москва")
    Shortened // a name of several words as people shorten it ("П-Камчатский"); text is that name
};

struct SearchReading
{
    ReadingKind kind = ReadingKind::Typed;
    QString text;
};

// The text with every character of a US layout key replaced by what the Russian layout puts on that
// key: Latin letters, [ ] ; ' , . ` (and shifted { } : " < > ~) for х ъ ж э б ю ё, and / ? for the
// Russian layout's . and ,. Other characters stay, Cyrillic ones included. Case is kept.
QString russianLayoutReading(const QString& text);
// The text with every Russian letter replaced by the character of its key on the US layout (х -> [,
// б -> ,, ё -> ` and so on). Other characters stay, Latin ones included. Case is kept.
QString latinLayoutReading(const QString& text);
// The text with its Latin letters read as a Russian transliteration, whichever of the usual schemes
// wrote them: GOST and ISO 9 (with or without diacritics: c, č, shh, ŝ, j), BGN/PCGS (kh, ts, shch,
// ye, yu, ya, y, '), the passport scheme (kh, tc, iu, ia, ie) and informal spellings (h, x, w, sch,
// ju, ja, jo, yo, y for ы, й and -ый/-ий endings). Other Latin letters with marks are read as the
// letters under them first ("Ağdam" -> "Агдам", "Järve" -> "Ярве"). Other characters stay. The first
// letter of each match keeps its case.
QString transliterationReading(const QString& text);
// The text with every Latin letter that carries marks, other than those the transliteration reads
// itself (č, š, ž, ŝ, ë, è, é, û, â, ĭ, ǐ, ŭ, ǔ, ǎ), replaced by the letter under the marks (ğ -> g,
// ä -> a, ā -> a, ı -> i, ł -> l, ø -> o, đ -> d, ß -> ss). Case is kept; other characters stay.
QString latinBaseLetters(const QString& text);

// The readings of text worth ranking besides the text itself, in the order in which a tie between
// them is settled: the other layout (towards Russian when the text holds a Latin letter, towards
// Latin when it holds a Cyrillic one), then the transliteration (when it holds a Latin letter). A
// reading equal to the text, or to an earlier reading, is left out.
std::vector<SearchReading> otherReadings(const QString& text);
