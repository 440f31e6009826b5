#include "DataFileGrammar.h"

#include "store/LineScan.h"

namespace datafile {

QList<QByteArrayView> linesOf(QByteArrayView bytes, bool whole)
{
    if (bytes.startsWith(QByteArrayView(kUtf8Bom, kUtf8BomLength))) bytes = bytes.sliced(kUtf8BomLength);
    QList<QByteArrayView> lines;
    const char* end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); p < end;) {
        const store_internal::LineExtent line = store_internal::lineAt(p, end);
        if (line.open && !whole) break;         // it may go on past what was read
        if (line.last && line.stop == p) break; // byte 26 begins it: no line
        lines.append(QByteArrayView(p, line.end - p));
        if (line.last) break;
        p = line.next;
    }
    return lines;
}

} // namespace datafile
