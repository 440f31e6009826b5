#include "platform/OsError.h"

#include "Exceptions.h"

#include <cerrno>

namespace platform {

QString systemErrorText(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("The specified file was not found");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Disk full");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    default:
        return QStringLiteral("I/O error %1").arg(err);
    }
}

void throwOsError(int err)
{
    throw EInOutError(systemErrorText(err), err);
}

} // namespace platform
