#pragma once
// Writes the converted file of what a store holds: one line ID;name per object, an empty line, then one line
// of N cells per object, all separated by ';' and ending in CR LF. In the encoding the store was read in:
// Windows-1251, or UTF-8 after a byte-order mark.

#include "store/LoadProgress.h"
#include "store/StoreContents.h"
#include "store/StoreTuning.h"

#include <QString>

namespace store_internal {

// Writes the converted file of keys, names and table to path, completely or not at all: through a temporary
// file renamed into place, so a failed or interrupted write leaves path as it was. Throws EInOutError with
// the system's text, or LoadCancelled when progress asks to stop.
void writeConvertedFile(const QStringList& keys, const QStringList& names, const DistTable& table, bool utf8,
                        const QString& path, const LoadProgress& progress, const StoreTuning& tuning);

} // namespace store_internal
