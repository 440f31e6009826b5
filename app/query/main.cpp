// kolvane-query: the command-line twin of the window, on the same data and rules, for scripts.

#include "Exceptions.h"
#include "MatrixStore.h"
#include "ObjectSearch.h"
#include "uUtil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "usage: kolvane-query [--data-dir DIR] search [--all] TEXT\n"
    "       kolvane-query [--data-dir DIR] [--digits N] distance FROM TO\n"
    "       kolvane-query [--data-dir DIR] [--digits N] distances   (FROM<TAB>TO lines on stdin)\n"
    "       kolvane-query convert PAIR_LIST OUT\n"
    "\n"
    "DIR holds FormatedVardel.csv or Vardel.csv (default: the program's folder); reading Vardel.csv\n"
    "writes FormatedVardel.csv there, as the window does. N: decimals (default 0).\n"
    "Exit codes: 0 done, 1 a distance is not a number or a file failed, 2 usage, 3 a list is empty.\n";

void out(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

void err(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

int usage(const QString& problem)
{
    err(QStringLiteral("kolvane-query: ") + problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// Loads as the window does: the converted file if present, else the pair list (then converted).
// A failure is reported and the command goes on with what was loaded.
void loadData(MatrixStore& store, const QString& dir)
{
    const QString base = uUtil::WithTrailingChar(dir, QLatin1Char('/'));
    try {
        if (QFileInfo::exists(base + FormatedMatrixFileName))
            store.LoadMatrix(base + FormatedMatrixFileName, QLatin1Char(';'), true, QString());
        else
            store.LoadMatrix(base + RawMatrixFileName, QLatin1Char(';'), false,
                             base + FormatedMatrixFileName);
    } catch (const Exception& e) {
        err(QStringLiteral("kolvane-query: ") + messageWithFullStop(e.Message()));
    }
}

enum class Outcome
{
    Shown,
    EmptyList,
    Failed
};

// What the distance field shows for FROM typed on the left and TO on the right, row 0 selected.
Outcome distanceText(const MatrixStore& store, const ObjectSearch& search, const QString& from,
                     const QString& to, int32_t digits, QString& text, QString& error)
{
    TLevDists a, b;
    search.GetDists(from, a);
    search.GetDists(to, b);
    if (visibleRowCount(a) == 0 || visibleRowCount(b) == 0) return Outcome::EmptyList;
    const int ia = a[0].Index, ib = b[0].Index;
    text.clear();
    if (ia == ib) return Outcome::Shown;
    try {
        text = uUtil::FloatToFixed(digits, uUtil::TextToFloat(store.Dists.cell(ia, ib)));
    } catch (const Exception& e) {
        error = messageWithFullStop(e.Message());
        return Outcome::Failed;
    }
    return Outcome::Shown;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    QString dataDir = QCoreApplication::applicationDirPath();
    int32_t digits = 0;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args.isEmpty()) return usage(opt + QStringLiteral(" needs a value"));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--data-dir")) {
            dataDir = value;
        } else if (opt == QLatin1String("--digits")) {
            bool ok = false;
            digits = value.toInt(&ok);
            if (!ok) return usage(QStringLiteral("--digits takes a 32-bit integer, not '%1'").arg(value));
        } else {
            return usage(QStringLiteral("unknown option ") + opt);
        }
    }
    if (args.isEmpty()) return usage(QStringLiteral("no command"));
    const QString command = args.takeFirst();

    if (command == QLatin1String("convert")) {
        if (args.size() != 2) return usage(QStringLiteral("convert takes PAIR_LIST and OUT"));
        MatrixStore store;
        try {
            store.LoadMatrix(args[0], QLatin1Char(';'), false, args[1]);
        } catch (const Exception& e) {
            err(QStringLiteral("kolvane-query: ") + messageWithFullStop(e.Message()));
            return 1;
        }
        return 0;
    }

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

    MatrixStore store;
    loadData(store, dataDir);
    ObjectSearch search;
    search.setObjects(store.Keys, store.Objects);

    if (command == QLatin1String("search")) {
        TLevDists ranking;
        search.GetDists(args[0], ranking);
        const int rows = all ? int(ranking.size()) : visibleRowCount(ranking);
        for (int k = 0; k < rows; ++k) {
            const TLevDist& r = ranking[size_t(k)];
            out(QStringLiteral("%1\t%2\t%3\t%4")
                    .arg(r.Dist)
                    .arg(r.Index)
                    .arg(store.Keys[r.Index], rowText(store.Objects[r.Index])));
        }
        return 0;
    }

    if (command == QLatin1String("distance")) {
        QString text, error;
        switch (distanceText(store, search, args[0], args[1], digits, text, error)) {
        case Outcome::EmptyList:
            return 3;
        case Outcome::Failed:
            err(QStringLiteral("kolvane-query: ") + error);
            return 1;
        case Outcome::Shown:
            out(text);
            return 0;
        }
    }

    // distances: one answer line per question line.
    int failed = 0;
    std::string line;
    for (int k = 1; std::getline(std::cin, line); ++k) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const QString q = QString::fromStdString(line);
        const qsizetype tab = q.indexOf(QLatin1Char('\t'));
        const QString from = tab < 0 ? q : q.left(tab);
        const QString to = tab < 0 ? QString() : q.mid(tab + 1);
        QString text, error;
        if (distanceText(store, search, from, to, digits, text, error) == Outcome::Failed) {
            err(QStringLiteral("line %1: %2").arg(k).arg(error));
            failed = 1;
        }
        out(text);
    }
    std::fflush(stdout);
    return failed;
}
