#include "store/DistTable.h"

#include "platform/CodePage.h"

#include <algorithm>

void DistTable::PairRow::set(uint32_t column, uint64_t offset, size_t sizeHint)
{
    if (!m_sparse) {
        if (column < m_dense.size()) {
            m_filled += m_dense[column] == 0;
            m_dense[column] = offset + 1;
            return;
        }
        // Dense while at most about three quarters of the slots would stay empty.
        if (size_t(column) + 1 <= 4 * (size_t(m_filled) + 1) + 16) {
            if (m_dense.capacity() <= column)
                m_dense.reserve(std::max({size_t(column) + 1, m_dense.capacity() * 2, sizeHint}));
            m_dense.resize(size_t(column) + 1, 0);
            m_dense[column] = offset + 1;
            ++m_filled;
            return;
        }
        for (size_t i = 0; i < m_dense.size(); ++i)
            if (m_dense[i]) m_pairs.emplace_back(uint32_t(i), m_dense[i] - 1);
        std::vector<uint64_t>().swap(m_dense);
        m_sparse = true;
    }
    m_pairs.emplace_back(column, offset);
}

void DistTable::PairRow::finish()
{
    if (!m_sparse) return;
    auto byColumn = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::stable_sort(m_pairs.begin(), m_pairs.end(), byColumn);
    size_t out = 0;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (i + 1 < m_pairs.size() && m_pairs[i + 1].first == m_pairs[i].first)
            continue; // a later record for the same pair wins
        m_pairs[out++] = m_pairs[i];
    }
    m_pairs.resize(out);
    m_pairs.shrink_to_fit();
}

bool DistTable::PairRow::find(uint32_t column, uint64_t& offset) const
{
    if (!m_sparse) {
        if (column >= m_dense.size() || m_dense[column] == 0) return false;
        offset = m_dense[column] - 1;
        return true;
    }
    auto it =
        std::lower_bound(m_pairs.begin(), m_pairs.end(), column,
                         [](const std::pair<uint32_t, uint64_t>& c, uint32_t col) { return c.first < col; });
    if (it == m_pairs.end() || it->first != column) return false;
    offset = it->second;
    return true;
}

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
    if (a < 0 || b < 0 || a >= m_rowCount || b >= m_rowCount || !m_file) return QByteArray();
    const char* data = m_file->data();
    if (!m_pairList) {
        if (size_t(a) >= m_lines.size()) return QByteArray();
        const LineSpan line = m_lines[size_t(a)];
        const char* p = data + line.offset;
        const char* end = p + line.length;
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
