#include "store/DistTable.h"

#include "platform/FileSystem.h"
#include "store/LineScan.h"
#include "store/PairCells.h"
#include "store/TextEncoding.h"

#include <QByteArray>

#include <algorithm>

using namespace store_internal;

DistTable::DistTable() = default;
DistTable::~DistTable() = default;
DistTable::DistTable(DistTable&&) noexcept = default;
DistTable& DistTable::operator=(DistTable&&) noexcept = default;

DistTable DistTable::fromPairList(std::shared_ptr<const platform::FileView> file, std::vector<PairCells> rows,
                                  bool innerCR, bool utf8)
{
    DistTable t;
    t.m_utf8 = utf8;
    t.m_file = std::move(file);
    t.m_pairList = true;
    t.m_innerCR = innerCR;
    t.m_rowCount = int(rows.size());
    t.m_rows = std::move(rows);
    return t;
}

DistTable DistTable::fromMatrixLines(std::shared_ptr<const platform::FileView> file, int rowCount,
                                     std::vector<LineSpan> lines, bool utf8)
{
    DistTable t;
    t.m_utf8 = utf8;
    t.m_file = std::move(file);
    t.m_rowCount = std::max(rowCount, 0);
    if (lines.size() > size_t(t.m_rowCount))
        lines.resize(size_t(t.m_rowCount)); // lines past the N-th are never stored
    t.m_lines = std::move(lines);
    return t;
}

QByteArray DistTable::cellBytes(int a, int b) const
{
    if (a < 0 || b < 0 || a >= m_rowCount || b >= m_rowCount || !m_file) return QByteArray();
    // A cell is copied out of the file a piece at a time rather than read from the mapping: a page of
    // the mapping, once read, stays in the program's resident memory, so a long session of lookups
    // would hold more and more of the file as its own. A copy leaves the pages to the system's cache.
    QByteArray cell;
    if (!m_pairList) {
        if (size_t(a) >= m_lines.size()) return QByteArray();
        const LineSpan line = m_lines[size_t(a)];
        char piece[kLinePiece];
        int toPass = b; // the cell starts after the b-th separator; a shorter line has none
        for (uint64_t at = line.offset, end = line.offset + line.length; at < end;) {
            const size_t n = m_file->copyOut(at, piece, size_t(std::min<uint64_t>(sizeof piece, end - at)));
            if (n == 0) break;
            const char* pieceEnd = piece + n;
            const char* p = skipSeparators(piece, pieceEnd, toPass);
            if (toPass == 0) {
                const char* sep = findSeparator(p, pieceEnd);
                cell.append(p, (sep ? sep : pieceEnd) - p);
                if (sep) break;
            }
            at += n;
        }
        return cell;
    }
    char piece[kCellPiece];
    uint64_t offset = 0;
    if (!m_rows[size_t(a)].find(uint32_t(b), offset)) return QByteArray();
    // The field's length is not kept: it ends at a separator, a line end or the file's end.
    for (uint64_t at = offset;;) {
        const size_t n = m_file->copyOut(at, piece, sizeof piece);
        const FieldExtent f = fieldAt(piece, n);
        cell.append(piece, qsizetype(f.scanned));
        if (f.scanned < n || n < sizeof piece) return cell;
        at += n;
    }
}

QString DistTable::cell(int a, int b) const
{
    return decodeDroppingCR(cellBytes(a, b), m_utf8);
}

void DistTable::appendRow(int a, std::string& out, std::vector<char>& scratch) const
{
    const int n = m_rowCount;
    if (a < 0 || a >= n) return;
    const char* data = m_file ? m_file->data() : nullptr;
    const uint64_t size = m_file ? m_file->size() : 0;
    if (m_pairList) {
        const PairCells& row = m_rows[size_t(a)];
        // A row's cells most often stand in nearby lines. Copying the stretch that holds them out of
        // the file reads them several times faster than the mapping, which stalls at every page; a
        // cell that runs past the copy is read from the mapping. A stretch mostly of other rows'
        // lines is not copied: every row would copy most of the file again.
        const char* base = data; // the bytes from baseOffset to baseEnd
        uint64_t baseOffset = 0, baseEnd = size;
        uint64_t lowest = 0, highest = 0;
        if (row.span(lowest, highest) && highest - lowest < kRowStretch &&
            highest - lowest <= kStretchPerCell * row.setCount()) {
            scratch.resize(size_t(std::min<uint64_t>(highest - lowest + kCellSlack, size - lowest)));
            const size_t copied = m_file->copyOut(lowest, scratch.data(), scratch.size());
            base = scratch.data();
            baseOffset = lowest;
            baseEnd = lowest + copied;
        }
        int next = 0;
        row.forEachSet([&](uint32_t column, uint64_t offset) {
            for (; next < int(column); ++next)
                if (next) out.push_back(kSeparator);
            if (next) out.push_back(kSeparator);
            const char* p = base + (offset - baseOffset);
            FieldExtent f = fieldAt(p, size_t(baseEnd - offset));
            if (f.scanned == baseEnd - offset && baseEnd < size) {
                p = data + offset;
                f = fieldAt(p, size_t(size - offset));
            }
            if (m_innerCR)
                appendWithoutCR(out, p, f.length);
            else
                out.append(p, f.length);
            ++next;
        });
        for (; next < n; ++next)
            if (next) out.push_back(kSeparator);
        return;
    }
    const char* p = nullptr;
    const char* end = nullptr;
    if (size_t(a) < m_lines.size()) {
        p = data + m_lines[size_t(a)].offset;
        end = p + m_lines[size_t(a)].length;
    }
    for (int b = 0; b < n; ++b) {
        if (b) out.push_back(kSeparator);
        if (!p) continue;
        const char* sep = findSeparator(p, end);
        appendWithoutCR(out, p, size_t((sep ? sep : end) - p));
        p = sep ? sep + 1 : nullptr;
    }
}
