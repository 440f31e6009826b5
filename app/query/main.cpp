// kolvane-query: the command-line twin of the window, on the same data and rules, for scripts.

#include "DataService.h"
#include "Exceptions.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <string>

namespace {

const char* const kUsage =
    "usage: kolvane-query [--data-dir DIR] [--exact] search [--all] TEXT\n"
    "       kolvane-query [--data-dir DIR] [--exact] [--digits N] distance FROM TO\n"
    "       kolvane-query [--data-dir DIR] [--exact] [--digits N] distances   (FROM<TAB>TO lines on stdin)\n"
    "       kolvane-query [--data-dir DIR] --reread COMMAND ...\n"
    "       kolvane-query convert PAIR_LIST OUT\n"
    "       kolvane-query --help | --version\n"
    "\n"
    "Data folder: DIR when given; else the program's own folder when it holds FormatedVardel.csv or\n"
    "Vardel.csv; else $XDG_DATA_HOME/kolvane/ (default ~/.local/share/kolvane/). FormatedVardel.csv\n"
    "is read when it exists; else Vardel.csv, and FormatedVardel.csv is then written beside it.\n"
    "A converted file older than its pair list is still read, and one line on stderr says so.\n"
    "--reread: read Vardel.csv again and rewrite FormatedVardel.csv (one of the user's own is kept\n"
    "under a dated name).\n"
    "N: decimals shown (default 0).\n"
    "A text typed in the other keyboard layout, a Russian name in Latin letters, or a shortened name\n"
    "(\"П-Камчатский\", \"Н.Новгород\") is read as the window reads it: when such a reading finds a\n"
    "better first row, that reading's list is used (search names it on stderr: layout:,\n"
    "transliteration:, or shortened: with the name found). --exact ranks the text only as it is given.\n"
    "\n"
    "Exit codes: 0 done; 1 a distance is not a number, or a file failed; 2 usage error;\n"
    "3 a list is empty.\n"
    "\n"
// Windows has no manual pages, and its installer brings no documents.
#ifdef _WIN32
    "Full reference: the manual page, packaging/kolvane-query.1.scd in Kolvane's source.\n";
#else
    "Full reference: man kolvane-query\n";
#endif

using platform::StandardStream;

void out(const QString& line)
{
    platform::writeText(StandardStream::Output, line.toUtf8() + '\n');
}

void err(const QString& line)
{
    platform::writeText(StandardStream::Error, line.toUtf8() + '\n');
}

int usage(const QString& problem)
{
    err(QStringLiteral("kolvane-query: ") + problem);
    platform::writeText(StandardStream::Error, kUsage);
    return 2;
}

// A progress line on a terminal, redrawn in place; nothing when stderr goes to a file or a pipe.
LoadProgress terminalProgress(const QString& fileName)
{
    if (!platform::isTerminal(StandardStream::Error)) return {};
    const QString name = QFileInfo(fileName).fileName();
    return [name, last = -1](uint64_t done, uint64_t total) mutable {
        const int percent = total ? int(done * 100 / total) : 100;
        if (percent != last) {
            platform::writeText(
                StandardStream::Error,
                QStringLiteral("\rkolvane-query: loading %1 %2%").arg(name).arg(percent, 3).toUtf8());
            last = percent;
        }
        return true;
    };
}

void endProgressLine(const LoadProgress& progress)
{
    if (progress) platform::eraseTerminalLine(StandardStream::Error);
}

// Loads as the window does. A failure is reported and the command goes on with what was loaded. A
// converted file older than its pair list is read all the same, and the user is told how to change
// that, once per run.
void load(DataService& data, bool reread)
{
    if (reread) {
        data.rereadPairList();
    } else if (const std::optional<DataFolder::Stale> stale = data.folder().staleness()) {
        err(QStringLiteral("kolvane-query: the converted file %1 is older than the pair list %2 and is read "
                           "all the same; --reread reads the pair list again and rewrites the converted file")
                .arg(stale->converted, stale->pairList));
    }
    const LoadProgress progress = terminalProgress(data.loadPlan().fileName);
    QString failure;
    try {
        data.load(progress);
    } catch (const Exception& e) {
        failure = messageWithFullStop(e.Message());
    }
    endProgressLine(progress);
    if (!data.keptAside().isEmpty())
        err(QStringLiteral("kolvane-query: FormatedVardel.csv, not written by Kolvane, is kept as %1")
                .arg(data.dataDir() + data.keptAside()));
    if (!failure.isEmpty()) err(QStringLiteral("kolvane-query: ") + failure);
}

// The options before the command.
struct Options
{
    QString dataDir;
    int32_t digits = 0;
    bool exact = false;  // rank the text as given, never another reading of it
    bool reread = false; // read the pair list again even where a converted file exists
};

// The ranking a panel shows for text; with exact, the text's own ranking only.
SearchReading rank(const DataService& data, const QString& text, bool exact, TLevDists& ranking)
{
    if (!exact) return data.rank(text, ranking);
    data.GetDists(text, ranking);
    return {ReadingKind::Typed, text};
}

enum class Outcome
{
    Shown,
    EmptyList,
    Failed
};

// What the distance field shows for FROM typed on the left and TO on the right, row 0 of each list
// selected.
Outcome distance(const DataService& data, const QString& from, const QString& to, const Options& options,
                 QString& text, QString& error)
{
    const int32_t digits = options.digits;
    TLevDists a, b;
    rank(data, from, options.exact, a);
    rank(data, to, options.exact, b);
    text.clear();
    if (visibleRowCount(a) == 0 || visibleRowCount(b) == 0) return Outcome::EmptyList;
    try {
        text = data.distanceText(a[0].Index, b[0].Index, digits);
    } catch (const Exception& e) {
        error = messageWithFullStop(e.Message());
        return Outcome::Failed;
    }
    return Outcome::Shown;
}

// Takes the leading options off args. Returns an exit code when the program is to end now (help,
// version, a usage error), else -1.
int takeOptions(QStringList& args, Options& options)
{
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--help")) {
            platform::writeText(StandardStream::Output, kUsage);
            return 0;
        }
        if (opt == QLatin1String("--version")) {
            platform::writeText(StandardStream::Output, "kolvane-query " KOLVANE_VERSION "\n");
            return 0;
        }
        if (opt == QLatin1String("--reread")) {
            options.reread = true;
            continue;
        }
        if (opt == QLatin1String("--exact")) {
            options.exact = true;
            continue;
        }
        if (opt != QLatin1String("--data-dir") && opt != QLatin1String("--digits"))
            return usage(QStringLiteral("unknown option ") + opt);
        if (args.isEmpty()) return usage(opt + QStringLiteral(" needs a value"));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--data-dir")) {
            options.dataDir = value;
        } else {
            bool ok = false;
            options.digits = value.toInt(&ok);
            if (!ok) return usage(QStringLiteral("--digits takes a 32-bit integer, not '%1'").arg(value));
        }
    }
    return -1;
}

int convertCommand(const QStringList& args)
{
    if (args.size() != 2) return usage(QStringLiteral("convert takes PAIR_LIST and OUT"));
    const LoadProgress progress = terminalProgress(args[0]);
    try {
        DataService::convert(args[0], args[1], progress);
    } catch (const Exception& e) {
        endProgressLine(progress);
        err(QStringLiteral("kolvane-query: ") + messageWithFullStop(e.Message()));
        return 1;
    }
    endProgressLine(progress);
    return 0;
}

// The rows the window's list shows for text, or the whole ranking. Another reading used is named on
// stderr, as the window's hint names it.
int searchCommand(const DataService& data, const QString& text, bool all, bool exact)
{
    TLevDists ranking;
    const SearchReading used = rank(data, text, exact, ranking);
    if (used.kind != ReadingKind::Typed)
        err(QStringLiteral("kolvane-query: %1: %2")
                .arg(used.kind == ReadingKind::Transliteration ? QStringLiteral("transliteration")
                     : used.kind == ReadingKind::Shortened     ? QStringLiteral("shortened")
                                                               : QStringLiteral("layout"),
                     used.text));
    const int count = all ? int(ranking.size()) : visibleRowCount(ranking);
    const MatrixStore& store = data.store();
    for (int k = 0; k < count; ++k) {
        const TLevDist& r = ranking[size_t(k)];
        out(QStringLiteral("%1\t%2\t%3\t%4")
                .arg(r.Dist)
                .arg(r.Index)
                .arg(store.Keys[r.Index], rowText(store.Objects[r.Index])));
    }
    return 0;
}

int distanceCommand(const DataService& data, const QString& from, const QString& to, const Options& options)
{
    QString text, error;
    switch (distance(data, from, to, options, text, error)) {
    case Outcome::EmptyList:
        return 3;
    case Outcome::Failed:
        err(QStringLiteral("kolvane-query: ") + error);
        return 1;
    case Outcome::Shown:
        break;
    }
    out(text);
    return 0;
}

// One answer line per question line FROM<TAB>TO on standard input.
int distancesCommand(const DataService& data, const Options& options)
{
    int failed = 0;
    std::string line;
    for (int k = 1; platform::readInputLine(line); ++k) {
        const QString q = QString::fromStdString(line);
        const qsizetype tab = q.indexOf(QLatin1Char('\t'));
        const QString from = tab < 0 ? q : q.left(tab);
        const QString to = tab < 0 ? QString() : q.mid(tab + 1);
        QString text, error;
        if (distance(data, from, to, options, text, error) == Outcome::Failed) {
            err(QStringLiteral("line %1: %2").arg(k).arg(error));
            failed = 1;
        }
        out(text);
    }
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    Options options;
    if (const int code = takeOptions(args, options); code >= 0) return code;
    if (args.isEmpty()) return usage(QStringLiteral("no command"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("convert")) return convertCommand(args);

    bool all = false;
    if (command == QLatin1String("search") && !args.isEmpty() && args.first() == QLatin1String("--all")) {
        all = true;
        args.removeFirst();
    }
    const int wanted = command == QLatin1String("search") ? 1 : command == QLatin1String("distance") ? 2 : 0;
    if (command != QLatin1String("search") && command != QLatin1String("distance") &&
        command != QLatin1String("distances"))
        return usage(QStringLiteral("unknown command ") + command);
    if (args.size() != wanted) return usage(command + QStringLiteral(": wrong number of arguments"));

    DataService data(DataService::chooseDataDir(options.dataDir, QCoreApplication::applicationDirPath()));
    load(data, options.reread);
    if (command == QLatin1String("search")) return searchCommand(data, args[0], all, options.exact);
    if (command == QLatin1String("distance")) return distanceCommand(data, args[0], args[1], options);
    return distancesCommand(data, options);
}
