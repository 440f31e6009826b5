#include "platform/CaseInsensitivePath.h"

// Windows' file systems ignore case themselves: the path as written names the entry.

namespace platform {

QString resolvePathIgnoringCase(const QString& path)
{
    return path;
}

} // namespace platform
