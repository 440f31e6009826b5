#include "store/ConvertedReader.h"

#include "platform/FileSystem.h"
#include "store/MatrixLines.h"
#include "store/TextEncoding.h"

#include <QScopeGuard>

namespace store_internal {

void readConvertedFile(const std::shared_ptr<const platform::FileView>& file, FieldSeparator sep,
                       StoreContents& read, const LoadProgress& progress, const StoreTuning& tuning)
{
    const char* data = file->data();
    const bool bom = startsWithBom(*file);
    const uint64_t start = bom ? kUtf8BomLength : 0;
    LineCursor lines(data + start, data + file->size());
    ProgressMeter meter(progress, file->size());
    // Object lines as they stand: their text is decoded once the file's encoding is known.
    struct ObjectLine
    {
        QByteArrayView id, name;
    };
    std::vector<ObjectLine> objects;
    const char* begin = nullptr;
    const char* end = nullptr;
    bool sawEmptyLine = false;
    while (lines.next(begin, end)) {
        if (begin == end) {
            sawEmptyLine = true;
            break;
        }
        // The ID ends at the first separator; the name is the rest, separators and all.
        const char* s = sep.find(begin, end);
        if (!s)
            objects.push_back({QByteArrayView(), QByteArrayView(begin, end - begin)});
        else
            objects.push_back({QByteArrayView(begin, s - begin), QByteArrayView(s + 1, end - (s + 1))});
    }
    Utf8Check check(*file, tuning.readChunk);
    if (!bom) check.feed(0, data, size_t(lines.position() - data));
    const size_t n = objects.size();
    std::vector<DistTable::LineSpan> matrixLines;
    // What was read so far, also after a failure: a name and a row for every ID.
    auto keep = qScopeGuard([&] {
        const bool utf8 = bom || check.utf8();
        for (const ObjectLine& o : objects) {
            read.keys.append(decodeDroppingCR(o.id, utf8));
            read.names.append(decodeDroppingCR(o.name, utf8));
        }
        read.table = DistTable::fromMatrixLines(file, sep, int(n), std::move(matrixLines), utf8);
        read.utf8 = utf8;
    });
    // Lines past the N-th are never stored, so the scan stops there.
    if (sawEmptyLine && !lines.stopped())
        findMatrixLines(*file, uint64_t(lines.position() - data), n, meter, tuning, bom ? nullptr : &check,
                        matrixLines);
    if (!bom) check.finish();
}

} // namespace store_internal
