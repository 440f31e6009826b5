#include "MatrixStore.h"

#include "platform/FileSystem.h"
#include "store/ConvertedReader.h"
#include "store/ConvertedWriter.h"
#include "store/PairListReader.h"

using namespace store_internal;

void MatrixStore::LoadMatrix(const QString& fileName, QChar separator, bool formatted,
                             const QString& convertedPath, const LoadProgress& progress,
                             const StoreTuning& tuning)
{
    Keys.clear();
    Objects.clear();
    Dists = DistTable();
    utf8 = false;
    const FieldSeparator sep = FieldSeparator::forChar(separator);
    const std::shared_ptr<const platform::FileView> file = platform::fileSystem().openForReading(fileName);
    if (formatted) {
        readConvertedFile(file, sep, *this, progress, tuning);
        return;
    }
    // One bar for both halves of the work: reading the pair list, then writing the converted file.
    const uint64_t size = file->size();
    const uint64_t total = convertedPath.isEmpty() ? size : 2 * size;
    LoadProgress reading, writing;
    if (progress) {
        reading = [&](uint64_t done, uint64_t) { return progress(done, total); };
        writing = [&](uint64_t row, uint64_t rows) {
            return progress(size + (rows ? size * row / rows : 0), total);
        };
    }
    readPairList(file, sep, *this, reading, tuning);
    if (!convertedPath.isEmpty()) writeConverted(convertedPath, writing, tuning);
}

void MatrixStore::writeConverted(const QString& path, const LoadProgress& progress,
                                 const StoreTuning& tuning) const
{
    writeConvertedFile(*this, path, progress, tuning);
}
