#pragma once
// Reads a converted file: one line ID;name per object, an empty line, then one matrix line per
// object with its cells separated. Needs no lookups; a malformed file raises nothing (missing lines
// and cells read as empty texts, surplus ones are not stored).

#include "store/LoadProgress.h"
#include "store/StoreContents.h"
#include "store/StoreTuning.h"

#include <memory>

namespace platform {
class FileView;
}

namespace store_internal {

// Reads file into read, which must be empty. Throws EInOutError when the system refuses a read,
// LoadCancelled when progress asks to stop.
void readConvertedFile(const std::shared_ptr<const platform::FileView>& file, StoreContents& read,
                       const LoadProgress& progress, const StoreTuning& tuning);

} // namespace store_internal
