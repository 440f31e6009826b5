#pragma once
// Dists[a][b]: the distance from object a to object b as the text that stood in the data file. Not
// symmetric; a cell the input never set, or outside the table, reads as the empty text.
//
// The table keeps references into the file it was read from, not copies: a pair-list cell is where
// its text begins, a converted file's row is where its matrix line stands, split only when a cell of
// it is read. The file's view is shared and never changes, whatever another program does to the
// file, so a table may be read from any thread; building one is for one thread.

#include "store/LineScan.h"
#include "store/PairCells.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {
class FileView;
}

class DistTable
{
public:
    // One row of a pair list: where the text of each set cell begins in the file.
    using PairRow = PairCells;

    // Where a converted file's matrix line stands (its line end left out).
    struct LineSpan
    {
        uint64_t offset;
        uint64_t length;
    };

    // An empty table.
    DistTable();
    ~DistTable();
    DistTable(DistTable&&) noexcept;
    DistTable& operator=(DistTable&&) noexcept;

    // A table whose cells stand in a pair list: rows[a] holds row a's cells, each an offset into
    // file. innerCR: some cell may hold a carriage return inside its text. Rows must be finished.
    static DistTable fromPairList(std::shared_ptr<const platform::FileView> file, FieldSeparator sep,
                                  std::vector<PairRow> rows, bool innerCR);
    // A table of rowCount rows whose row a is the matrix line lines[a] of a converted file (rows past
    // the end of lines are empty). lines must not hold more than rowCount entries.
    static DistTable fromMatrixLines(std::shared_ptr<const platform::FileView> file, FieldSeparator sep,
                                     int rowCount, std::vector<LineSpan> lines);

    // The text of the cell.
    QString cell(int a, int b) const;
    // Number of rows (the number of objects).
    int rowCount() const { return m_rowCount; }

    // Calls put(bytes, length) for each of the rowCount() cells of row a in column order, the empty
    // text for a cell never set, carriage returns left out. For writing a whole row at once; scratch
    // is the caller's memory for the row's bytes, kept from row to row.
    template <typename Put> void forEachCellOfRow(int a, std::vector<char>& scratch, Put&& put) const;

private:
    // A pair-list row whose cells lie closer together than this is copied out whole to be written.
    static constexpr uint64_t kRowStretch = uint64_t(8) << 20;
    // What is copied past the last cell's start: a cell longer than this is read from the mapping.
    static constexpr uint64_t kCellSlack = 256;

    // The cell's bytes as they stand in the file (carriage returns included).
    QByteArray cellBytes(int a, int b) const;
    template <typename Put> void putWithoutCR(const char* p, size_t length, Put& put) const;

    std::shared_ptr<const platform::FileView> m_file;
    int m_rowCount = 0;
    FieldSeparator m_sep;
    bool m_pairList = false;
    bool m_innerCR = false;
    std::vector<PairRow> m_rows;   // a pair list's
    std::vector<LineSpan> m_lines; // a converted file's
};

// ---- implementation of the templates -----------------------------------------------------------

#include "platform/FileSystem.h"

template <typename Put> void DistTable::putWithoutCR(const char* p, size_t length, Put& put) const
{
    if (!std::memchr(p, '\r', length)) {
        put(p, length);
        return;
    }
    std::string clean;
    appendWithoutCR(clean, p, length);
    put(clean.data(), clean.size());
}

template <typename Put> void DistTable::forEachCellOfRow(int a, std::vector<char>& scratch, Put&& put) const
{
    const int n = m_rowCount;
    if (a < 0 || a >= n) return;
    const char* data = m_file ? m_file->data() : nullptr;
    const uint64_t size = m_file ? m_file->size() : 0;
    if (m_pairList) {
        const PairRow& row = m_rows[size_t(a)];
        // A row's cells most often stand in nearby lines. Copying the stretch that holds them out of
        // the file reads them several times faster than the mapping, which stalls at every page; a
        // cell that runs past the copy is read from the mapping.
        const char* base = data; // the bytes from baseOffset to baseEnd
        uint64_t baseOffset = 0, baseEnd = size;
        uint64_t lowest = 0, highest = 0;
        if (row.span(lowest, highest) && highest - lowest < kRowStretch) {
            scratch.resize(size_t(std::min<uint64_t>(highest - lowest + kCellSlack, size - lowest)));
            const size_t copied = m_file->copyOut(lowest, scratch.data(), scratch.size());
            base = scratch.data();
            baseOffset = lowest;
            baseEnd = lowest + copied;
        }
        int next = 0;
        row.forEachSet([&](uint32_t column, uint64_t offset) {
            for (; next < int(column); ++next)
                put("", 0);
            const char* p = base + (offset - baseOffset);
            FieldExtent f = fieldAt(p, size_t(baseEnd - offset), m_sep);
            if (f.scanned == baseEnd - offset && baseEnd < size) {
                p = data + offset;
                f = fieldAt(p, size_t(size - offset), m_sep);
            }
            if (m_innerCR)
                putWithoutCR(p, f.length, put);
            else
                put(p, f.length);
            ++next;
        });
        for (; next < n; ++next)
            put("", 0);
        return;
    }
    const char* p = nullptr;
    const char* end = nullptr;
    if (size_t(a) < m_lines.size()) {
        p = data + m_lines[size_t(a)].offset;
        end = p + m_lines[size_t(a)].length;
    }
    for (int b = 0; b < n; ++b) {
        if (!p) {
            put("", 0);
            continue;
        }
        const char* sep = m_sep.find(p, end);
        putWithoutCR(p, size_t((sep ? sep : end) - p), put);
        p = sep ? sep + 1 : nullptr;
    }
}
