#pragma once
// Dists[a][b]: the distance from object a to object b as the text that stood in the data file. Not
// symmetric; a cell the input never set, or outside the table, reads as the empty text.
//
// The table keeps references into the file it was read from, not copies: a pair-list cell is where
// its text begins, a converted file's row is where its matrix line stands, split only when a cell of
// it is read. The file's view is shared and never changes, whatever another program does to the
// file, so a table may be read from any thread; building one is for one thread.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FileView;
}
namespace store_internal {
class PairCells;
}

class DistTable
{
public:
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
    // file. innerCR: some cell may hold a carriage return inside its text. utf8: the file's text is
    // UTF-8, else Windows-1251. Rows must be finished.
    static DistTable fromPairList(std::shared_ptr<const platform::FileView> file,
                                  std::vector<store_internal::PairCells> rows, bool innerCR, bool utf8);
    // A table of rowCount rows whose row a is the matrix line lines[a] of a converted file (rows past
    // the end of lines are empty), its text UTF-8 when utf8. Lines past rowCount are not stored.
    static DistTable fromMatrixLines(std::shared_ptr<const platform::FileView> file, int rowCount,
                                     std::vector<LineSpan> lines, bool utf8);

    // The text of the cell.
    QString cell(int a, int b) const;
    // Number of rows (the number of objects).
    int rowCount() const { return m_rowCount; }

    // Appends the bytes of the rowCount() cells of row a to out, in column order with the separator
    // between them: the empty text for a cell never set, carriage returns left out. For writing a
    // whole row at once; scratch is the caller's memory for the row's bytes, kept from row to row.
    // Throws EInOutError when the system refuses a read of the file. Any thread.
    void appendRow(int a, std::string& out, std::vector<char>& scratch) const;

private:
    // A pair-list row whose cells lie closer together than this is copied out whole to be written.
    static constexpr uint64_t kRowStretch = uint64_t(8) << 20;
    // ... and whose cells are at most this far apart on average: pair-list lines are most often 40 to
    // 120 bytes long, while a row of a list ordered by its second object has a cell every N lines.
    static constexpr uint64_t kStretchPerCell = 1024;
    // What is copied past the last cell's start: a cell longer than this is read from the mapping.
    static constexpr uint64_t kCellSlack = 256;
    // How much of the file one read for a cell copies: a pair-list cell is read from where it
    // begins, a converted file's line is walked to the cell.
    static constexpr size_t kCellPiece = 256;
    static constexpr size_t kLinePiece = 16384;

    // The cell's bytes as they stand in the file (carriage returns included).
    QByteArray cellBytes(int a, int b) const;

    std::shared_ptr<const platform::FileView> m_file;
    int m_rowCount = 0;
    bool m_pairList = false;
    bool m_innerCR = false;
    bool m_utf8 = false;                           // the file's text is UTF-8, else Windows-1251
    std::vector<store_internal::PairCells> m_rows; // a pair list's
    std::vector<LineSpan> m_lines;                 // a converted file's
};
