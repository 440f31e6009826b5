#include "store/ConvertedReader.h"

#include "MatrixStore.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "store/MatrixLines.h"

#include <QScopeGuard>

namespace store_internal {

void readConvertedFile(const std::shared_ptr<const platform::FileView>& file, FieldSeparator sep,
                       MatrixStore& store, const LoadProgress& progress, const StoreTuning& tuning)
{
    const char* data = file->data();
    LineCursor lines(data, data + file->size());
    ProgressMeter meter(progress, file->size());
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
        if (!s) {
            store.Keys.append(QString());
            store.Objects.append(platform::fromAnsiDroppingCR(QByteArrayView(begin, end - begin)));
        } else {
            store.Keys.append(platform::fromAnsiDroppingCR(QByteArrayView(begin, s - begin)));
            store.Objects.append(platform::fromAnsiDroppingCR(QByteArrayView(s + 1, end - (s + 1))));
        }
    }
    const size_t n = size_t(store.Keys.size());
    std::vector<DistTable::LineSpan> matrixLines;
    // The rows found so far, also after a failure: the store keeps a row for every object.
    auto keepRows = qScopeGuard(
        [&] { store.Dists = DistTable::fromMatrixLines(file, sep, int(n), std::move(matrixLines)); });
    // Lines past the N-th are never stored, so the scan stops there.
    if (sawEmptyLine && !lines.stopped())
        findMatrixLines(*file, uint64_t(lines.position() - data), n, meter, tuning, matrixLines);
}

} // namespace store_internal
