#include "store/ConvertedReader.h"

#include "platform/FileSystem.h"
#include "store/FileLines.h"
#include "store/LineScan.h"
#include "store/TextEncoding.h"

#include <QScopeGuard>

namespace store_internal {

namespace {

// The ID and the name of an object line: the ID ends at the first separator, the name is the rest,
// separators and all; a line without one is a name with the empty ID.
void decodeObjectLine(QByteArrayView line, bool utf8, StoreContents& read)
{
    const char* s = findSeparator(line.data(), line.data() + line.size());
    const qsizetype idLength = s ? s - line.data() : 0;
    read.keys.append(decodeDroppingCR(line.first(idLength), utf8));
    read.names.append(decodeDroppingCR(line.sliced(s ? idLength + 1 : 0), utf8));
}

} // namespace

void readConvertedFile(const std::shared_ptr<const platform::FileView>& file, StoreContents& read,
                       const LoadProgress& progress, const StoreTuning& tuning)
{
    const bool bom = startsWithBom(*file);
    ProgressMeter meter(progress, file->size());
    Utf8Check check(*file, tuning.readChunk);
    // Object lines up to the first empty line, then as many matrix lines as there are objects: one
    // walk finds both, as spans of the file, so their text is decoded once the encoding is known.
    std::vector<DistTable::LineSpan> objects;
    std::vector<DistTable::LineSpan> matrixLines;
    bool inMatrix = false;
    // What was read so far, also after a failure: a name and a row for every ID.
    auto keep = qScopeGuard([&] {
        const bool utf8 = bom || check.utf8();
        for (const DistTable::LineSpan& o : objects)
            decodeObjectLine(QByteArrayView(file->data() + o.offset, qsizetype(o.length)), utf8, read);
        read.table = DistTable::fromMatrixLines(file, int(objects.size()), std::move(matrixLines), utf8);
        read.utf8 = utf8;
    });
    forEachLine(*file, bom ? kUtf8BomLength : 0, tuning, bom ? nullptr : &check,
                [&](uint64_t offset, uint64_t length) {
                    if (!inMatrix) {
                        if (length > 0) {
                            objects.push_back({offset, length});
                            return true;
                        }
                        inMatrix = true;
                    } else if (length > 0) {
                        matrixLines.push_back({offset, length});
                        meter.at(offset + length);
                    } else {
                        return false;
                    }
                    // Lines past the N-th are never stored, so the walk stops there.
                    return matrixLines.size() < objects.size();
                });
    if (!bom) check.finish();
}

} // namespace store_internal
