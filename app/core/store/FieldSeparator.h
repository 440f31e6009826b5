#pragma once
// The byte that cuts a data file's lines into fields. Any thread.

#include <QChar>

#include <cstddef>
#include <cstring>

namespace store_internal {

// The byte that separates fields, or none when the separator cannot be written in the code page
// (then it never occurs in a file, and every line is one field).
struct FieldSeparator
{
    char byte = ';';
    bool present = true;

    static FieldSeparator forChar(QChar separator);
    // The first separator in [begin, end), or nullptr.
    const char* find(const char* begin, const char* end) const
    {
        return present ? static_cast<const char*>(std::memchr(begin, byte, size_t(end - begin))) : nullptr;
    }
};

} // namespace store_internal
