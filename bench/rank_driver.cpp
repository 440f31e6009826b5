// Ranking speed as a whole program measures it, for systems without Google Benchmark (the Windows
// build under Wine): ObjectSearch::GetDists over N generated names (bench_search's), each search text
// ranked REPEAT times. Prints the median milliseconds of one ranking.
//   rank_driver [N [REPEAT]]          (defaults: 100000 names, 5 rounds)

#include "GeneratedNames.h"
#include "ObjectSearch.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
    if (count <= 0 || repeat <= 0) {
        std::fprintf(stderr, "usage: rank_driver [N [REPEAT]]\n");
        return 2;
    }
    ObjectSearch search;
    search.setObjects(benchdata::generatedIds(count), benchdata::generatedNames(count));
    // Short and long, Cyrillic and Latin, and a text typed on the other layout.
    const QStringList texts = {"иван", "Main St.", "петров сергей", "novo", "Станция Северная-2", "bdfyjd"};
    TLevDists ranking;
    std::vector<double> ms;
    for (int r = 0; r < repeat; ++r) {
        for (const QString& text : texts) {
            const auto start = std::chrono::steady_clock::now();
            search.GetDists(text, ranking);
            const auto end = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    std::printf("%.3f\n", ms[ms.size() / 2]);
    return ranking.empty() ? 1 : 0;
}
