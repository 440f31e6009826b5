#include "uLogFile.h"

namespace uLogFile {

void start() {}
void finish() {}

} // namespace uLogFile
