// Ranking speed: ObjectSearch::GetDists (scores of every name and the sort) over 10,000, 100,000
// and 1,000,000 generated names, against a plain scorer that normalises both texts and fills a
// full matrix on every call. One iteration ranks every search text of the set once.
// Beside it a panel's rule (ObjectSearch::rank: the ranking, and the other readings of the text
// where they may win), on the same texts and on texts typed with the other layout or in Latin
// letters, whose ranking as typed is the baseline.
//
// The plain scorer is slow enough that at 1,000,000 names it runs over the first 100,000 only;
// its time is then scaled by the ratio of the counts (reported as manual time, label "scaled").

#include "GeneratedNames.h"
#include "ObjectSearch.h"
#include "PlainScorer.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

const QStringList& searchTexts()
{
    static const QStringList texts = {"иван", "Main St.", "петров сергей", "novo", "Станция Северная-2"};
    return texts;
}

// Texts that a panel reads otherwise: the other layout both ways, and Latin letters.
const QStringList& otherReadingTexts()
{
    static const QStringList texts = {"bdfyjd", "gtnhjd ctdth", "ьфшт", "petrov", "Stantsiya Severnaya"};
    return texts;
}

struct Objects
{
    QStringList keys;
    QStringList names;
    ObjectSearch search;
};

// Seeded names of 1 to 5 words, a third of them Latin, some joined by '-' or '.'.
const Objects& objects(int count)
{
    static std::map<int, Objects> cache;
    auto it = cache.find(count);
    if (it != cache.end()) return it->second;
    Objects& o = cache[count];
    o.keys = benchdata::generatedIds(count);
    o.names = benchdata::generatedNames(count);
    o.search.setObjects(o.keys, o.names);
    return o;
}

// range(1): 0 the usual texts, 1 texts read otherwise.
const QStringList& textsOf(const benchmark::State& state)
{
    return state.range(1) ? otherReadingTexts() : searchTexts();
}

void BM_Ranking(benchmark::State& state)
{
    const Objects& o = objects(int(state.range(0)));
    TLevDists ranking;
    for (auto _ : state) {
        for (const QString& text : textsOf(state)) {
            o.search.GetDists(text, ranking);
            benchmark::DoNotOptimize(ranking.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * textsOf(state).size());
}

void BM_RankingWithReadings(benchmark::State& state)
{
    const Objects& o = objects(int(state.range(0)));
    TLevDists ranking;
    for (auto _ : state) {
        for (const QString& text : textsOf(state)) {
            benchmark::DoNotOptimize(o.search.rank(text, ranking));
            benchmark::DoNotOptimize(ranking.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * textsOf(state).size());
}

constexpr int PlainSubset = 100000;

void BM_PlainScorer(benchmark::State& state)
{
    const int count = int(state.range(0));
    const Objects& o = objects(count);
    const int measured = std::min(count, PlainSubset);
    const double scale = double(count) / measured;
    std::vector<int32_t> scores(static_cast<size_t>(measured));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const QString& text : searchTexts())
            for (int i = 0; i < measured; ++i)
                scores[size_t(i)] = plain::nameDistance(text, o.names[i]);
        benchmark::DoNotOptimize(scores.data());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() * scale);
    }
    state.SetItemsProcessed(state.iterations() * searchTexts().size());
    if (measured < count) state.SetLabel("scaled from " + std::to_string(measured) + " names");
}

} // namespace

BENCHMARK(BM_Ranking)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"names", "otherwise"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankingWithReadings)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"names", "otherwise"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScorer)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
