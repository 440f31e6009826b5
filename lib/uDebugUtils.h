#pragma once
// uDebugUtils: unit of the maker's library (start and end called by the library lifetime).

namespace uDebugUtils {

void start();
void finish();

} // namespace uDebugUtils
