#pragma once
// Names of several words as people shorten them: "П-Камчатский", "Ю.Сахалинск", "Кабард-Балк респ",
// "Ростов Дону". A typed text reads as a shortened name when each of its words (runs of letters and
// digits; blanks, hyphens, full stops and any other mark cut them) is the start of one of the name's
// words, in the same order; words of the name may be skipped. Case and ё/е do not count.
// An index is built once after loading (one thread) and then only read: find is const and may run
// on several threads at once.

#include <QString>
#include <QStringList>

#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

// The text's words in the form they are compared in: lower case, ё read as е.
std::vector<QString> shortenedWords(const QString& text);

class ShortenedNames
{
public:
    // The word starts of every name; replaces what an earlier call built.
    void setNames(const QStringList& names);

    struct Match
    {
        int index = -1;         // the name's row; -1 when no name reads so
        int skippedWords = 0;   // words of the name that no typed word begins
        int32_t typedScore = 0; // NameDistance of the text and the name
        int words = 0;          // the text's words
    };
    // The name that text most likely shortens: of the names it reads as, the one that skips fewest
    // words, then the one the text's own score ranks best (NameDistance), then the first loaded.
    // index -1 when text has no word or reads as no name. Names that would skip more than maxSkipped
    // words are passed over without a look at their words.
    Match find(const QString& text, int maxSkipped = INT_MAX) const;
    // Whether text reads as the name at index (every typed word begins one of its words, in order).
    bool reads(const QString& text, int index) const;
    // As find, for the names text reads as when one typed word of five letters or more may carry one
    // slip against the start of its word (a letter missing, extra or replaced, or two swapped), its
    // first letter as typed: "П-Кмчатский" reads as Петропавловск-Камчатский. Names it reads as
    // without a slip count too.
    Match findWithSlip(const QString& text) const;
    // Whether text reads as the name at index, one slip allowed as findWithSlip allows it.
    bool readsWithSlip(const QString& text, int index) const;
    // The name at index, as loaded.
    const QString& name(int index) const { return m_names[index]; }

private:
    // Whether the typed words (folded) begin words of the name at index, in order.
    bool walk(const std::vector<std::u16string_view>& typed, size_t index) const;
    // The same, one typed word of five letters or more allowed one slip.
    bool walkWithSlip(const std::vector<std::u16string_view>& typed, size_t index) const;
    template <typename Walk> Match findBy(const QString& text, int maxSkipped, Walk walkName) const;

    QStringList m_names;
    // Per name, by bit (unit % 64): the first units of its words. A typed text's words can begin
    // words of the name only when all their first units are among them, and nearly every name fails
    // that test with one AND, so the text is split against few names.
    std::vector<uint64_t> m_initials;
    std::vector<char16_t> m_units;     // every name's words, folded, one after the other
    std::vector<uint32_t> m_wordStart; // offsets into m_units, each word's start, then one past the end
    std::vector<uint32_t> m_firstWord; // per name, its first entry in m_wordStart; count + 1 entries
};
