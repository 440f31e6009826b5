#include "uDebugUtils.h"

namespace uDebugUtils {

void start() {}
void finish() {}

} // namespace uDebugUtils
