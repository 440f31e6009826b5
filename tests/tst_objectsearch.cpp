// The name score and the ranking: worked cases, a randomized cross-check of the bit-parallel score
// against a plain full-matrix edit distance, and the sort order of equal records against the
// ranking's quicksort written plainly, recursion and all.

#include "ObjectSearch.h"
#include "PlainScorer.h"

#include <QCollator>
#include <QLocale>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// A random text over a small alphabet, so that words repeat, overlap and tie.
QString randomText(QRandomGenerator& rng, int maxLength)
{
    // Blanks occur more than once, which makes them likelier and yields short words. The two
    // surrogate halves are drawn separately, so texts also hold unpaired ones, as a user's text
    // may.
    static const QString alphabet =
        QStringLiteral("abcABC иваНОВёЁя  ,.-/\t") + QChar(0xD800) + QChar(0xDC00);
    // The upper bound of bounded() is exclusive; the added 1 lets maxLength itself occur, and 0
    // gives the empty text.
    const int length = int(rng.bounded(maxLength + 1));
    QString t;
    for (int i = 0; i < length; ++i)
        t += alphabet[int(rng.bounded(int(alphabet.size())))];
    return t;
}

// The ranking order and quicksort written out plainly, over the names themselves.
struct PlainRanking
{
    // A reference, so the list must outlive this object, and its order must be the one the
    // records' Index values were given for.
    const QStringList& names;
    QCollator collator;

    // Negative, zero or positive like a usual comparison. Zero is possible for different records,
    // when score and name are both equal; their order is then left to the sort.
    int compare(const TLevDist& l, const TLevDist& r) const
    {
        if (l.Dist != r.Dist) return l.Dist - r.Dist;
        return collator.compare(names[l.Index], names[r.Index]);
    }
    // Both bounds are inclusive. The sort isn't stable, and where equal records end up depends on
    // the pivot's place, the scans and the swaps. The test holds the ranking to exactly that
    // order, so another sorting method or pivot choice here would change what is expected.
    void sort(TLevDists& a, int l, int r) const
    {
        if (a.empty() || r - l <= 0) return;
        int i;
        do {
            i = l;
            int j = r;
            // A copy, because the swaps below may move the record out of the middle slot while the
            // scans still compare with it.
            const TLevDist pivot = a[size_t(l + (r - l) / 2)];
            do {
                // Both scans also stop at records equal to the pivot. That keeps them inside the
                // range on the first pass and makes equal records change places, which is how ties
                // lose their original order.
                while (compare(a[size_t(i)], pivot) < 0)
                    ++i;
                while (compare(a[size_t(j)], pivot) > 0)
                    --j;
                // With i equal to j there is nothing to swap, but both still have to step past the
                // record, or the loop would not end.
                if (i <= j) {
                    if (i != j) std::swap(a[size_t(i)], a[size_t(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            // Here j is below i and the range is split. The left part is sorted by recursion, and
            // the right part by going round again with l moved up to i.
            if (l < j) sort(a, l, j);
            l = i;
        } while (i < r);
    }
    // Scores each object, then sorts. ElemDists[0] is the ID's score, ElemDists[1] the name's, and
    // Dist the smaller of the two, which is what the order rests on.
    TLevDists rank(const QStringList& keys, const QString& text) const
    {
        TLevDists out(size_t(keys.size()));
        for (int i = 0; i < keys.size(); ++i) {
            TLevDist& d = out[size_t(i)];
            d.Index = i;
            // Name scores start at 0, so -1 puts an exact ID ahead of any name, however well that
            // name fits. The comparison is exact: case and blanks count.
            d.ElemDists[0] = text == keys[i] ? -1 : NoMatchDist + NoOverlapPenalty;
            d.ElemDists[1] = plain::nameDistance(text, names[i]);
            d.Dist = d.ElemDists[1] < d.ElemDists[0] ? d.ElemDists[1] : d.ElemDists[0];
        }
        // For no objects the upper bound becomes -1, which sort() turns away at its start.
        sort(out, 0, int(out.size()) - 1);
        return out;
    }
};

// Takes the default locale at the moment of the call, so a test that changes the default has to do
// so before calling this.
QCollator localeCollator()
{
    // With round brackets in place of the braces, this would declare a function instead of a
    // collator.
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseSensitive);
    return c;
}

// The order as indexes tells apart records that share both score and name, which a list of names
// could not.
QList<int> indexes(const TLevDists& ranking)
{
    QList<int> r;
    for (const TLevDist& d : ranking)
        r << d.Index;
    return r;
}

} // namespace

class TestObjectSearch : public QObject
{
    Q_OBJECT

private slots:
    void normalise_data();
    void normalise();
    void nameDistance_data();
    void nameDistance();
    void nameDistanceMatchesPlainMatrix_data();
    void nameDistanceMatchesPlainMatrix();
    void rankingMatchesPlainQuicksort_data();
    void rankingMatchesPlainQuicksort();
    void exactId_data();
    void exactId();
    void visibleRows_data();
    void visibleRows();
    void rowTextOfEmptyName();
    void layoutReadings_data();
    void layoutReadings();
    void transliteration_data();
    void transliteration();
    void readingsWorthRanking_data();
    void readingsWorthRanking();
    void bestDistMatchesRanking();
    void readingRule_data();
    void readingRule();
    void shortenedNames_data();
    void shortenedNames();
    void shortenedWithSlip_data();
    void shortenedWithSlip();
};

// Gives each text's two stages: PrepareText keeps the length and replaces characters one for one,
// then SortWords orders the words by code unit and joins them without blanks.
void TestObjectSearch::normalise_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prepared");
    QTest::addColumn<QString>("sorted");
    QTest::newRow("separators become blanks, nothing collapsed") << "A,b.C-d  "
                                                                 << "a b c d  "
                                                                 << "abcd";
    // The empty word after the last blank sorts first and adds nothing to the joined text.
    QTest::newRow("trailing blank is an empty word") << "main st "
                                                     << "main st "
                                                     << "mainst";
    // A word that is the beginning of another sorts before it: и, и, иванов.
    QTest::newRow("equal words and prefixes") << "иванов и и "
                                              << "иванов и и "
                                              << "иииванов";
    // Plain code unit order, not the alphabet's: ё is U+0451 and я is U+044F.
    QTest::newRow("Ё lowered, ё after я") << "ЁЖ ЯЯ"
                                          << "ёж яя"
                                          << "яяёж";
    QTest::newRow("digits before Latin before Cyrillic") << "б b 2"
                                                         << "б b 2"
                                                         << "2bб";
    // None of these three characters splits words, so the whole text is one word and sorting
    // leaves it alone.
    QTest::newRow("tab, slash and no-break space stay") << "A/B\tC\u00A0D"
                                                        << "a/b\tc\u00A0d"
                                                        << "a/b\tc\u00A0d";
    QTest::newRow("blanks only") << "   "
                                 << "   "
                                 << "";
    // Sorting by code unit puts the word U+D800 before the one that starts with U+DC00. Joining
    // them then happens to form a valid pair, which must not be treated in a special way.
    QTest::newRow("unpaired surrogates kept")
        << QString(QChar(0xDC00)) + "A " + QChar(0xD800) << QString(QChar(0xDC00)) + "a " + QChar(0xD800)
        << QString(QChar(0xD800)) + QChar(0xDC00) + "a";
}

void TestObjectSearch::normalise()
{
    QFETCH(QString, text);
    QFETCH(QString, prepared);
    QFETCH(QString, sorted);
    QCOMPARE(PrepareText(text), prepared);
    QCOMPARE(SortWords(PrepareText(text)), sorted);
}

// Two cases make up these scores. If one text, without its blanks, lies inside the other, the
// score is the difference in length: "mainst" in "mainstreet" gives 10 - 6 = 4. Otherwise it is 50
// plus the insertions and deletions between the sorted words, that is both lengths less twice the
// longest common subsequence: "abc" and "abd" give 50 + 3 + 3 - 2 * 2 = 52. A wholly empty text
// stands apart with 100050.
void TestObjectSearch::nameDistance_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("score");
    QTest::newRow("prefix of the name") << "Main St."
                                        << "main street" << 4;
    QTest::newRow("same words, other order") << "st. john"
                                             << "John-St" << 50;
    QTest::newRow("one letter differs") << "abc"
                                        << "abd" << 52;
    QTest::newRow("Cyrillic prefix") << "иван"
                                     << "Иванов И.И." << 4;
    // The name isn't empty, but nothing is left of it once prepared and sorted: 50 + 3 + 0.
    QTest::newRow("name only a separator") << "abc"
                                           << "-" << 53;
    QTest::newRow("name only separators and blanks") << "ab"
                                                     << ". ," << 52;
    QTest::newRow("empty search") << ""
                                  << "any" << 100050;
    QTest::newRow("empty name") << "any"
                                << "" << 100050;
    QTest::newRow("case does not count") << "ABC"
                                         << "abc" << 0;
    QTest::newRow("separators do not count") << "a,b"
                                             << "a-b" << 0;
    QTest::newRow("reversed words") << "john st"
                                    << "st john" << 50;
    QTest::newRow("part of name, blanks ignored") << "ab"
                                                  << "abc x" << 2;
    QTest::newRow("two different letters") << "a"
                                           << "B" << 52;
    QTest::newRow("no letter in common") << "abc"
                                         << "xyz" << 56;
    // The slash is no separator and counts as a letter: "a/b" against "ab" gives 50 + 3 + 2 - 2 *
    // 2 = 51.
    QTest::newRow("slash compared as is") << "a/b"
                                          << "a b" << 51;
    // An empty remainder isn't taken as lying inside the name, or the score would be 2.
    QTest::newRow("blank search takes the penalty") << " "
                                                    << "ab" << 52;
    QTest::newRow("search of 200 units against a short name")
        << QString(200, u'ж') << "Жук" << 50 + 200 + 3 - 2 * 1;
    // The second unit's match must carry through the all-ones middle word and restore the third.
    const QString threeWords = QString(64, u'a') + u' ' + QString(64, u'b') + u' ' + QString(64, u'c');
    // Each letter fills 64 units, one whole machine word of the bit pattern. The sorted text has c
    // after a, while the name has c first, so just one of the two letters can be matched.
    QTest::newRow("carry through an untouched word") << threeWords << "ca" << 50 + 192 + 2 - 2 * 1;
    QTest::newRow("carry, both texts long")
        << threeWords << u'c' + QString(200, u'x') + u'a' << 50 + 192 + 202 - 2;
}

void TestObjectSearch::nameDistance()
{
    QFETCH(QString, search);
    QFETCH(QString, name);
    QFETCH(int, score);
    QCOMPARE(NameDistance(search, name), score);
    // The score is symmetric, so exchanging the texts must not change it, although they may take
    // different roles inside.
    QCOMPARE(NameDistance(name, search), score);
    // The ranking scores with the search text as the bit pattern, whichever text is longer.
    ObjectSearch os;
    TLevDists ranking;
    os.setObjects({"id"}, {name});
    os.GetDists(search, ranking);
    QCOMPARE(ranking.at(0).ElemDists[1], score);
    // The same ObjectSearch is loaded a second time, so this also holds setObjects to replacing
    // the earlier objects.
    os.setObjects({"id"}, {search});
    os.GetDists(name, ranking);
    QCOMPARE(ranking.at(0).ElemDists[1], score);
}

void TestObjectSearch::nameDistanceMatchesPlainMatrix_data()
{
    QTest::addColumn<int>("maxSearch");
    QTest::addColumn<int>("maxName");
    QTest::addColumn<int>("pairs");
    // The pairs are a multiple of the 30 names scored per search text: 3000 make 100 rounds, 600
    // make 20 and 150 make 5.
    QTest::newRow("short texts") << 12 << 30 << 3000;
    // Up to 140 units of search text need three 64-bit words, and names of up to 70 units fall on
    // both sides of one word.
    QTest::newRow("around one machine word") << 140 << 70 << 600;
    QTest::newRow("long texts both ways") << 300 << 300 << 150;
}

// Random pairs through both NameDistance and a prepared ObjectSearch (whose name data and masks
// are built differently), each against the full matrix.
void TestObjectSearch::nameDistanceMatchesPlainMatrix()
{
    QFETCH(int, maxSearch);
    QFETCH(int, maxName);
    QFETCH(int, pairs);
    // A fixed seed repeats the same texts on each run, so a failure can be reproduced; adding
    // maxSearch gives each row its own sequence.
    QRandomGenerator rng(20240611u + uint(maxSearch));
    constexpr int namesPerSearch = 30;
    for (int round = 0; round < pairs / namesPerSearch; ++round) {
        const QString search = randomText(rng, maxSearch);
        QStringList keys, names;
        for (int k = 0; k < namesPerSearch; ++k) {
            keys << QString::number(k);
            names << randomText(rng, maxName);
        }
        ObjectSearch os;
        os.setObjects(keys, names);
        TLevDists ranking;
        os.GetDists(search, ranking);
        QCOMPARE(int(ranking.size()), namesPerSearch);
        for (const TLevDist& r : ranking) {
            // The ranking is sorted, so a record's place says nothing about its name; Index leads
            // back to it.
            const QString& name = names[r.Index];
            const int32_t expected = plain::nameDistance(search, name);
            // Both ways of scoring are held against the plain matrix, and the message prints all
            // three numbers to show which one differs. The alphabet has no percent sign, so a
            // random text can't be mistaken for a place marker by the later arg() calls.
            if (NameDistance(search, name) != expected || r.ElemDists[1] != expected)
                QFAIL(
                    qPrintable(QStringLiteral("search '%1' name '%2': plain %3, NameDistance %4, ranking %5")
                                   .arg(search, name)
                                   .arg(expected)
                                   .arg(NameDistance(search, name))
                                   .arg(r.ElemDists[1])));
        }
    }
}

void TestObjectSearch::rankingMatchesPlainQuicksort_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("objects");
    QTest::newRow("C locale, many ties") << "C" << 400;
    QTest::newRow("Russian collation, many ties") << "ru_RU" << 400;
    QTest::newRow("one object") << "C" << 1;
    QTest::newRow("no objects") << "C" << 0;
}

// Names drawn from a few words repeat often, so many records share Dist and name: their final
// order is the quicksort's, and must be the plain quicksort's exactly.
void TestObjectSearch::rankingMatchesPlainQuicksort()
{
    QFETCH(QString, locale);
    QFETCH(int, objects);
    if (locale == "ru_RU")
        // Without the Russian collation this row would quietly prove what the C row proves: in it
        // 'ё' sorts before 'ж', against their code units.
        QVERIFY2(QCollator(QLocale(locale)).compare(QStringLiteral("ё"), QStringLiteral("ж")) < 0,
                 "the Russian collation is missing (Qt without ICU, and no ru_RU locale installed)");
    // The default locale is the process's: it is restored however the test ends.
    const auto restore = qScopeGuard([saved = QLocale()] { QLocale::setDefault(saved); });
    // Set after the guard has saved the old default, and before the objects are loaded and the
    // plain ranking's collator is made, so that both sides compare names by the same locale.
    QLocale::setDefault(QLocale(locale));
    // Pairs that differ in case alone, a name of just a separator and an empty one make the
    // collator and the tie order matter.
    const QStringList words = {"Иванов", "иванов", "Ivanov", "ivan", "Петров", "ab", "AB", "-", ""};
    QRandomGenerator rng(7u);
    QStringList keys, names;
    for (int i = 0; i < objects; ++i) {
        // IDs run from 0 to 19, so with 400 objects many share one. The text "7" then brings
        // several records with the score -1, ordered among themselves by name.
        keys << QString::number(rng.bounded(20));
        QString name = words[int(rng.bounded(int(words.size())))];
        if (rng.bounded(3) == 0) name += u' ' + words[int(rng.bounded(int(words.size())))];
        names << name;
    }
    ObjectSearch os;
    os.setObjects(keys, names);
    // Holds a reference to names, so the list must not change from here on.
    const PlainRanking plain{names, localeCollator()};
    // Covers both alphabets, an ID, a two-word text with a separator, and the empty text, which
    // scores all non-empty names alike and leaves their order to collation and quicksort.
    for (const QString text : {"иван", "ab", "7", "", "Ivanov -"}) {
        TLevDists ranking;
        os.GetDists(text, ranking);
        const TLevDists expected = plain.rank(keys, text);
        // Compared first and as a whole: equal scores in a different order of indexes are already
        // a failure.
        QCOMPARE(indexes(ranking), indexes(expected));
        for (size_t k = 0; k < ranking.size(); ++k) {
            QCOMPARE(ranking[k].Dist, expected[k].Dist);
            QCOMPARE(ranking[k].ElemDists[0], expected[k].ElemDists[0]);
            QCOMPARE(ranking[k].ElemDists[1], expected[k].ElemDists[1]);
        }
    }
}

void TestObjectSearch::exactId_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("listed"); // indexes of the rows a list shows
    const QStringList keys = {"K1", "k2", "K2", ""};
    const QStringList names = {"Alphabet", "Betagamma", "Alephbet", ""};
    QTest::newRow("exact ID listed alone") << keys << names << "K1" << QList<int>{0};
    // With the wrong case, names alone decide. The nearest are "Alphabet" and "Alephbet" with 50 +
    // 2 + 8 = 60, past the last listed score of 58, so the list is empty.
    QTest::newRow("ID case counts") << keys << names << "k1" << QList<int>{};
    // The blank keeps the text from equalling the ID "alpha", so the row isn't listed alone. The
    // names score 0 and 50 + 5 + 5 - 2 * 4 = 52, and both are listed.
    QTest::newRow("appended blank ranks by name")
        << QStringList{"alpha", "x"} << QStringList{"alpha", "alphb"} << "alpha " << QList<int>{0, 1};
    // Both records score -1, so the name decides and Eta comes first. An exact ID shows one row
    // even when others share it.
    QTest::newRow("shared ID: smaller name first")
        << QStringList{"7", "7"} << QStringList{"Zeta", "Eta"} << "7" << QList<int>{1};
    QTest::newRow("empty text matches an empty ID") << keys << names << "" << QList<int>{3};
    // Without an ID to match, the empty text scores 100050 and nothing is listed.
    QTest::newRow("empty text, no empty ID") << QStringList{"a"} << QStringList{"a"} << "" << QList<int>{};
}

void TestObjectSearch::exactId()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(QList<int>, listed);
    ObjectSearch os;
    os.setObjects(keys, names);
    TLevDists ranking;
    os.GetDists(text, ranking);
    QList<int> shown = indexes(ranking).mid(0, visibleRowCount(ranking));
    QCOMPARE(shown, listed);
    // Checked for the unlisted records too: -1 marks an exact ID, and no other record may carry
    // it.
    for (const TLevDist& r : ranking)
        QCOMPARE(r.ElemDists[0] == -1, keys[r.Index] == text);
}

void TestObjectSearch::visibleRows_data()
{
    QTest::addColumn<QList<int>>("dists");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty ranking") << QList<int>{} << 0;
    // Counting stops at the first score of 59 or more, so the 1 behind it isn't counted. The
    // function relies on the order it is given and does not sort.
    QTest::newRow("58 listed, 59 ends the list") << QList<int>{0, 58, 59, 1} << 2;
    QTest::newRow("first record at the cut-off") << QList<int>{59, 0} << 0;
    // A first score of -1 limits the list to one row, whatever follows.
    QTest::newRow("exact ID alone") << QList<int>{-1, -1, 0} << 1;
    QTest::newRow("at most 100 rows") << QList<int>(150, 3) << 100;
}

void TestObjectSearch::visibleRows()
{
    QFETCH(QList<int>, dists);
    QFETCH(int, rows);
    TLevDists ranking;
    // The records are made by hand and need not be sorted; visibleRowCount is given nothing but
    // the ranking.
    for (int d : dists)
        ranking.push_back(TLevDist{{d, d}, d, 0});
    QCOMPARE(visibleRowCount(ranking), rows);
}

void TestObjectSearch::rowTextOfEmptyName()
{
    // Only a truly empty name is replaced by the fixed text; a name made of a separator is shown
    // as it is.
    QCOMPARE(rowText(QString()), QStringLiteral("(Объект без названия)"));
    QCOMPARE(rowText(QStringLiteral("-")), QStringLiteral("-"));
}

// One text is read both ways. Each reading changes the characters its layout has for the other
// alphabet and passes the rest through, so text already in the wanted alphabet comes back as
// typed.
void TestObjectSearch::layoutReadings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("russian"); // the keys read on the Russian layout
    QTest::addColumn<QString>("latin");   // the keys read on the US layout
    QTest::newRow("Latin keys for a Russian word") << "vjcrdf"
                                                   << "москва"
                                                   << "vjcrdf";
    // A shifted punctuation key counts as a capital letter: the colon stands for Ж.
    QTest::newRow("case is kept") << "Vjcrdf YB:YBQ"
                                  << "Москва НИЖНИЙ"
                                  << "Vjcrdf YB:YBQ";
    QTest::newRow("punctuation keys carry х ъ ж э б ю ё") << "[]''; ,. `"
                                                          << "хъээж бю ё"
                                                          << "[]''; ,. `";
    QTest::newRow("shifted punctuation keys") << "{}\":<>~"
                                              << "ХЪЭЖБЮЁ"
                                              << "{}\":<>~";
    // The comma key gives the letter б here, while the full stop and comma of the Russian text
    // come from / and ?.
    QTest::newRow("the Russian full stop and comma lie on /") << "cn/ cfyrn-gtnth,ehu?"
                                                              << "ст. санкт-петербург,"
                                                              << "cn/ cfyrn-gtnth,ehu?";
    QTest::newRow("Russian keys for a Latin word") << "ьфшт ыекууе"
                                                   << "ьфшт ыекууе"
                                                   << "main street";
    QTest::newRow("Russian letters on punctuation keys") << "ХЪЖЭБЮЁ хъжэбюё"
                                                         << "ХЪЖЭБЮЁ хъжэбюё"
                                                         << "{}:\"<>~ [];',.`";
    QTest::newRow("only the other alphabet changes") << "Москва vjcrdf"
                                                     << "Москва москва"
                                                     << "Vjcrdf vjcrdf";
    QTest::newRow("digits and blanks stay") << "12 - 3"
                                            << "12 - 3"
                                            << "12 - 3";
}

void TestObjectSearch::layoutReadings()
{
    QFETCH(QString, text);
    QFETCH(QString, russian);
    QFETCH(QString, latin);
    QCOMPARE(russianLayoutReading(text), russian);
    QCOMPARE(latinLayoutReading(text), latin);
    // The layouts are a key-for-key swap: reading a word back gives the keys typed.
    if (latin == text && russian != text)
        QCOMPARE(latinLayoutReading(russian), text.replace('/', '.').replace('?', ','));
}

// The rows mix several spelling schemes because the reading isn't told which one was used. One set
// of rules must serve them all, so a new rule can break a row of another scheme.
void TestObjectSearch::transliteration_data()
{
    QTest::addColumn<QString>("latin");
    QTest::addColumn<QString>("russian");
    QTest::newRow("plain letters") << "moskva"
                                   << "москва";
    // SHCH is four capitals but gives one Щ; the case is taken for the match as a whole.
    QTest::newRow("case of each match is kept") << "Moskva SHCHUKINO"
                                                << "Москва ЩУКИНО";
    // BGN/PCGS
    QTest::newRow("BGN: kh, ye, -iy") << "Khabarovsk Yekaterinburg Nizhniy"
                                      << "Хабаровск Екатеринбург Нижний";
    // The longest match has to win: shch before sh and ch, or Щ would come out as two letters.
    QTest::newRow("BGN: shch, yo after a consonant") << "Shchyolkovo"
                                                     << "Щёлково";
    // The double quote mark has to be tried before the single one, otherwise pod''yezd would get
    // two soft signs.
    QTest::newRow("BGN: ' and '' for ь and ъ") << "Yaroslavl' Ul'yanovsk pod''yezd"
                                               << "Ярославль Ульяновск подъезд";
    // Inside Tsaritsyn, ts is ц as well, and the y after it is ы; compare Bratsk below, where ts
    // comes before k.
    QTest::newRow("BGN: ts, -yy") << "Tsaritsyn Krasnyy"
                                  << "Царицын Красный";
    // The passport scheme
    QTest::newRow("passport: ia, iu, -ii") << "Iaroslavl Tiumen Nizhnii"
                                           << "Ярославл Тюмен Нижний";
    QTest::newRow("passport: -aia, tc") << "Kaliningradskaia Tcvetnoi"
                                        << "Калининградская Цветной";
    // A final ia after a consonant gives two letters, ия, while Iaroslavl above has я for the same
    // letters at a word's start.
    QTest::newRow("passport: word-final ia after a consonant") << "Rossiia Sofia"
                                                               << "Россия София";
    // GOST 7.79 B and ISO 9
    QTest::newRow("GOST: j, c, shh, `") << "Majkop Carevo Shhuch`e Tver`"
                                        << "Майкоп Царево Щучье Тверь";
    // The quote marks are read together with the letter before them: y' is ы and e` is э. Taken
    // alone they would each add a soft sign.
    QTest::newRow("GOST: cz, y', e`") << "Czarevo Krasny'j E`lista"
                                      << "Царево Красный Элиста";
    QTest::newRow("ISO 9 with diacritics") << "Čeljabinsk Ŝëlkovo Žukovskij"
                                           << "Челябинск Щёлково Жуковский";
    // Informal spellings
    QTest::newRow("informal: h, x, w, sch") << "Habarovsk Alexandrov Wolgograd Schelkovo"
                                            << "Хабаровск Александров Волгоград Щелково";
    QTest::newRow("informal: ju, ja, jo") << "Jurmala Jaroslavl Kisinjov"
                                          << "Юрмала Ярославл Кисинёв";
    // Russian spelling has no ы after к, so the same final y gives ий in one word and ый in the
    // other.
    QTest::newRow("informal: -y after к is -ий, after others -ый") << "Nevsky Krasny"
                                                                   << "Невский Красный";
    QTest::newRow("informal: -ay, -oy, -ey") << "Altay Tolstoy Sergey"
                                             << "Алтай Толстой Сергей";
    // The same "oi" gives ои in the middle of a word and ой at its end, so the rule has to look at
    // what follows.
    QTest::newRow("i after a vowel is й only at a word's end") << "Stroitel' Tolstoi"
                                                               << "Строитель Толстой";
    QTest::newRow("y between consonants is ы") << "Syktyvkar"
                                               << "Сыктывкар";
    // Position decides again: йо where the word starts, ё after the consonant in Oryol.
    QTest::newRow("yo at a word's start is йо") << "Yoshkar-Ola Oryol"
                                                << "Йошкар-Ола Орёл";
    // The letters before ts decide: after e it is ц, elsewhere before k it stays т and с. Both
    // differ from Tsaritsyn, where no k follows.
    QTest::newRow("-tsk is тск, -etsk is ецк") << "Bratsk Irkutsk Donetsk"
                                               << "Братск Иркутск Донецк";
    QTest::newRow("ye and ie inside a word") << "Kiyevskaya Kievskaya"
                                             << "Киевская Киевская";
    QTest::newRow("Cyrillic, digits and separators stay") << "Санкт-Peterburg, 2"
                                                          << "Санкт-Петербург, 2";
    // A quote mark is read as a soft sign only behind a letter.
    QTest::newRow("a quote before a word stays") << "'moskva"
                                                 << "'москва";
    // Marks the transliteration does not read itself: the letters under them.
    QTest::newRow("breve, diaeresis, macron") << "Ağdam Kohtla-Järve Herāt"
                                              << "Агдам Кохтла-Ярве Херат";
    QTest::newRow("cedilla, dotless i, capitals") << "Şamaxı ÇANKIRI"
                                                  << "Самакси ЦАНКИРИ";
    // Unicode has no canonical decomposition for these letters, so stripping combining marks after
    // normalising leaves them unchanged; they need their own replacement.
    QTest::newRow("letters without a decomposition") << "Łódź Ørsta Đakovo"
                                                     << "Лодз Орста Даково";
    // Removing the marks before these letters are recognised would turn Č into a plain C and lose
    // the Ч.
    QTest::newRow("marks it reads itself stay its own") << "Čeljabinsk"
                                                        << "Челябинск";
}

void TestObjectSearch::transliteration()
{
    QFETCH(QString, latin);
    QFETCH(QString, russian);
    QCOMPARE(transliterationReading(latin), russian);
}

void TestObjectSearch::readingsWorthRanking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("readings"); // kind:text, in order
    // The transliteration is nonsense here, but it is offered all the same: whether a reading is
    // of use is found out by ranking it.
    QTest::newRow("Latin text: layout, then transliteration")
        << "vjcrdf" << QStringList{"1:москва", "3:вйцрдф"};
    // There is no Latin letter to transliterate, so kind 3 is left out.
    QTest::newRow("Russian text: the US layout") << "москва" << QStringList{"2:vjcrdf"};
    QTest::newRow("both alphabets: all three")
        << "Санкт-Peterburg" << QStringList{"1:Санкт-Зуеукигкп", "2:Cfyrn-Peterburg", "3:Санкт-Петербург"};
    // The comma and full stop keys carry б and ю on the Russian layout, yet they alone don't make
    // a reading worthwhile; a letter must be present.
    QTest::newRow("no letters, no readings") << "12345 -,." << QStringList{};
    QTest::newRow("empty text") << "" << QStringList{};
}

void TestObjectSearch::readingsWorthRanking()
{
    QFETCH(QString, text);
    QFETCH(QStringList, readings);
    QStringList got;
    for (const SearchReading& r : otherReadings(text))
        got << QString::number(int(r.kind)) + u':' + r.text;
    QCOMPARE(got, readings);
}

// The cheap best score is held against the ranking's first record, on random names and texts, for
// every kind of bound: nothing below it, the typical typed best, the cut-off, and above everything.
void TestObjectSearch::bestDistMatchesRanking()
{
    QRandomGenerator rng(99u);
    for (int round = 0; round < 200; ++round) {
        QStringList keys, names;
        // At least one object, because ranking[0] is read below.
        const int count = 1 + int(rng.bounded(40));
        for (int k = 0; k < count; ++k) {
            keys << randomText(rng, 3);
            // Every fourth round uses names of up to 90 units, which can go past one 64-bit word;
            // the other rounds stay at 14.
            names << randomText(rng, round % 4 == 0 ? 90 : 14);
        }
        ObjectSearch os;
        os.setObjects(keys, names);
        // One text in five is an existing ID, so that the score -1 turns up as well.
        const QString text = rng.bounded(5) == 0 ? keys[int(rng.bounded(count))] : randomText(rng, 16);
        TLevDists ranking;
        os.GetDists(text, ranking);
        const int32_t first = ranking[0].Dist;
        for (const int32_t below : {-1, 0, 1, 7, 52, CutOffDist, NoMatchDist + NoOverlapPenalty + 1}) {
            // The contract under test: the best score if it is below the bound, otherwise the
            // bound itself. With a best score of 52, a bound of 7 gives 7 and the largest bound
            // gives 52. Nothing is lower than -1, so that bound comes straight back.
            const int32_t want = below < 0 ? below : std::min(first, below);
            if (os.bestDist(text, below) != want)
                QFAIL(qPrintable(QStringLiteral("text '%1' below %2: bestDist %3, ranking %4")
                                     .arg(text)
                                     .arg(below)
                                     .arg(os.bestDist(text, below))
                                     .arg(first)));
        }
    }
}

void TestObjectSearch::readingRule_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");      // ReadingKind of the reading ranked
    QTest::addColumn<QString>("first"); // the name of row 0, empty for an empty list
    const QStringList keys = {"1", "2", "3", "4", "5"};
    const QStringList names = {"Москва", "Минск", "Main Street", "Санкт-Петербург", "Нижний Новгород"};
    QTest::newRow("wrong layout, Latin keys") << keys << names << "vjcrdf" << 1 << "Москва";
    QTest::newRow("wrong layout, a prefix") << keys << names << "vjc" << 1 << "Москва";
    QTest::newRow("wrong layout, Russian keys") << keys << names << "ьфшт ыекууе" << 2 << "Main Street";
    QTest::newRow("transliteration") << keys << names << "moskva" << 3 << "Москва";
    QTest::newRow("transliteration of several words")
        << keys << names << "Nizhny Novgorod" << 3 << "Нижний Новгород";
    QTest::newRow("half of it in each alphabet")
        << keys << names << "Санкт-Peterburg" << 3 << "Санкт-Петербург";
    QTest::newRow("text already right") << keys << names << "моск" << 0 << "Москва";
    QTest::newRow("a Latin name typed right") << keys << names << "main" << 0 << "Main Street";
    // Both readings score 0 against a name. Another reading has to be strictly better to replace
    // what was typed.
    QTest::newRow("a tie keeps the typed text")
        << QStringList{"1", "2"} << QStringList{"Москва", "Vjcrdf"} << "vjcrdf" << 0 << "Vjcrdf";
    // The ID scores -1, which the layout's 0 for Москва can't beat.
    QTest::newRow("an exact ID always wins")
        << QStringList{"1", "vjcrdf"} << QStringList{"Москва", "Рига"} << "vjcrdf" << 0 << "Рига";
    // By scores alone the other reading would win: "Мар" in "Маркс" gives 5 - 3 = 2, "Mar" in
    // "Marseille" 9 - 3 = 6. A typed score this close ends the matter first.
    QTest::newRow("a typed text that a name holds is taken as meant")
        << QStringList{"1", "2"} << QStringList{"Marseille", "Маркс"} << "Mar" << 0 << "Marseille";
    // "Islo" and "Oslo" give 50 + 4 + 4 - 2 * 3 = 52, which still counts as close, although "Исло"
    // inside "Кисловодск" would score 6.
    QTest::newRow("a typed text one slip from a name is taken as meant")
        << QStringList{"1", "2"} << QStringList{"Oslo", "Кисловодск"} << "Islo" << 0 << "Oslo";
    // One more letter gives 50 + 5 + 4 - 2 * 3 = 53, no longer close, so the reading with 10 - 5 =
    // 5 is taken. Together with the row above this fixes the limit between 52 and 53.
    QTest::newRow("two slips away, the reading wins")
        << QStringList{"1", "2"} << QStringList{"Oslo", "Кисловодск"} << "Islov" << 3 << "Кисловодск";
    QTest::newRow("a reading scoring no better stays unused") << keys << names << "qqqqqqqqqq" << 0 << "";
    // The transliteration shares а, б and д with the name: 50 + 5 + 10 - 2 * 3 = 59. That beats
    // the typed text's 65 but isn't listed, so switching to it would show nothing.
    QTest::newRow("a reading past the cut-off stays unused")
        << QStringList{"1"} << QStringList{"абвгдеёжзи"} << "fabcd" << 0 << "";
    QTest::newRow("empty text") << keys << names << "" << 0 << "";
    QTest::newRow("no objects") << QStringList{} << QStringList{} << "vjcrdf" << 0 << "";

    // Shortened names. As typed, "П-Камчатский" comes closest to Дамаск (57).
    const QStringList longKeys = {"1", "2", "3", "4"};
    const QStringList longNames = {"Дамаск", "Петропавловск-Камчатский", "Южно-Сахалинск", "Нижний Новгород"};
    // Against the full name the typed text scores 50 + 11 + 23 - 2 * 11 = 62, past the cut-off, so
    // the scores can't list it; reading each typed word as the start of a name's word can.
    QTest::newRow("shortened: an initial and a hyphen")
        << longKeys << longNames << "П-Камчатский" << 4 << "Петропавловск-Камчатский";
    QTest::newRow("shortened: words cut")
        << longKeys << longNames << "Петр-Камч" << 4 << "Петропавловск-Камчатский";
    // The typed text stays in use because its own first row, with 50 + 9 + 14 - 2 * 9 = 55,
    // already is the name it shortens.
    QTest::newRow("shortened: an initial and a full stop")
        << longKeys << longNames << "Н.Новгород" << 0 << "Нижний Новгород";
    // Two steps together: the keys are first read on the Russian layout, and the result is then
    // read as a shortened name.
    QTest::newRow("shortened, on the other layout")
        << longKeys << longNames << "G-Rfvxfncrbq" << 4 << "Петропавловск-Камчатский";
    QTest::newRow("shortened, in Latin letters")
        << longKeys << longNames << "P-Kamchatskij" << 4 << "Петропавловск-Камчатский";
    // Here the transliteration itself lists the name first, with 50 + 5 + 13 - 2 * 5 = 58, so its
    // kind is kept and no shortened reading is needed.
    QTest::newRow("shortened, a prefix of each word in Latin letters")
        << longKeys << longNames << "Yuzh-Sakh" << 3 << "Южно-Сахалинск";
    QTest::newRow("shortened: an exact ID wins")
        << QStringList{"1", "П-Камчатский"} << QStringList{"Петропавловск-Камчатский", "Рига"}
        << "П-Камчатский" << 0 << "Рига";
    // One typed word: the scores decide, and the layout's reading holds the name (below 50 + 3 words
    // skipped).
    QTest::newRow("shortened, one word on the other layout: the scores decide")
        << QStringList{"1", "2"} << QStringList{"ю я э вгдежз", "Рига"} << "Dult;p" << 1 << "ю я э вгдежз";
    QTest::newRow("shortened, one word: a name holding the text is a close match")
        << QStringList{"1", "2"} << QStringList{"Петропавловск-Камчатский", "Камчатский"} << "Камчатск" << 0
        << "Камчатский";

    // Several typed words, and a name that every one of them begins a word of.
    const QStringList regions = {"Об",     "Актюбинская область", "Марна", "Сена и Марна",
                                 "Ростов", "Ростов-на-Дону",      "Уфа"};
    const QStringList regionKeys = {"1", "2", "3", "4", "5", "6", "7"};
    // "Об" lies inside "актюоб" and scores 6 - 2 = 4, which would count as close. With several
    // typed words, a name that all of them begin a word of goes first.
    QTest::newRow("words: a short name inside the text loses to a name every word begins")
        << regionKeys << regions << "актю об" << 4 << "Актюбинская область";
    QTest::newRow("words: initials and a name the text holds")
        << regionKeys << regions << "С.и.Марна" << 4 << "Сена и Марна";
    QTest::newRow("words: the typed text's first row reads so, and its list stays")
        << regionKeys << regions << "Рост на Дону" << 0 << "Ростов-на-Дону";
    // Both names score 54: 50 + 5 + 3 - 2 * 2 for Оса and 50 + 5 + 9 - 2 * 5 for Тарко-Сале. Оса
    // sorts first by name, so an equal score isn't enough to keep the typed list.
    QTest::newRow("words: a name as close as the first row, but listed after it, reads so")
        << QStringList{"1", "2"} << QStringList{"Оса", "Тарко-Сале"} << "Т.-Сале" << 4 << "Тарко-Сале";
    QTest::newRow("words: an exact name") << regionKeys << regions << "сена и марна" << 0 << "Сена и Марна";
    QTest::newRow("words: an exact ID wins")
        << QStringList{"актю об", "2"} << QStringList{"Об", "Актюбинская область"} << "актю об" << 0 << "Об";
    QTest::newRow("words: one word keeps the scores' rule")
        << regionKeys << regions << "Марн" << 0 << "Марна";
    // The full stop and comma are the letters ю and б on this layout. The text must be converted
    // before it is split into words, or both would be lost as separators.
    QTest::newRow("words: on the other layout")
        << regionKeys << regions << "frn. j," << 4 << "Актюбинская область";
    QTest::newRow("words: in Latin letters")
        << regionKeys << regions << "Aktyu ob" << 4 << "Актюбинская область";
    QTest::newRow("words: a reading that its own first row reads as")
        << regionKeys << regions << "Hjcnjd yf Ljye" << 1 << "Ростов-на-Дону";
    QTest::newRow("words: a letter missing in a long word")
        << longKeys << longNames << "П-Кмчатский" << 4 << "Петропавловск-Камчатский";
    // No name has words beginning with both уфа and об, so the scores count: "Уфа" lies inside
    // "уфаоб" and gives 5 - 3 = 2, ahead of "Об" with 3.
    QTest::newRow("words: no name reads so, the scores decide")
        << regionKeys << regions << "уфа об" << 0 << "Уфа";
    // The typed words stand in the other order than in the name, so it doesn't read as shortened,
    // and no score is low enough to be listed.
    QTest::newRow("shortened: no name reads so") << longKeys << longNames << "Камч-Петр" << 0 << "";
}

// Whatever reading wins, the ranking is exactly GetDists of that reading; the typed text keeps its
// own ranking unless another reading's listed first row is strictly better.
void TestObjectSearch::readingRule()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, first);
    ObjectSearch os;
    os.setObjects(keys, names);
    TLevDists ranking;
    const SearchReading used = os.rank(text, ranking);
    QCOMPARE(int(used.kind), kind);
    // An empty list is compared as an empty string, since ranking[0] may not exist or may lie past
    // the cut-off.
    QCOMPARE(visibleRowCount(ranking) > 0 ? rowText(names[ranking[0].Index]) : QString(), first);
    TLevDists typed, expected;
    os.GetDists(text, typed);
    os.GetDists(used.text, expected);
    QCOMPARE(indexes(ranking), indexes(expected));
    // Where a text of several words reads as a name, that decides, not the scores.
    if (QString(QTest::currentDataTag()).startsWith("words:")) return;
    // Rows still here were settled by scores. If the typed text was kept, either it was close
    // enough or no other reading had a listed first row that was strictly better.
    if (used.kind == ReadingKind::Typed) {
        QCOMPARE(used.text, text);
        for (const SearchReading& r : otherReadings(text)) {
            TLevDists other;
            os.GetDists(r.text, other);
            // The empty check has to come first: with no objects, neither typed[0] nor other[0]
            // exists.
            QVERIFY2(typed.empty() || typed[0].Dist < CloseMatchDist ||
                         other[0].Dist >= std::min(typed[0].Dist, CutOffDist),
                     qPrintable(r.text));
        }
    } else {
        // The other direction: a different reading may be used only if the typed text wasn't
        // close, and only if its first row is both listed and better than the typed one.
        QVERIFY(typed[0].Dist >= CloseMatchDist);
        QVERIFY(ranking[0].Dist < std::min(typed[0].Dist, CutOffDist));
    }
}

void TestObjectSearch::shortenedNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name"); // the name found, empty for none
    QTest::addColumn<int>("skipped");  // the name's words no typed word begins
    QTest::newRow("every word cut") << "Кабард-Балк респ"
                                    << "Кабардино-Балкарская Республика" << 0;
    QTest::newRow("initial, full stop") << "Н.Новгород"
                                        << "Нижний Новгород" << 0;
    // The full stop and hyphen enclose an empty word, which must not count as a typed word that
    // needs a match.
    QTest::newRow("initial, full stop and hyphen") << "С.-Петербург"
                                                   << "Санкт-Петербург" << 0;
    QTest::newRow("initial, hyphen") << "Ю-Сахалинск"
                                     << "Южно-Сахалинск" << 0;
    QTest::newRow("initials only") << "Ю.С."
                                   << "Южно-Сахалинск" << 0;
    // "на" is passed over, which makes one. The longer Ростов-на-Дону-Товарная also reads so, but
    // skips two.
    QTest::newRow("a word of the name skipped") << "Ростов Дону"
                                                << "Ростов-на-Дону" << 1;
    QTest::newRow("the first word skipped") << "Камчатский"
                                            << "Петропавловск-Камчатский" << 1;
    QTest::newRow("case, blanks and separators do not count") << "  ПЕТР..камч-- "
                                                              << "Петропавловск-Камчатский" << 0;
    QTest::newRow("ё typed for е") << "Орёл обл"
                                   << "Орел область" << 0;
    QTest::newRow("е typed for ё") << "Королев Моск"
                                   << "Королёв Московский" << 0;
    // Both read; the one that skips fewer words first, then the one closer as typed, then the first
    // in the list (Тагил and Ломов are as close to "Нижн").
    QTest::newRow("fewest words skipped first") << "Юж-Сах"
                                                << "Южно-Сахалинск" << 0;
    QTest::newRow("a longer name skips more") << "Ро-на"
                                              << "Ростов-на-Дону" << 1;
    // Two names skip one word. "Сах" is inside both, and the difference in length decides: 13 - 3
    // = 10 for Южно-Сахалинск against 18 - 3 = 15 for Сахалинская область.
    QTest::newRow("then the closest as typed") << "Сах"
                                               << "Южно-Сахалинск" << 1;
    // All three cities skip one word. Новгород scores 14 - 4 = 10, Тагил and Ломов 11 - 4 = 7
    // each, and Тагил comes earlier in the list.
    QTest::newRow("then the first of names as close") << "Нижн"
                                                      << "Нижний Тагил" << 1;
    QTest::newRow("order counts") << "Дону Ростов"
                                  << "" << 0;
    QTest::newRow("a typed word begins no word") << "Ростов Волге"
                                                 << "" << 0;
    QTest::newRow("the middle of a word is no start") << "Павловск Камч"
                                                      << "" << 0;
    // Each word of the name can serve one typed word, so Нижний can't answer for both initials.
    QTest::newRow("more words than the name has") << "Н Н Новгород"
                                                  << "" << 0;
    QTest::newRow("no word at all") << " -. "
                                    << "" << 0;
}

// The word-start index against its rule: which name a text reads as, and which wins among several.
void TestObjectSearch::shortenedNames()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, skipped);
    // The order matters to the expected results: names that skip as many words and score alike are
    // settled by their place in this list.
    const QStringList names = {"Москва",
                               "Петропавловск-Камчатский",
                               "Нижний Новгород",
                               "Нижний Тагил",
                               "Нижний Ломов",
                               "Санкт-Петербург",
                               "Кабардино-Балкарская Республика",
                               "Южно-Сахалинский район",
                               "Южно-Сахалинск",
                               "Ростов-на-Дону",
                               "Ростов-на-Дону-Товарная",
                               "Сахалинская область",
                               "Орел область",
                               "Королёв Московский"};
    ShortenedNames index;
    index.setNames(names);
    const ShortenedNames::Match m = index.find(text);
    // A negative index means that no name was found, so it has to be checked before it is used to
    // look one up.
    QCOMPARE(m.index < 0 ? QString() : names[m.index], name);
    if (m.index >= 0) {
        QCOMPARE(m.skippedWords, skipped);
        // The index reports the ordinary name score of the text as typed, so it can be compared
        // with scores from a ranking.
        QCOMPARE(m.typedScore, NameDistance(text, name));
    }
}

void TestObjectSearch::shortenedWithSlip_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name"); // the name found, empty for none
    const QStringList names = {"Петропавловск-Камчатский", "Нижний Новгород", "Орел область", "Дамаск"};
    QTest::newRow("a letter missing") << names << "П-Кмчатский"
                                      << "Петропавловск-Камчатский";
    QTest::newRow("a letter extra") << names << "П-Каамчатский"
                                    << "Петропавловск-Камчатский";
    // Two neighbouring letters in the wrong order count as one slip, not as two replaced letters.
    QTest::newRow("two letters swapped") << names << "П-Кмачатский"
                                         << "Петропавловск-Камчатский";
    QTest::newRow("a letter replaced") << names << "Нижн Новшород"
                                       << "Нижний Новгород";
    // The typed word is longer than the name's word, so it can't be its beginning; the slip must
    // be allowed to lie behind the last letter.
    QTest::newRow("an extra letter at the end of the whole word") << names << "Нижн Новгородд"
                                                                  << "Нижний Новгород";
    // Allowing a slip must not demand one: a text that reads exactly is found as well.
    QTest::newRow("without a slip") << names << "Петр-Камч"
                                    << "Петропавловск-Камчатский";
    QTest::newRow("the first letter stays as typed") << names << "П-Ламчатский"
                                                     << "";
    // "Орле" is "Орел" with two letters swapped, but too short to be forgiven. Five letters are
    // enough, as the last row shows.
    QTest::newRow("a word of four letters carries no slip") << names << "Орле обл"
                                                            << "";
    QTest::newRow("one slip, not two") << names << "П-Кмчатскй"
                                       << "";
    // The slip belongs where it lets every word be read: not on the first word it could fit.
    QTest::newRow("the slip where it is needed") << QStringList{"абвгх абвгд абвгз"} << "абвгд абвгж"
                                                 << "абвгх абвгд абвгз";
}

// The word-start index with one slip in a long typed word.
void TestObjectSearch::shortenedWithSlip()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(QString, name);
    ShortenedNames index;
    index.setNames(names);
    const ShortenedNames::Match m = index.findWithSlip(text);
    QCOMPARE(m.index < 0 ? QString() : names[m.index], name);
    // The check of a single name must agree with the search over all of them.
    if (m.index >= 0) QVERIFY(index.readsWithSlip(text, m.index));
}

QTEST_GUILESS_MAIN(TestObjectSearch)
#include "tst_objectsearch.moc"
