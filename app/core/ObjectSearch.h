#pragma once
// The ranking of all objects for one search text, by the name score (NameScore.h), and the reading
// of a text a panel lists. No widgets. Free functions are pure and thread-safe; an ObjectSearch is
// prepared once after loading (setObjects, one thread) and then only read: GetDists is const and
// may run on several threads at once.

#include "NameScore.h"
#include "SearchReadings.h"
#include "ShortenedNames.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int32_t CutOffDist = 59;
inline constexpr int MaxListItems = 100;
// A typed text whose best row scores below this is taken as meant, and no other reading of it is
// tried: some name holds it (blanks aside), or differs from it by one slip (the overlap penalty and one
// substitution, 52).
inline constexpr int32_t CloseMatchDist = NoOverlapPenalty + 3;
// What a text read as a shortened name scores against the name, beside the words of the name it
// skips: as much as a name that does not hold the text but matches it letter for letter. So a
// shortened name beats a typed text that is no close match, unless it skips three or more words.
inline constexpr int32_t ShortenedScore = NoOverlapPenalty;
inline const QString NoNameText = QStringLiteral("(Объект без названия)");

// One object's place in a ranking.
struct TLevDist
{
    int32_t ElemDists[2]; // exact-ID test (-1 or NoMatchDist + NoOverlapPenalty), name score
    int32_t Dist;         // the smaller of the two
    int32_t Index;        // the object's row in Keys, Objects and Dists
};
using TLevDists = std::vector<TLevDist>;

// The objects' IDs and names, normalised once, and the ranking of them for a search text.
class ObjectSearch
{
public:
    // Prepares the per-object data once after loading: normalised names and the rank of each name
    // under the user's locale collation (case-sensitive). names must have at least keys.size()
    // entries; extra names are ignored. Replaces what an earlier call prepared.
    void setObjects(const QStringList& keys, const QStringList& names);
    // Replaces ranking by one record per key, scored against text (the exact-ID test and
    // NameDistance, Dist the smaller) and sorted in ranking order: Dist ascending, then the name's
    // collation; records equal in both stay where the quicksort leaves them.
    void GetDists(const QString& text, TLevDists& ranking) const;
    // The Dist of the first record GetDists would give for text, when it is below `below`; else
    // `below`. Far cheaper than the ranking: no sort, and names that cannot beat the best so far
    // are passed over.
    int32_t bestDist(const QString& text, int32_t below) const;
    // The row of the first record GetDists(text) gives when that record's Dist is best (0 <= best <
    // NoMatchDist, and no key is text): of the names scoring best, the first in collation order. -1
    // when no name scores best.
    int firstOfBest(const QString& text, int32_t best) const;
    // The ranking a panel shows for text, and the reading it was made for (the typed text itself
    // when that won):
    // - an exact ID or name (a first record of -1 or 0): GetDists of the text as typed;
    // - a text of two or more words, word for word: the first of the text and its keyboard readings
    //   (otherReadings, in order) that has two or more words and that a name reads as
    //   (ShortenedNames::find) decides: its own ranking when its first record is listed (below
    //   CutOffDist) and its name reads so, else GetDists of the name found; when none does, the same
    //   for the typed text with one slip allowed (ShortenedNames::findWithSlip);
    // - else by score: GetDists of the text as typed, unless its first record scores CloseMatchDist or
    //   more and another reading has a first row that the list shows and that is strictly better; then
    //   GetDists of the best such reading (the earliest on a tie). The readings, in that order: the
    //   keyboard's, scored by their first record; then the text and each of those read as a shortened
    //   name, scored ShortenedScore + the name's words it skips, ranked as the name found.
    SearchReading rank(const QString& text, TLevDists& ranking) const;
    // The reading rank would rank for text (the typed text itself when it wins), without ranking it.
    SearchReading bestReading(const QString& text) const;

private:
    struct Prepared;
    struct Scores;
    // Every object's score and Dist for text; the ranking before its sort.
    void score(const QString& text, Scores& out) const;
    // Replaces ranking by the records of scores in ranking order.
    void sortInto(const Scores& scores, TLevDists& ranking) const;

    // Immutable once built, so copies of an ObjectSearch share them.
    std::shared_ptr<const Prepared> d;
    std::shared_ptr<const ShortenedNames> shortened;
};

// How many leading records of a sorted ranking a result list shows: it stops before the first Dist
// of CutOffDist or more, after MaxListItems rows, and after an exact ID match (Dist -1).
int visibleRowCount(const TLevDists& ranking);
// The text of a list row for an object name: the name, or NoNameText for an empty name.
QString rowText(const QString& name);
