#pragma once
// The name score written straight from its rules, with no shortcuts: normalise both texts, sort
// their words, and fill the whole edit-distance matrix. Slow, and therefore the reference that the
// fast score is held against by the tests, the fuzz targets and the benchmark. Pure; any thread.

#include "NameScore.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plain {

// Lower case per code unit; ',', '.' and '-' become blanks.
inline QString prepareText(const QString& text)
{
    QString t = text;
    for (QChar& c : t) {
        c = c.toLower();
        if (c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char('-')) c = QLatin1Char(' ');
    }
    return t;
}

// The words in ascending code-unit order, joined without separators.
inline QString sortWords(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
    });
    return words.join(QString());
}

// NameDistance by the full dynamic programme, plus the penalty when neither blank-free text contains
// the other.
inline int32_t nameDistance(const QString& search, const QString& name)
{
    if (search.isEmpty() || name.isEmpty()) return NoMatchDist + NoOverlapPenalty;
    const QString a = prepareText(search);
    const QString b = prepareText(name);
    QString a0 = a, b0 = b;
    a0.remove(QLatin1Char(' '));
    b0.remove(QLatin1Char(' '));
    // An empty text occurs nowhere, and nothing occurs in it.
    const bool overlap = !a0.isEmpty() && !b0.isEmpty() && (a0.contains(b0) || b0.contains(a0));
    const int32_t penalty = overlap ? 0 : NoOverlapPenalty;
    const QString a1 = sortWords(a);
    const QString b1 = sortWords(b);
    const size_t rows = size_t(a1.size()) + 1, cols = size_t(b1.size()) + 1;
    std::vector<int32_t> d(rows * cols);
    for (size_t i = 0; i < rows; ++i)
        d[i * cols] = int32_t(i);
    for (size_t j = 0; j < cols; ++j)
        d[j] = int32_t(j);
    for (size_t i = 1; i < rows; ++i)
        for (size_t j = 1; j < cols; ++j) {
            const int32_t c = a1[qsizetype(i - 1)] == b1[qsizetype(j - 1)] ? 0 : SubstCost;
            d[i * cols + j] =
                std::min({d[(i - 1) * cols + j] + 1, d[i * cols + j - 1] + 1, d[(i - 1) * cols + j - 1] + c});
        }
    return penalty + d[rows * cols - 1];
}

} // namespace plain
