// Loads one data file through the store, as the window does, and reports the time and peak memory.
//   load_driver [--no-lease] pairs FILE OUT_CONVERTED   read a pair list and write the converted file
//                                                       ('-': no write)
//   load_driver [--no-lease] converted FILE             read a converted file
// --no-lease: the file gets no lease, as another user's file would not, so it is read whole into
// memory instead of mapped.
// Prints: seconds=<wall time of the load (and write)> maxrss_kb=<peak resident memory> objects=<N>

#include "Exceptions.h"
#include "MatrixStore.h"
#include "platform/linux/LinuxFileSystem.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/resource.h>

namespace {

class NoLeaseCalls : public platform::SystemCalls
{
public:
    int takeReadLease(int) override
    {
        errno = EACCES;
        return -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    NoLeaseCalls noLeaseCalls;
    platform::LinuxFileSystem noLease(&noLeaseCalls);
    std::optional<platform::ScopedFileSystem> readWhole;
    if (argc > 1 && std::strcmp(argv[1], "--no-lease") == 0) {
        readWhole.emplace(noLease);
        --argc;
        ++argv;
    }
    const bool pairs = argc == 4 && std::strcmp(argv[1], "pairs") == 0;
    const bool converted = argc == 3 && std::strcmp(argv[1], "converted") == 0;
    if (!pairs && !converted) {
        std::fprintf(stderr, "usage: load_driver pairs FILE OUT | load_driver converted FILE\n");
        return 2;
    }
    MatrixStore store;
    const auto start = std::chrono::steady_clock::now();
    try {
        store.LoadMatrix(QString::fromLocal8Bit(argv[2]), QLatin1Char(';'), converted,
                         pairs && std::strcmp(argv[3], "-") != 0 ? QString::fromLocal8Bit(argv[3])
                                                                 : QString());
    } catch (const Exception& e) {
        std::fprintf(stderr, "load_driver: %s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One cell, so the lazy path is part of the run.
    const QString sample = store.count() > 1 ? store.Dists.cell(store.count() - 1, 1) : QString();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds=%.3f maxrss_kb=%ld objects=%d sample=%s\n", seconds, ru.ru_maxrss, store.count(),
                sample.toUtf8().constData());
    return 0;
}
