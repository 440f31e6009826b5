#pragma once
// Windows' error codes (GetLastError) in the terms the rest of the library uses: the errno value
// the portable layers report, and the user's text. Thread-safe.

#include <QString>

namespace platform {

// The errno value with the same meaning as the Windows error code: ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND give ENOENT, the access and sharing errors EACCES, a full disk ENOSPC, ...
// A code without an errno twin gives EIO.
int errnoOfWindowsError(unsigned long code);
// The user's text for a Windows error code: systemErrorText of its errno twin, the text Linux gives
// for the same error ("The specified file was not found", "File access denied", "Disk full",
// "Too many open files", "I/O error 17" for an existing target); for a code without a twin the
// system's own text (FormatMessageW, without its final full stop and line end), or
// "I/O error <code>" when the system has none.
QString windowsErrorText(unsigned long code);
// Throws EInOutError with windowsErrorText(code) and the errno twin as its code.
[[noreturn]] void throwWindowsError(unsigned long code);

} // namespace platform
