// The rule that decides which reading of a panel's text the panel lists.

#include "ObjectSearch.h"

#include <optional>

namespace {

// A name that fits every typed word is what a person who typed several words meant, however close
// a shorter name comes by the score: "актю об" is Актюбинская область, not Об, which the text holds.
// When the typed text has two or more words: the text as typed, then each keyboard reading in its
// order; the first of them that has two or more words and that some name reads as decides. Its own
// ranking stays when its first row (listed, and not an exact ID) reads as it; otherwise the name it
// reads as wins (fewest words skipped, then the closest as typed). When none decides, the same with
// one slip allowed in a typed word of five letters or more, for the typed text only. nullopt when
// neither decides, and the scores rule.
std::optional<SearchReading> wordForWord(const ObjectSearch& search, const ShortenedNames& names,
                                         const QString& text, int32_t typedBest)
{
    // A person who typed one word meant a name read as typed, or a slip away from it, even where the
    // other layout turns a key into a mark ("Вбо" into "D,j").
    if (shortenedWords(text).size() < 2) return std::nullopt;
    std::vector<SearchReading> texts = otherReadings(text);
    texts.insert(texts.begin(), SearchReading{ReadingKind::Typed, text});
    for (size_t k = 0; k < texts.size(); ++k) {
        const ShortenedNames::Match m = names.find(texts[k].text);
        if (m.words < 2 || m.index < 0) continue;
        // Its own first row reads so: the scores found what the words say.
        const int32_t best = k == 0 ? typedBest : search.bestDist(texts[k].text, CutOffDist);
        if (best >= 0 && best < CutOffDist &&
            names.reads(texts[k].text, search.firstOfBest(texts[k].text, best)))
            return texts[k];
        return SearchReading{ReadingKind::Shortened, names.name(m.index)};
    }
    // No name reads as the text or a reading of it: one slip in a long typed word is forgiven
    // ("П-Кмчатский"), unless the text's own first row reads so too.
    const ShortenedNames::Match slipped = names.findWithSlip(text);
    if (slipped.index < 0) return std::nullopt;
    if (typedBest < CutOffDist && names.readsWithSlip(text, search.firstOfBest(text, typedBest)))
        return SearchReading{ReadingKind::Typed, text};
    return SearchReading{ReadingKind::Shortened, names.name(slipped.index)};
}

} // namespace

SearchReading ObjectSearch::bestReading(const QString& text) const
{
    // The typed text's best row first, from a pass that passes over most names (a text typed in the
    // wrong layout shares hardly a letter with them); the full ranking is made once, for the winner.
    const int32_t typedBest = bestDist(text, CutOffDist);
    // An exact ID or an exact name is taken as meant, whatever else reads so.
    if (typedBest <= 0) return SearchReading{ReadingKind::Typed, text};
    if (shortened)
        if (std::optional<SearchReading> fit = wordForWord(*this, *shortened, text, typedBest)) return *fit;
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
