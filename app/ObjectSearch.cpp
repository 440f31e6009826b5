/*
 * Ranks objects by whether their ID equals the search text or their name contains it, then counts
 * the leading records to show.
 */
#include "ObjectSearch.h"

// Placeholder ranking: replaced by the real score and sort.

QString PrepareText(const QString& text)
{
    return text.toLower();
}

QString SortWords(const QString& text)
{
    return text;
}

int32_t NameDistance(const QString& search, const QString& name)
{
    // QString::contains finds an empty text in any name, so without this test an empty search
    // would score 0 throughout.
    if (search.isEmpty() || name.isEmpty())
        return NoMatchDist + NoOverlapPenalty;
    // 60 lies just above CutOffDist (59), so visibleRowCount stops at names lacking the text.
    return name.contains(search, Qt::CaseInsensitive) ? 0 : 60;
}

void ObjectSearch::setObjects(const QStringList& keys, const QStringList& names)
{
    m_keys = keys;
    m_names = names;
}

void ObjectSearch::GetDists(const QString& text, TLevDists& ranking) const
{
    ranking.assign(m_keys.size(), TLevDist{});
    for (int i = 0; i < m_keys.size(); ++i) {
        TLevDist& r = ranking[i];
        r.Index = i;
        r.ElemDists[0] = text == m_keys[i] ? -1 : NoMatchDist + NoOverlapPenalty;
        r.ElemDists[1] = NameDistance(text, m_names[i]);
        r.Dist = std::min(r.ElemDists[0], r.ElemDists[1]);
    }
    // Stable, so equal scores stay in key order.
    std::stable_sort(ranking.begin(), ranking.end(), [](const TLevDist& a, const TLevDist& b) { return a.Dist < b.Dist; });
}

int visibleRowCount(const TLevDists& ranking)
{
    int rows = 0;
    for (const TLevDist& r : ranking) {
        if (r.Dist >= CutOffDist)
            break;
        ++rows;
        // An exact ID scores -1 and sorts first, so the count ends at 1.
        if (rows >= MaxListItems || r.Dist == -1)
            break;
    }
    return rows;
}

QString rowText(const QString& name)
{
    return name.isEmpty() ? NoNameText : name;
}
