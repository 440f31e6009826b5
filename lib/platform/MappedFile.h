#pragma once
// A file mapped read-only into memory, so that large files are scanned in place instead of being
// copied. Another program may shorten the file while it is mapped, and touching a page past the new
// end would kill the process. So the mapping serves the one pass right after opening, and later
// reads go through readAt(), which turns a shortened file into an error. Not thread-safe; one owner
// reads it.

#include <QByteArray>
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
    // Reads the bytes [offset, offset + length) of the file (length cut at the mapped size) without
    // touching the mapping; fewer when the file has been shortened since. Throws EInOutError when
    // the system cannot read it.
    QByteArray readAt(size_t offset, size_t length) const;

private:
    int m_fd = -1;
    const char* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace platform
