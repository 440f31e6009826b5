/*
 * Holds a square table of distances as positions in a shared file and cuts a cell's text out only
 * when it is asked for. The two factories take over what a reader found, either an offset for each
 * set cell or a span for each line, and m_pairList tells cellBytes which of the two to follow.
 * cell decodes the bytes that cellBytes returns, and both answer with empty text where nothing is
 * stored.
 */
#include "store/DistTable.h"

#include "platform/CodePage.h"

#include <algorithm>

DistTable::DistTable() = default;
DistTable::~DistTable() = default;
DistTable::DistTable(DistTable&&) noexcept = default;
DistTable& DistTable::operator=(DistTable&&) noexcept = default;

DistTable DistTable::fromPairList(std::shared_ptr<const platform::FileView> file, FieldSeparator sep,
                                  std::vector<PairRow> rows, bool innerCR)
{
    DistTable t;
    t.m_file = std::move(file);
    t.m_sep = sep;
    t.m_pairList = true;
    t.m_innerCR = innerCR;
    // Must be read before the move below, which empties rows.
    t.m_rowCount = int(rows.size());
    t.m_rows = std::move(rows);
    return t;
}

DistTable DistTable::fromMatrixLines(std::shared_ptr<const platform::FileView> file, FieldSeparator sep,
                                     int rowCount, std::vector<LineSpan> lines)
{
    DistTable t;
    t.m_file = std::move(file);
    t.m_sep = sep;
    t.m_rowCount = std::max(rowCount, 0);
    if (lines.size() > size_t(t.m_rowCount))
        lines.resize(size_t(t.m_rowCount)); // lines past the N-th are never stored
    t.m_lines = std::move(lines);
    return t;
}

QByteArray DistTable::cellBytes(int a, int b) const
{
    // A table that was moved from keeps its m_rowCount but has lost m_file, so the bounds alone
    // would not stop a read here.
    if (a < 0 || b < 0 || a >= m_rowCount || b >= m_rowCount || !m_file) return QByteArray();
    const char* data = m_file->data();
    if (!m_pairList) {
        if (size_t(a) >= m_lines.size()) return QByteArray();
        const LineSpan line = m_lines[size_t(a)];
        const char* p = data + line.offset;
        const char* end = p + line.length;
        // Each step skips one field. In "5;7;9", b = 1 leaves p at the 7, while b = 3 finds no
        // third separator and gives empty text.
        for (int i = 0; i < b; ++i) {
            const char* sep = m_sep.find(p, end);
            if (!sep) return QByteArray();
            p = sep + 1;
        }
        const char* sep = m_sep.find(p, end);
        return QByteArray(p, (sep ? sep : end) - p);
    }
    uint64_t offset = 0;
    if (!m_rows[size_t(a)].find(uint32_t(b), offset)) return QByteArray();
    // The field's length is not kept: it ends at a separator, a line end or the file's end.
    const FieldExtent f = fieldAt(data + offset, size_t(m_file->size() - offset), m_sep);
    return QByteArray(data + offset, qsizetype(f.length));
}

QString DistTable::cell(int a, int b) const
{
    return platform::fromAnsiDroppingCR(cellBytes(a, b));
}
