#pragma once
// The distance matrix store: the objects (IDs and names) and the distance between any two of them,
// held as the text that stood in the data file. Two file formats: the pair list (one line per
// ordered pair) and the converted file (object lines, an empty line, a square matrix).
//
// Large files are mapped, not copied: a distance stays a reference into the mapped file until it
// is read, so memory stays near the file's size. No widgets. Not thread-safe: one thread loads,
// then reads.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class MappedFile;
}

inline const QString RawMatrixFileName = QStringLiteral("Vardel.csv");
inline const QString FormatedMatrixFileName = QStringLiteral("FormatedVardel.csv");

// Dists[a][b]: the distance from object a to object b as text. Not symmetric; a cell the input
// never set, or outside the matrix, reads as the empty text.
class DistTable
{
public:
    DistTable();
    ~DistTable();
    DistTable(DistTable&&) noexcept;
    DistTable& operator=(DistTable&&) noexcept;

    // The text of the cell. Throws EInOutError when the file behind the store was shortened by
    // another program since it was loaded.
    QString cell(int a, int b) const;
    // The cell's bytes in the ANSI code page (carriage returns left out); same failure as cell().
    QByteArray rawCell(int a, int b) const;
    // Number of rows (the number of objects).
    int rowCount() const { return m_rowCount; }

private:
    friend class MatrixStore;
    struct Span
    {
        uint64_t offset;
        uint64_t length;
    };
    // A pair-list row: where the text of each set cell begins in the file (its length is found
    // when it is read). Rows filled in column order keep one slot per column (offset + 1, 0 for a
    // cell never set); a row whose columns come far apart keeps (column, offset) pairs instead, so a
    // scattered file cannot make memory grow with the square of its objects.
    struct Row
    {
        std::vector<uint64_t> dense;
        std::vector<std::pair<uint32_t, uint64_t>> sparse; // sorted by column once loaded
        uint32_t filled = 0;
        bool isSparse = false;

        void set(uint32_t column, uint64_t offset, size_t sizeHint);
        // Sorts the pairs; of cells set twice the later record wins.
        void finish();
        // The offset of the cell's text, or false when never set.
        bool find(uint32_t column, uint64_t& offset) const;
    };
    // The cell's bytes as they stand in the file (carriage returns included), read without
    // touching the mapping.
    QByteArray cellBytes(int a, int b) const;
    // The pair-list field at begin, up to a separator, a line end or the end of what is available:
    // offset is how far the scan went, length the field's length without carriage returns at its end.
    Span fieldAt(const char* begin, size_t available) const;
    void clear();

    std::shared_ptr<platform::MappedFile> m_file;
    int m_rowCount = 0;
    char m_separator = ';';
    bool m_hasSeparator = true;
    // Pair list: one row per object.
    std::vector<Row> m_rows;
    // The store was read from a pair list, so m_rows (not m_lines) holds the cells.
    bool m_pairList = false;
    // A pair-list line with a carriage return inside it was read: cells may hold some.
    bool m_innerCR = false;
    // Converted file: per row, where its matrix line stands (line end left out); split when read.
    std::vector<Span> m_lines;
};

class MatrixStore
{
public:
    // Object IDs; an object's position here is its index everywhere.
    QStringList Keys;
    // Objects[i]: the name of object i (empty when it has none).
    QStringList Objects;
    DistTable Dists;

    MatrixStore();
    ~MatrixStore();

    // Reads fileName into the store (pair list, or converted file when formatted). After a pair
    // list, writes the converted file to convertedPath (completely, or not at all) unless
    // convertedPath is empty. Every failure throws (EInOutError, EListError) with the user's text;
    // what was read before it stays in the store, complete and consistent.
    void LoadMatrix(const QString& fileName, QChar separator, bool formatted, const QString& convertedPath);

    // Writes the converted file of the store to path through a temporary file renamed into place,
    // so a failed or interrupted write leaves no partial file. Throws EInOutError.
    void writeConverted(const QString& path) const;

    int count() const { return int(Keys.size()); }

private:
    struct Ref
    {
        uint64_t offset = 0;
        uint32_t length = 0;
    };
    class PairListReader;
    void loadConverted();
    QByteArray rawKey(int i) const;
    QByteArray rawName(int i) const;

    // Where each key's and name's text stands in the mapped pair list; empty for a converted file.
    std::vector<Ref> m_keyRefs;
    std::vector<Ref> m_nameRefs;
};
