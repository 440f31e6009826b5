#pragma once
// The similarity score between a search text and an object name, and the ranking of all objects
// for one search text. No widgets. Free functions are pure and thread-safe; an ObjectSearch is
// prepared once after loading and then only read (GetDists is const and may run on any thread).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

inline constexpr int32_t NoMatchDist = 100000;
inline constexpr int32_t NoOverlapPenalty = 50;
inline constexpr int32_t SubstCost = 3;
inline constexpr int32_t CutOffDist = 59;
inline constexpr int MaxListItems = 100;
inline const QString NoNameText = QStringLiteral("(Объект без названия)");

// Lower case (simple one-to-one mapping) and the separators ',', '.', '-' turned into blanks.
QString PrepareText(const QString& text);
// The words (split at blanks) in ascending ordinal order, joined without separators.
QString SortWords(const QString& text);
// The score of a search text against a name: smaller is better, never negative.
int32_t NameDistance(const QString& search, const QString& name);

// One object's place in a ranking.
struct TLevDist
{
    int32_t ElemDists[2]; // exact-ID test (-1 or NoMatchDist + NoOverlapPenalty), name score
    int32_t Dist;         // the smaller of the two
    int32_t Index;        // the object's row in Keys, Objects and Dists
};
using TLevDists = std::vector<TLevDist>;

class ObjectSearch
{
public:
    // Prepares the per-object data once after loading. names must have at least keys.size() entries.
    void setObjects(const QStringList& keys, const QStringList& names);
    // Replaces ranking by one record per key, scored against text and sorted in ranking order.
    void GetDists(const QString& text, TLevDists& ranking) const;

private:
    QStringList m_keys;
    QStringList m_names;
};

// How many leading records of a sorted ranking a result list shows (cut-off, 100 rows, exact ID).
int visibleRowCount(const TLevDists& ranking);
// The text of a list row for an object name.
QString rowText(const QString& name);
