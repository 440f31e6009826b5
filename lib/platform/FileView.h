#pragma once
// The bytes of a file opened for reading, as the file layer hands them out. Any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// The bytes of a file as they were when it was opened, for as long as the view lives: what another
// program does to the file afterwards (writing in place, truncating, appending, replacing it) never
// changes them. Views are immutable and may be read from any thread.
class FileView
{
public:
    virtual ~FileView() = default;
    // The whole content, size() bytes (nullptr when empty). Valid, at the same address, while the
    // view lives.
    virtual const char* data() const = 0;
    virtual uint64_t size() const = 0;
    // Copies the bytes [offset, offset + length) of the view, cut at size(), to out, and returns how
    // many: always data()'s bytes. A view of a file it still holds open reads them through the system,
    // which costs a scan far less than touching every page of a mapping. Throws EInOutError with the
    // system's text when the system refuses the read or hands over fewer bytes than the view holds.
    // Any thread.
    virtual size_t copyOut(uint64_t offset, char* out, size_t length) const
    {
        if (offset >= size()) return 0;
        length = size_t(std::min<uint64_t>(length, size() - offset));
        std::memcpy(out, data() + offset, length);
        return length;
    }
};

} // namespace platform
