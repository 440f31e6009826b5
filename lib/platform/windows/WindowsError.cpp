/*
 * Sorts Win32 error codes into errno values with one switch, on which both the text and the
 * exception rest. EIO doubles as the mark of a code without a twin, so only such a code gets as
 * far as FormatMessageW. The code is passed in by the caller; GetLastError is not read here.
 */
#include "platform/windows/WindowsError.h"

#include "Exceptions.h"
#include "platform/OsError.h"

#include <windows.h>

#include <cerrno>

namespace platform {

int errnoOfWindowsError(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

QString windowsErrorText(unsigned long code)
{
    const int twin = errnoOfWindowsError(code);
    // One text for one meaning on both systems: only a code without a twin has words of its own.
    if (twin != EIO) return systemErrorText(twin);
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast of &text and the LocalFree below. IGNORE_INSERTS leaves marks such
    // as %1 unexpanded, since no arguments are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // trimmed() must take off the line end first, or the loop below would not find the full stop.
    QString message = n && text ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    if (text) LocalFree(text);
    // The error box adds the full stop itself.
    while (message.endsWith(u'.'))
        message.chop(1);
    if (message.isEmpty()) return QStringLiteral("I/O error %1").arg(code);
    return message;
}

void throwWindowsError(unsigned long code)
{
    throw EInOutError(windowsErrorText(code), errnoOfWindowsError(code));
}

} // namespace platform
