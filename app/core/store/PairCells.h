#pragma once
// One row of a pair list's cells: where the text of each set cell begins in the file (its length is
// found when it is read). A large pair list has a hundred million cells, so a cell costs two bytes
// where it can: rows read in the usual order (one record per line, the row's lines near each other)
// keep, per block of 64 columns, the offset of the block's first cell and, per column, how far past
// it the cell stands. Rows whose cells lie far apart in the file keep a full offset per column, and
// rows whose columns come far apart keep (column, offset) pairs, so a scattered file cannot make
// memory grow with the square of its objects. Built on one thread, then read from any.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace store_internal {

class PairCells
{
public:
    // Sets the cell of column to the text at offset; a later set of the same column wins.
    // sizeHint: how many columns the row may come to hold.
    void set(uint32_t column, uint64_t offset, size_t sizeHint);
    // Ends building: sorts the pairs, keeping the last set of each column.
    void finish();
    // The offset of the cell's text, or false when never set (after finish()).
    bool find(uint32_t column, uint64_t& offset) const;
    // Where the cells stand: no set cell lies before lowest or after highest (cells set over count
    // too). False when none was ever set.
    bool span(uint64_t& lowest, uint64_t& highest) const
    {
        lowest = m_lowest;
        highest = m_highest;
        return m_lowest <= m_highest;
    }
    // How many columns are set (after finish()).
    size_t setCount() const { return m_mode == Mode::Sparse ? m_pairs.size() : m_filled; }
    // Calls visit(column, offset) for every set cell in column order (after finish()).
    template <typename Visit> void forEachSet(Visit&& visit) const
    {
        switch (m_mode) {
        case Mode::Near:
            for (size_t c = 0; c < m_near.size(); ++c) {
                const uint16_t d = m_near[c];
                if (d == 0) continue;
                uint64_t offset = 0;
                if (d == kFar)
                    findPair(uint32_t(c), offset);
                else
                    offset = m_base[c / kBlock] + d - 1;
                visit(uint32_t(c), offset);
            }
            break;
        case Mode::Wide:
            for (size_t c = 0; c < m_wide.size(); ++c)
                if (m_wide[c]) visit(uint32_t(c), m_wide[c] - 1);
            break;
        case Mode::Sparse:
            for (const auto& [column, offset] : m_pairs)
                visit(column, offset);
            break;
        }
    }

private:
    enum class Mode : uint8_t
    {
        Near,
        Wide,
        Sparse
    };
    static constexpr uint32_t kBlock = 64;
    static constexpr uint16_t kFar = 0xFFFF;
    static constexpr uint64_t kNoBase = UINT64_MAX;

    void grow(uint32_t column, size_t sizeHint);
    void toWide();
    void toSparse();
    bool findPair(uint32_t column, uint64_t& offset) const;
    size_t slotCount() const { return m_mode == Mode::Near ? m_near.size() : m_wide.size(); }

    // Near: per column 0 (never set), kFar (the cell is among m_pairs) or its offset minus its
    // block's base, plus 1.
    std::vector<uint16_t> m_near;
    std::vector<uint64_t> m_base; // Near: per block of kBlock columns, the first offset set in it
    std::vector<uint64_t> m_wide; // Wide: per column the offset + 1, 0 for never set
    // Sparse: every cell; Near: the cells too far from their block's base. Sorted by column once
    // finished.
    std::vector<std::pair<uint32_t, uint64_t>> m_pairs;
    uint64_t m_lowest = UINT64_MAX;
    uint64_t m_highest = 0;
    uint32_t m_filled = 0; // columns set (Near and Wide)
    Mode m_mode = Mode::Near;
};

} // namespace store_internal
