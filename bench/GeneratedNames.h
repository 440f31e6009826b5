#pragma once
// Seeded object names for the benchmarks: one to five words of Cyrillic or Latin syllables (a third
// Latin), some joined by '-' or '.', capitalised at random. The same count always gives the same
// names.

#include <QString>
#include <QStringList>

#include <random>

namespace benchdata {

inline QString randomWord(std::mt19937_64& rng, bool cyrillic)
{
    static const QStringList latin = {"no", "vo", "si", "bir", "sk", "main",
                                      "st", "ka", "ra", "len", "to", "ma"};
    static const QStringList cyr = {"ив", "ан", "ов", "пет", "ров", "се", "вер",
                                    "на", "я",  "ст", "ан",  "ция", "ё"};
    const QStringList& parts = cyrillic ? cyr : latin;
    QString w;
    const int n = 1 + int(rng() % 3);
    for (int i = 0; i < n; ++i)
        w += parts[int(rng() % parts.size())];
    if (rng() % 2) w[0] = w[0].toUpper();
    return w;
}

inline QStringList generatedNames(int count)
{
    std::mt19937_64 rng(12345);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool cyrillic = rng() % 3 != 0;
        const int words = 1 + int(rng() % 5);
        QString name;
        for (int k = 0; k < words; ++k) {
            if (k > 0)
                name += rng() % 5 == 0   ? QStringLiteral("-")
                        : rng() % 7 == 0 ? QStringLiteral(". ")
                                         : QStringLiteral(" ");
            name += randomWord(rng, cyrillic);
        }
        names << name;
    }
    return names;
}

// The IDs that go with them: 100000, 100001, ...
inline QStringList generatedIds(int count)
{
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids << QString::number(100000 + i);
    return ids;
}

} // namespace benchdata
