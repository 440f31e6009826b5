/*
 * Copies the values of one registry key into a RegistryKey in memory, so lookups afterwards need
 * no open handle. A key that cannot be opened or queried, or a lack of memory, gives nullopt; a
 * single value that cannot be read is just left out.
 */
#include "platform/Registry.h"

// The current user's keys from the real registry, read only.

#include <windows.h>

#include <vector>

namespace platform {

QString currentUserHivePath()
{
    return QStringLiteral("HKEY_CURRENT_USER");
}

std::optional<RegistryKey> RegistryKey::openCurrentUser(const QString& keyPath)
try {
    // RegOpenKeyExW takes a path relative to the root key, so "\Software\X" becomes "Software\X".
    QString relative = keyPath;
    while (relative.startsWith(u'\\'))
        relative.remove(0, 1);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(relative.utf16()), 0, KEY_READ,
                      &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(handle);
        return std::nullopt;
    }
    RegistryKey key;
    // The longest name is reported in characters without its terminator, which RegEnumValueW also
    // writes, hence the one extra; the longest data is in bytes.
    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        // Both lengths go in as capacities and come back as actual sizes, so they are set afresh
        // for each value.
        DWORD nameLength = DWORD(name.size());
        DWORD dataLength = DWORD(data.size());
        DWORD type = 0;
        if (RegEnumValueW(handle, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS)
            continue; // a value changed while we read: what is there is still worth having
        // A value of another type, or a REG_DWORD of the wrong size, is still entered under its
        // name, with the default Value.
        Value value;
        if (type == REG_DWORD && dataLength == sizeof(DWORD)) {
            value.type = ValueType::DWord;
            memcpy(&value.dword, data.data(), sizeof(DWORD));
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            value.type = ValueType::String;
            // The stored size may or may not include terminators. "ab" with one takes 6 bytes,
            // giving 3 units, and the loop below trims them to 2.
            qsizetype units = qsizetype(dataLength / sizeof(wchar_t));
            const auto* text = reinterpret_cast<const char16_t*>(data.data());
            while (units > 0 && text[units - 1] == 0)
                --units;
            value.text = QString::fromUtf16(text, units);
        }
        // The default value has the empty name, as "@" in an export.
        key.m_values.insert(QString::fromWCharArray(name.data(), int(nameLength)).toCaseFolded(), value);
    }
    RegCloseKey(handle);
    return key;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

} // namespace platform
