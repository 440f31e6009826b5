#pragma once
// A read-only view of the current user's registry keys (HKEY_CURRENT_USER).
//
// Linux has no registry, so the user's hive is a text file in the format Windows' registry editor
// exports (a ".reg" file), and a key exported on Windows can be dropped in as it is:
//
//     $XDG_CONFIG_HOME/kolvane/registry.reg    ($XDG_CONFIG_HOME unset, empty or relative: ~/.config)
//
// Accepted: the header "Windows Registry Editor Version 5.00" or "REGEDIT4"; UTF-16LE with its
// byte-order mark (as regedit writes it), UTF-8 with or without a mark, else Windows-1251; CR LF or
// LF line ends; ';' comment lines; '\' continuation lines; sections [HKEY_CURRENT_USER\Path\To\Key]
// (a line that opens a bracket and never closes it is no section, and the values after it belong to
// no key);
// values "Name"=dword:0000002a, "Name"=hex(4):2a,00,00,00, "Name"="text", @=... for the default
// value; "Name"=- and [-HKEY_...] remove what earlier lines set. Key and value names compare without
// regard to case, as on Windows. Values of other types (hex:, hex(2):, hex(7):, hex(b):, ...) are
// kept as values that cannot be read as a number or a text.
//
// Nothing is ever written and no file or folder is created. Every open reads the file afresh.
// Any thread may call these functions; a RegistryKey is a value and may be used by one thread at
// a time.

#include "Exceptions.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// A registry value that is missing or does not have the type asked for.
// Message: "Invalid data type for '<name>'".
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

// The file that holds the current user's hive (see the top of this file). The file need not exist.
QString currentUserHivePath();

// The values of one key, as read when it was opened.
class RegistryKey
{
public:
    // Opens keyPath (parts separated by '\', a leading '\' optional) under HKEY_CURRENT_USER for
    // reading. A missing or unreadable hive file, one that is not a regular file (a named pipe, a
    // device) or is larger than 64 MiB, one that does not fit in memory, a file that is not a registry
    // export, or a key the file does not name all give nullopt: the key counts as missing. Never
    // blocks on the file, never throws, never creates anything. Time and memory grow linearly with
    // the file.
    static std::optional<RegistryKey> openCurrentUser(const QString& keyPath);

    // True if the key holds a value of that name (of any type).
    bool valueExists(const QString& name) const;
    // The value read as a boolean: a 32-bit integer (dword) value, true when non-zero. Throws
    // ERegistryException if the value is missing or has another type.
    bool readBool(const QString& name) const;

    enum class ValueType
    {
        DWord,
        String,
        Other
    };
    struct Value
    {
        ValueType type = ValueType::Other;
        uint32_t dword = 0;
        QString text;
    };

private:
    QHash<QString, Value> m_values; // keyed by the case-folded value name
};

} // namespace platform
