// The rule that decides which reading of a panel's text the panel lists.

#include "ObjectSearch.h"

#include <optional>

SearchReading ObjectSearch::bestReading(const QString& text) const
{
    // The typed text's best row first, from a pass that passes over most names (a text typed in the
    // wrong layout shares hardly a letter with them); the full ranking is made once, for the winner.
    const int32_t typedBest = bestDist(text, CutOffDist);
    // An exact ID, a name that holds the text, or one a slip away: the text is taken as meant. Without
    // this a Latin prefix such as "Mar" (of Marseille) would list Маркс, its transliteration's
    // better match; on real place names that lost prefixes and slips and won nothing.
    std::optional<SearchReading> winner;
    if (typedBest >= CloseMatchDist) {
        // Another reading counts only when its best row would be listed and beats the typed text's
        // best row; among readings a later one must beat the earlier ones too.
        int32_t best = typedBest;
        std::vector<SearchReading> readings = otherReadings(text);
        for (const SearchReading& reading : readings) {
            const int32_t b = bestDist(reading.text, best);
            if (b < best) {
                best = b;
                winner = reading;
            }
        }
        // Shortened names last: a keyboard reading that finds a name outright (best 0 for "vjcrdf")
        // beats any of them, while "G-Rfvxfncrbq" and "P-Kamchatskij" are shortened names once read
        // on the other layout or as Russian letters. Scanning the word starts costs one AND per name
        // for nearly every name, so trying the text and each reading adds little; a keyboard reading
        // that already found a name well spares the scan.
        readings.insert(readings.begin(), SearchReading{ReadingKind::Typed, text});
        for (const SearchReading& reading : readings) {
            // Nothing read as a shortened name can beat a best row of ShortenedScore or less, and only
            // names that skip few enough words can beat the rest.
            if (!shortened || best <= ShortenedScore) break;
            const ShortenedNames::Match m = shortened->find(reading.text, best - ShortenedScore - 1);
            if (m.index < 0) continue;
            const int32_t b = ShortenedScore + m.skippedWords;
            if (b < best) {
                best = b;
                winner = SearchReading{ReadingKind::Shortened, shortened->name(m.index)};
            }
        }
    }
    return winner ? *winner : SearchReading{ReadingKind::Typed, text};
}

SearchReading ObjectSearch::rank(const QString& text, TLevDists& ranking) const
{
    const SearchReading reading = bestReading(text);
    GetDists(reading.text, ranking);
    return reading;
}
