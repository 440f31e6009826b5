#pragma once
// uLogFile: unit of the maker's library (start and end called by the library lifetime).

namespace uLogFile {

void start();
void finish();

} // namespace uLogFile
