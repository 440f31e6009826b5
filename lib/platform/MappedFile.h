#pragma once
// A file mapped read-only into memory, so that large files are scanned in place instead of being
// copied. Another program may shorten the file while it is mapped; touching a page past the new end
// would kill the process, so readers call checkCovers() before they touch bytes they have not
// touched during loading. Not thread-safe; one owner reads it.

#include <QString>

#include <cstddef>

namespace platform {

class MappedFile
{
public:
    // Opens and maps the file for reading; other programs may read and write it meanwhile.
    // Throws EInOutError (through throwOsError) when it cannot be opened or mapped.
    explicit MappedFile(const QString& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Throws EInOutError ("I/O error 5") when the file no longer reaches byte offset end.
    void checkCovers(size_t end) const;
    // The file's size now, which another program may have changed since it was mapped.
    // Throws EInOutError when it cannot be read.
    size_t currentSize() const;

private:
    int m_fd = -1;
    const char* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace platform
