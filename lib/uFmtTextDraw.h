#pragma once
// uFmtTextDraw: unit of the maker's library (start and end called by the library lifetime).

namespace uFmtTextDraw {

void start();
void finish();

} // namespace uFmtTextDraw
