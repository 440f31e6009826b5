/*
 * Sorts an errno value into a kind, picks the text by that kind and throws the text together with
 * the number, each step built on the one before.
 */
#include "platform/OsError.h"

#include "Exceptions.h"

#include <cerrno>

namespace platform {

OsErrorKind osErrorKind(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return OsErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return OsErrorKind::NoRights;
    case EROFS:
        return OsErrorKind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
        return OsErrorKind::DiskFull;
    case EMFILE:
    case ENFILE:
        return OsErrorKind::TooManyOpen;
    default:
        return OsErrorKind::Other;
    }
}

QString systemErrorText(int err)
{
    switch (osErrorKind(err)) {
    case OsErrorKind::NotFound:
        return QStringLiteral("The specified file was not found");
    // Both kinds share one text, though osErrorKind() still tells EROFS from EACCES.
    case OsErrorKind::NoRights:
    case OsErrorKind::ReadOnly:
        return QStringLiteral("File access denied");
    case OsErrorKind::DiskFull:
        return QStringLiteral("Disk full");
    case OsErrorKind::TooManyOpen:
        return QStringLiteral("Too many open files");
    case OsErrorKind::Other:
        break;
    }
    // Only this text carries the number: EIO, which is 5 on Linux, gives "I/O error 5".
    return QStringLiteral("I/O error %1").arg(err);
}

void throwOsError(int err)
{
    throw EInOutError(systemErrorText(err), err);
}

} // namespace platform
