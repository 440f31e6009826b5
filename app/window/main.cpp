// Kolvane: how far apart are two objects of a known set.

#include "Application.h"
#include "LibraryLifetime.h"
#include "Unit1.h"
#include "WindowStart.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QScreen>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const char* const kUsage = "usage: Kolvane [--data-dir DIR] [FILE]\n"
                           "       Kolvane --help | --version\n"
                           "\n"
                           "Data folder: DIR when given; else the program's own folder when it holds\n"
                           "FormatedVardel.csv or Vardel.csv; else $XDG_DATA_HOME/kolvane/ (default\n"
                           "~/.local/share/kolvane/). FormatedVardel.csv is read when it exists; else\n"
                           "Vardel.csv, and FormatedVardel.csv is then written beside it. When the pair\n"
                           "list is newer, the window asks once whether to read it again.\n"
                           "\n"
                           "FILE: a pair list or a converted file (told by its content, not its name)\n"
                           "becomes the data folder's data: linked there under the name its format needs\n"
                           "(where no link can be made, read where it lies; copied from a removable\n"
                           "drive), after asking when the folder holds data.\n"
                           "FILE is only read; of the earlier data only what Kolvane made is removed, the\n"
                           "user's own files are kept under a dated name. Without data in the user's own\n"
                           "folder, the window offers the installed sample or a file of one's choice.\n"
                           "\n"
                           "Exit codes: 0 the window was closed; 2 usage error.\n"
                           "\n"
// Windows has no manual pages, and its installer brings no documents.
#ifdef _WIN32
                           "Full reference: the manual page, packaging/Kolvane.1.scd in Kolvane's source.\n";
#else
                           "Full reference: man Kolvane\n";
#endif

// Reads the options before the application object exists, so --help and --version need no display.
// Qt's own options (-platform, ...) are left to it. Returns the exit code when the program is to end
// here.
std::optional<int> readOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("Kolvane " KOLVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--data-dir") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "Kolvane: --data-dir needs a value\n%s", kUsage);
                return 2;
            }
            ++i;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "Kolvane: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return std::nullopt;
}

// --data-dir's value, and the data file to open ("Open with"): what is left once Qt has taken its
// own options out. Read from the application's arguments, which on Windows come from the wide
// command line: argv there is in the ANSI code page, which cannot spell every file name. False (and
// the usage told) when more than one file is left.
bool readArguments(const QStringList& arguments, QString& dataDir, QString& file)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--data-dir")) {
            if (++i < arguments.size()) dataDir = arguments[i];
        } else if (!arguments[i].startsWith(QLatin1Char('-'))) {
            if (!file.isEmpty()) {
                std::fprintf(stderr, "Kolvane: one data file at a time\n%s", kUsage);
                return false;
            }
            file = arguments[i];
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> exitCode = readOptions(argc, argv)) return *exitCode;
    Application app(argc, argv);
    QString dataDir, file;
    if (!readArguments(QCoreApplication::arguments(), dataDir, file)) return 2;
    // Desktops match the running window to its menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kolvane.Kolvane"));
    // Qt's own texts (the edits' context menus, for one) in the user's language, where Qt has them.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    LibraryLifetime library(app.primaryScreen() ? app.primaryScreen()->logicalDotsPerInch() : 96.0);
    TForm1 form(dataDir);
    Form1 = &form;
    const auto unname = qScopeGuard([] { Form1 = nullptr; });
    // Cancel in the progress of a long load ends the program, with nothing written.
    if (!showAtStart(form, file,
                     DataService::isUsersOwnDataDir(dataDir, QCoreApplication::applicationDirPath())))
        return 0;
    return app.exec();
}
