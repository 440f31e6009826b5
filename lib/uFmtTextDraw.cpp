#include "uFmtTextDraw.h"

namespace uFmtTextDraw {

void start() {}
void finish() {}

} // namespace uFmtTextDraw
