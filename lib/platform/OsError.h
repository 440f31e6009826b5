#pragma once
// One place that turns the operating system's error numbers into the texts the user sees.
// Thread-safe.

#include <QString>

namespace platform {

// What an errno value means to the user; every text about a system error, in either language, is
// chosen by this.
enum class OsErrorKind
{
    NotFound,    // ENOENT, ENOTDIR
    NoRights,    // EACCES, EPERM
    ReadOnly,    // EROFS
    DiskFull,    // ENOSPC, EDQUOT
    TooManyOpen, // EMFILE, ENFILE
    Other,
};
OsErrorKind osErrorKind(int err);

// The user's text for errno value err: "The specified file was not found", "File access denied",
// "Disk full", "Too many open files", or "I/O error <err>" for the rest.
QString systemErrorText(int err);
// Throws EInOutError with systemErrorText(err) and err as its code.
[[noreturn]] void throwOsError(int err);

} // namespace platform
