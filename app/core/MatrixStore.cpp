#include "MatrixStore.h"

#include "DataFileGrammar.h"
#include "platform/FileSystem.h"
#include "store/ConvertedReader.h"
#include "store/ConvertedWriter.h"
#include "store/PairListReader.h"
#include "store/StoreContents.h"

#include <QScopeGuard>

#include <stdexcept>

using namespace store_internal;
using datafile::kSeparator;

void MatrixStore::LoadMatrix(const QString& fileName, QChar separator, bool formatted,
                             const QString& convertedPath, const LoadProgress& progress,
                             const StoreTuning& tuning)
{
    Keys.clear();
    Objects.clear();
    Dists = DistTable();
    utf8 = false;
    // Both data files are cut at ';', the one separator every caller passes; the readers know no
    // other, so another would be a caller's mistake, never the user's.
    if (separator != QLatin1Char(kSeparator)) throw std::invalid_argument("data files are cut at ';'");
    const std::shared_ptr<const platform::FileView> file = platform::fileSystem().openForReading(fileName);
    // One bar for both halves of a pair list's work: reading it, then writing the converted file.
    const uint64_t size = file->size();
    const bool converting = !formatted && !convertedPath.isEmpty();
    const uint64_t total = converting ? 2 * size : size;
    LoadProgress reading, writing;
    if (progress) {
        reading = [&](uint64_t done, uint64_t) { return progress(done, total); };
        writing = [&](uint64_t row, uint64_t rows) {
            return progress(size + (rows ? size * row / rows : 0), total);
        };
    }
    {
        StoreContents read;
        // What was read is the store's, also when a failure ends the load.
        auto keep = qScopeGuard([&] { take(std::move(read)); });
        if (formatted)
            readConvertedFile(file, read, reading, tuning);
        else
            readPairList(file, read, reading, tuning);
    }
    if (converting) writeConverted(convertedPath, writing, tuning);
}

void MatrixStore::take(StoreContents&& read)
{
    // Every ID has a name and a row, whatever a reader left.
    Q_ASSERT(read.table.rowCount() == read.keys.size());
    read.names.resize(read.keys.size());
    Keys = std::move(read.keys);
    Objects = std::move(read.names);
    Dists = std::move(read.table);
    utf8 = read.utf8;
}

void MatrixStore::writeConverted(const QString& path, const LoadProgress& progress,
                                 const StoreTuning& tuning) const
{
    writeConvertedFile(Keys, Objects, Dists, utf8, path, progress, tuning);
}
