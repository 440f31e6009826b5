#pragma once
// Reads a pair list: one line per ordered pair of objects, fields 1 and 4 the names, 2 and 5 the IDs,
// 7 the distance from the first to the second; up to the first empty line.

#include "store/LoadProgress.h"
#include "store/StoreContents.h"
#include "store/StoreTuning.h"

#include <memory>

namespace platform {
class FileView;
}

namespace store_internal {

// Reads file into read, which must be empty. Throws EListError ("List index out of bounds (N)") for
// a record that lacks a field, EInOutError when the file is too large to index or the system refuses
// a read, LoadCancelled when progress asks to stop; what was read before the failure stays in read,
// complete and consistent.
void readPairList(const std::shared_ptr<const platform::FileView>& file, StoreContents& read,
                  const LoadProgress& progress, const StoreTuning& tuning);

} // namespace store_internal
