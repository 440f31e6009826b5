#pragma once
// Helpers shared by the fuzz targets: the input handed to a reader as a file, and a check that
// turns a broken promise into a crash libFuzzer records (with the input that caused it).
// Each target runs on one thread; nothing here is thread-safe.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

// Aborts with the message when a promise does not hold; libFuzzer saves the input as a crash.
#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond);           \
            std::fprintf(stderr, __VA_ARGS__);                                                               \
            std::fprintf(stderr, "\n");                                                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// A folder of its own for the whole run, removed at exit; readers get real paths inside it, since
// they map or open files by name. It lies in memory (/dev/shm) where there is one: the converted
// file's save syncs to disk, which would otherwise cost more than the read itself.
inline const QTemporaryDir& workDir()
{
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
        auto d = shm ? std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kolvane-fuzz-XXXXXX"))
                     : std::make_unique<QTemporaryDir>();
        if (!d->isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            std::abort();
        }
        return d;
    }();
    return *dir;
}

// Writes bytes to name inside the work folder (replacing what was there) and returns its path.
QString writeInput(const QString& name, const char* data, size_t size);

// Removes name from the work folder if it exists.
void removeFile(const QString& name);

// Text for a report: the first bytes of b, printable ASCII as is, everything else escaped.
QByteArray printable(const QByteArray& b, int limit = 200);

} // namespace fuzz
