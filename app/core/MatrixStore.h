#pragma once
// The distance matrix store: the objects (IDs and names) and the distance between any two of them,
// held as the text that stood in the data file. Two file formats: the pair list (one line per
// ordered pair) and the converted file (object lines, an empty line, a square matrix).
//
// Large files are not copied: a distance stays a reference into the file until it is read, so
// memory stays near the file's size. No widgets. Not thread-safe: one thread loads, then any
// thread may read.

#include "DataFileNames.h"
#include "store/DistTable.h"
#include "store/LoadProgress.h"
#include "store/StoreTuning.h"

#include <QString>
#include <QStringList>

namespace store_internal {
struct StoreContents;
}

class MatrixStore
{
public:
    // Object IDs; an object's position here is its index everywhere.
    QStringList Keys;
    // Objects[i]: the name of object i (empty when it has none).
    QStringList Objects;
    // Dists.cell(a, b): the distance from object a to object b as text.
    DistTable Dists;
    // Whether the file loaded last was read as UTF-8 (else as Windows-1251). The converted file is
    // written in the same encoding.
    bool utf8 = false;

    // Reads fileName into the store (pair list, or converted file when formatted), its fields cut at
    // separator, which is always ';' (std::invalid_argument otherwise). After a pair
    // list, writes the converted file to convertedPath (completely, or not at all) unless
    // convertedPath is empty. Every failure throws (EInOutError, EListError) with the user's text,
    // or LoadCancelled when progress asks to stop; what was read before it stays in the store,
    // complete and consistent. progress is told bytes of the file read, then (after a pair list)
    // rows written, on one scale. tuning changes how, never what.
    void LoadMatrix(const QString& fileName, QChar separator, bool formatted, const QString& convertedPath,
                    const LoadProgress& progress = {}, const StoreTuning& tuning = {});

    // Writes the converted file of the store to path, completely or not at all. Throws EInOutError,
    // or LoadCancelled when progress (told rows written of all rows) asks to stop.
    void writeConverted(const QString& path, const LoadProgress& progress = {},
                        const StoreTuning& tuning = {}) const;

    int count() const { return int(Keys.size()); }

private:
    void take(store_internal::StoreContents&& read);
};
