// The window's own latency: one letter typed into EditName1 of a TForm1 that holds 30,000 objects,
// until ListBox1 is refilled, Edit1 shows the distance and the window has painted; again for texts
// that the panel reads otherwise (the other layout, Latin letters). Beside it, on the same texts: the ranking
// alone (DataService::GetDists, what the keystroke cannot do without) and the keystroke in an empty window (a
// TForm1 with no data: what the widgets cost by themselves). The summary at the end gives the keystroke
// against both.
//
// The data is a generated converted file (the names of bench_search, one-digit cells): a keystroke
// depends on the number of objects, not on the size of the file. It is written once into
// $KOLVANE_BENCH_DIR (default: a temporary folder, about 1.8 GB).
//   bench_keystroke [--benchmark_...]     on the offscreen platform unless QT_QPA_PLATFORM is set

#include "Application.h"
#include "DataService.h"
#include "GeneratedNames.h"
#include "platform/CodePage.h"
#include "Unit1.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kObjects = 30000;

// What is in the edit before the keystroke, and the letter typed.
struct Keystroke
{
    QString before;
    QString letter;
};

const std::vector<Keystroke>& keystrokes()
{
    static const std::vector<Keystroke> k = {{"", "с"},    {"ив", "а"}, {"пет", "р"},
                                             {"Mai", "n"}, {"но", "v"}, {"Станция Север", "н"}};
    return k;
}

// Keystrokes whose text the panel reads otherwise: typed with the other layout on, or in Latin letters.
// The typed text's ranking, the other readings' best rows and the reading's own ranking all run.
const std::vector<Keystroke>& otherReadingKeystrokes()
{
    static const std::vector<Keystroke> k = {{"gtnhj", "d"}, {"bd", "f"},    {"ctdth", "y"},
                                             {"ьфш", "т"},   {"petro", "v"}, {"sever", "n"}};
    return k;
}

// The data folder, its converted file written on first use.
QString dataDir()
{
    static std::optional<QTemporaryDir> temp;
    static QString dir;
    if (!dir.isEmpty()) return dir;
    dir = qEnvironmentVariable("KOLVANE_BENCH_DIR");
    if (dir.isEmpty()) {
        temp.emplace();
        dir = temp->path();
    }
    QDir().mkpath(dir);
    dir = QDir(dir).absolutePath() + QLatin1Char('/');
    const QString path = dir + FormatedMatrixFileName;
    if (QFile::exists(path)) return dir;
    QFile f(path + QStringLiteral(".part"));
    if (!f.open(QIODevice::WriteOnly)) qFatal("bench_keystroke: cannot write %s", qPrintable(f.fileName()));
    const QStringList ids = benchdata::generatedIds(kObjects);
    const QStringList names = benchdata::generatedNames(kObjects);
    QByteArray bytes;
    for (int i = 0; i < kObjects; ++i)
        bytes += platform::toAnsi(ids[i]) + ';' + platform::toAnsi(names[i]) + "\r\n";
    bytes += "\r\n";
    f.write(bytes);
    QByteArray line;
    for (int b = 0; b < kObjects; ++b) {
        if (b) line += ';';
        line += char('1' + b % 9);
    }
    line += "\r\n";
    for (int a = 0; a < kObjects; ++a)
        if (f.write(line) != line.size())
            qFatal("bench_keystroke: cannot write %s", qPrintable(f.fileName()));
    f.close();
    QFile::rename(f.fileName(), path);
    return dir;
}

// A window as the program starts it, with a second object chosen so that Edit1 shows a distance.
std::unique_ptr<TForm1> window(const QString& dir, bool load)
{
    auto form = std::make_unique<TForm1>(dir);
    if (load) form->FormCreate(form.get());
    form->show();
    if (load) {
        form->EditName2->setText(QStringLiteral("birka"));
        if (form->ListBox2->count() == 0) qFatal("bench_keystroke: no second object");
    }
    QCoreApplication::processEvents();
    return form;
}

// One keystroke per iteration, the texts in turn; the edit is set to the text before it untimed.
void typeLetters(benchmark::State& state, TForm1& form, bool expectDistance,
                 const std::vector<Keystroke>& texts = keystrokes())
{
    size_t k = 0;
    for (auto _ : state) {
        const Keystroke& key = texts[k++ % texts.size()];
        state.PauseTiming();
        form.EditName1->setFocus();
        form.EditName1->setText(key.before);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        // By text: QTest's keyClicks knows Latin letters only.
        QTest::sendKeyEvent(QTest::Click, form.EditName1, Qt::Key_unknown, key.letter, Qt::NoModifier);
        QCoreApplication::processEvents(); // the repaint of the list and the field
        if (expectDistance && (form.ListBox1->count() == 0 || form.Edit1->text().isEmpty())) {
            const std::string what = "typed \"" + form.EditName1->text().toStdString() +
                                     "\": " + std::to_string(form.ListBox1->count()) + " rows, distance \"" +
                                     form.Edit1->text().toStdString() + "\"";
            state.SkipWithError(what.c_str());
            break;
        }
    }
}

void BM_KeystrokeLoaded(benchmark::State& state)
{
    static std::unique_ptr<TForm1> form = window(dataDir(), true);
    typeLetters(state, *form, true);
}

void BM_KeystrokeOtherReading(benchmark::State& state)
{
    static std::unique_ptr<TForm1> form = window(dataDir(), true);
    typeLetters(state, *form, true, otherReadingKeystrokes());
}

void BM_KeystrokeEmptyWindow(benchmark::State& state)
{
    static QTemporaryDir empty;
    static std::unique_ptr<TForm1> form = window(empty.path(), false);
    typeLetters(state, *form, false);
}

void BM_RankingAlone(benchmark::State& state)
{
    static std::unique_ptr<DataService> service = [] {
        auto s = std::make_unique<DataService>(dataDir());
        s->load();
        return s;
    }();
    TLevDists ranking;
    size_t k = 0;
    for (auto _ : state) {
        const Keystroke& key = keystrokes()[k++ % keystrokes().size()];
        service->GetDists(key.before + key.letter, ranking);
        benchmark::DoNotOptimize(ranking.data());
    }
}

BENCHMARK(BM_KeystrokeLoaded)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeystrokeOtherReading)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RankingAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_KeystrokeEmptyWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The console's report, and the time per iteration of each benchmark (the median when repeated).
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_ms[name] = r.GetAdjustedRealTime();
                m_fromMedian[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !m_fromMedian[name]) {
                m_ms[name] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto at = [&](const char* name) {
            auto it = m_ms.find(name);
            return it == m_ms.end() ? 0.0 : it->second;
        };
        const double key = at("BM_KeystrokeLoaded"), ranking = at("BM_RankingAlone"),
                     empty = at("BM_KeystrokeEmptyWindow");
        if (key <= 0 || ranking <= 0 || empty <= 0) return;
        std::printf(
            "\nkeystroke at N=%d: %.2f ms = %.2f x the ranking alone (%.2f ms), the ranking + %.2f ms;"
            " empty window %.3f ms\n",
            kObjects, key, key / ranking, ranking, key - ranking, empty);
        if (const double other = at("BM_KeystrokeOtherReading"); other > 0)
            std::printf("keystroke read otherwise: %.2f ms = %.2f x the ranking alone\n", other,
                        other / ranking);
    }

private:
    std::map<std::string, double> m_ms; // every benchmark reports milliseconds
    std::map<std::string, bool> m_fromMedian;
};

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
