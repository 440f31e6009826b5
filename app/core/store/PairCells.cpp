/*
 * Records one row's cell offsets, changing layout as cells arrive. A row starts as Near; set grows
 * its slots or moves it to Wide or Sparse when those cost less, and it never moves back. Slots
 * hold values raised by one, so that 0 can mean never set. Pairs stay in the order they were set
 * until finish sorts them, so finish must come after the last set and before the first find.
 */
#include "store/PairCells.h"

#include <algorithm>

namespace store_internal {

namespace {

// Sorts by column, keeping the last set of each column (the sort is stable).
void sortKeepingLast(std::vector<std::pair<uint32_t, uint64_t>>& pairs)
{
    auto byColumn = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::stable_sort(pairs.begin(), pairs.end(), byColumn);
    size_t out = 0;
    // Equal columns now stand together, oldest first, and only the last of each run is kept:
    // (5,100), (2,40), (5,300) becomes (2,40), (5,300). out never passes i, so no unread pair is
    // overwritten.
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
        pairs[out++] = pairs[i];
    }
    pairs.resize(out);
    pairs.shrink_to_fit();
}

} // namespace

void PairCells::grow(uint32_t column, size_t sizeHint)
{
    const size_t want = size_t(column) + 1;
    if (m_mode == Mode::Near) {
        // Capacity at least doubles, so columns that arrive one by one do not each copy the row.
        if (m_near.capacity() < want) m_near.reserve(std::max({want, m_near.capacity() * 2, sizeHint}));
        m_near.resize(want, 0);
        // Rounded up to whole blocks: 65 columns need 2 bases.
        m_base.resize((want + kBlock - 1) / kBlock, kNoBase);
    } else {
        if (m_wide.capacity() < want) m_wide.reserve(std::max({want, m_wide.capacity() * 2, sizeHint}));
        m_wide.resize(want, 0);
    }
}

void PairCells::set(uint32_t column, uint64_t offset, size_t sizeHint)
{
    m_lowest = std::min(m_lowest, offset);
    m_highest = std::max(m_highest, offset);
    // An empty row takes slots up to column 19 (20 <= 4 * 1 + 16); a first cell at column 20 makes
    // it Sparse. The switch below must come after this, as the mode may have changed.
    if (m_mode != Mode::Sparse && column >= slotCount()) {
        // Slots for every column while at most about three quarters of them would stay empty.
        if (size_t(column) + 1 <= 4 * (size_t(m_filled) + 1) + 16)
            grow(column, sizeHint);
        else
            toSparse();
    }
    switch (m_mode) {
    case Mode::Near: {
        uint16_t& d = m_near[column];
        // Counts a column only the first time, so setting it again leaves m_filled right.
        m_filled += d == 0;
        uint64_t& base = m_base[column / kBlock];
        if (base == kNoBase) base = offset;
        // The first test keeps the subtraction from wrapping. With base 1000, offset 1300 is
        // stored as 301; the largest value stored is 65534, which leaves kFar free.
        if (offset >= base && offset - base < uint64_t(kFar - 1)) {
            d = uint16_t(offset - base + 1);
            return;
        }
        d = kFar;
        m_pairs.emplace_back(column, offset);
        // Mostly far apart: a full offset per column costs less than the pairs.
        if (m_pairs.size() > 64 && m_pairs.size() > m_filled / 8) toWide();
        return;
    }
    case Mode::Wide:
        m_filled += m_wide[column] == 0;
        m_wide[column] = offset + 1;
        return;
    case Mode::Sparse:
        m_pairs.emplace_back(column, offset);
        return;
    }
}

void PairCells::toWide()
{
    std::vector<uint64_t> wide(m_near.size(), 0);
    // A near slot is the offset minus base plus 1, and a wide slot the offset plus 1, so adding
    // the base is enough.
    for (size_t c = 0; c < m_near.size(); ++c)
        if (m_near[c] != 0 && m_near[c] != kFar) wide[c] = m_base[c / kBlock] + m_near[c];
    for (const auto& [column, offset] : m_pairs) // in the order they were set: the last wins
        if (m_near[column] == kFar) wide[column] = offset + 1;
    m_wide = std::move(wide);
    // Swapping with an empty vector gives the memory back, where clear would keep it. It must
    // follow the loops above, which read these vectors.
    std::vector<uint16_t>().swap(m_near);
    std::vector<uint64_t>().swap(m_base);
    std::vector<std::pair<uint32_t, uint64_t>>().swap(m_pairs);
    m_mode = Mode::Wide;
}

void PairCells::toSparse()
{
    std::vector<std::pair<uint32_t, uint64_t>> pairs;
    pairs.reserve(m_filled + 16);
    // Slots are turned back into plain offsets, as pairs carry no shift. Cells set later are
    // appended behind these and so win in finish.
    if (m_mode == Mode::Near) {
        for (size_t c = 0; c < m_near.size(); ++c)
            if (m_near[c] != 0 && m_near[c] != kFar)
                pairs.emplace_back(uint32_t(c), m_base[c / kBlock] + m_near[c] - 1);
        // The far cells follow, in the order they were set, so finish() keeps the last of each.
        for (const auto& p : m_pairs)
            if (m_near[p.first] == kFar) pairs.push_back(p);
    } else {
        for (size_t c = 0; c < m_wide.size(); ++c)
            if (m_wide[c]) pairs.emplace_back(uint32_t(c), m_wide[c] - 1);
    }
    m_pairs = std::move(pairs);
    std::vector<uint16_t>().swap(m_near);
    std::vector<uint64_t>().swap(m_base);
    std::vector<uint64_t>().swap(m_wide);
    m_mode = Mode::Sparse;
}

void PairCells::finish()
{
    // Wide slots were overwritten in place, so there is nothing to sort or drop.
    if (m_mode == Mode::Wide) return;
    // Near only: in Sparse mode m_near is empty and must not be indexed.
    if (m_mode == Mode::Near)
        std::erase_if(m_pairs, [&](const auto& p) { return m_near[p.first] != kFar; }); // overwritten since
    sortKeepingLast(m_pairs);
}

bool PairCells::findPair(uint32_t column, uint64_t& offset) const
{
    // The binary search relies on the column order that finish made.
    auto it =
        std::lower_bound(m_pairs.begin(), m_pairs.end(), column,
                         [](const std::pair<uint32_t, uint64_t>& c, uint32_t col) { return c.first < col; });
    if (it == m_pairs.end() || it->first != column) return false;
    offset = it->second;
    return true;
}

bool PairCells::find(uint32_t column, uint64_t& offset) const
{
    switch (m_mode) {
    case Mode::Near: {
        // A column past the slots was never set, since set grows them before storing.
        if (column >= m_near.size() || m_near[column] == 0) return false;
        const uint16_t d = m_near[column];
        if (d == kFar) return findPair(column, offset);
        offset = m_base[column / kBlock] + d - 1;
        return true;
    }
    case Mode::Wide:
        if (column >= m_wide.size() || m_wide[column] == 0) return false;
        offset = m_wide[column] - 1;
        return true;
    case Mode::Sparse:
        return findPair(column, offset);
    }
    return false;
}

} // namespace store_internal
