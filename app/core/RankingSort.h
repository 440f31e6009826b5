#pragma once
// The ranking's sort: records that pack the ranking order (Dist, then the name's collation rank) into
// integers, and the quicksort whose handling of equal records fixes their final order. Internal to
// the object search. Pure; any thread.

#include "NameScore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rankingsort {

// Records as the sort sees them. The sort key packs Dist and the collation rank into one
// integer, so comparing two keys is the ranking order (Dist first, then the name's collation).
// Up to 2^23 objects the object's index rides in the low bits of the same word (8-byte records,
// half the memory traffic of the sort); the comparison is against bounds that span every index of
// one key, so the index never decides.
struct PackedRecords
{
    int shift;
    uint64_t keyOf(uint64_t r) const { return r >> shift; }
    int32_t indexOf(uint64_t r) const { return int32_t(r & ((uint64_t(1) << shift) - 1)); }
    // key(r) < pivot and key(r) > pivot as plain comparisons of the whole word. (pivot + 1) << shift
    // cannot overflow: the key has 17 + shift bits, and 17 + 2 * shift is odd, so never 64.
    struct Bounds
    {
        uint64_t low, high;
        bool before(uint64_t r) const { return r < low; }
        bool after(uint64_t r) const { return r > high; }
    };
    Bounds bounds(uint64_t pivot) const { return {pivot << shift, ((pivot + 1) << shift) - 1}; }
};

struct WideRecord
{
    uint64_t key;
    int32_t index;
};

struct WideRecords
{
    uint64_t keyOf(const WideRecord& r) const { return r.key; }
    int32_t indexOf(const WideRecord& r) const { return r.index; }
    struct Bounds
    {
        uint64_t pivot;
        bool before(const WideRecord& r) const { return r.key < pivot; }
        bool after(const WideRecord& r) const { return r.key > pivot; }
    };
    Bounds bounds(uint64_t pivot) const { return {pivot}; }
};

inline constexpr int DistBits = 17; // Dist + 1 lies in 0 .. NoMatchDist + NoOverlapPenalty + 1
static_assert(NoMatchDist + NoOverlapPenalty + 1 < (1 << DistBits));

inline int bitsFor(size_t count)
{
    int b = 1;
    while ((size_t(1) << b) < count)
        ++b;
    return b;
}

// The ranking's quicksort. Its handling of equal records decides their final order, so every step
// of it counts: pivot copied from the middle, both scans, swap only when i != j, the left part
// sorted on its own and a loop over the right part.
//
// The left parts wait on a list of our own instead of the call stack, and are sorted after the
// right part: they are disjoint from everything sorted meanwhile, so the order is the same, and an
// unlucky order of a million objects cannot overflow the stack.
template <typename Record, typename Access>
void quickSort(Record* a, ptrdiff_t left, ptrdiff_t right, const Access& access)
{
    std::vector<std::pair<ptrdiff_t, ptrdiff_t>> pending{{left, right}};
    while (!pending.empty()) {
        auto [l, r] = pending.back();
        pending.pop_back();
        if (r - l <= 0) continue;
        ptrdiff_t i;
        do {
            i = l;
            ptrdiff_t j = r;
            const auto pivot = access.bounds(access.keyOf(a[l + (r - l) / 2]));
            do {
                while (pivot.before(a[i]))
                    ++i;
                while (pivot.after(a[j]))
                    --j;
                if (i <= j) {
                    if (i != j) std::swap(a[i], a[j]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (l < j) pending.emplace_back(l, j);
            l = i;
        } while (i < r);
    }
}

} // namespace rankingsort
