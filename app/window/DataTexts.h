#pragma once

// The window's words for what the data folder reports: the core names a problem and its paths, the
// window says it in the user's language, in one place for the start, the dialog and the drop.

#include "DataFolder.h"

#include <QString>

namespace DataTexts {

// What the user reads about a problem with a data file or the data folder (empty for none).
QString problemText(const DataFolder::Problem& problem);

// What placing a file did besides making it the data: a copy instead of a link, files moved aside;
// empty when nothing.
QString placedNote(const DataFolder::Placed& placed);

} // namespace DataTexts
