/*
 * Opens a file, maps it whole and keeps the descriptor open beside the mapping until destruction.
 * The first scan goes through the mapped pointer; later reads and length checks go through the
 * descriptor, where a shortened file shows as a short count or an error. The size taken at opening
 * stays the upper bound of every read.
 */
#include "platform/MappedFile.h"

#include "platform/OsError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::MappedFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) throwOsError(errno);
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0) {
        // close() may change errno, so it is saved first. No destructor runs after a throwing
        // constructor, so each failure path closes the descriptor itself.
        const int err = errno;
        ::close(m_fd);
        throwOsError(err);
    }
    // Opening a directory read-only succeeds, so it is refused here.
    if (S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        throwOsError(EACCES);
    }
    m_size = size_t(st.st_size);
    // mmap() rejects length 0, so an empty file keeps a null pointer.
    if (m_size > 0) {
        // Both readers scan the whole file once: faulting it in at once is cheaper than page by page.
        void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0);
        if (p == MAP_FAILED) {
            const int err = errno;
            ::close(m_fd);
            throwOsError(err);
        }
        ::madvise(p, m_size, MADV_SEQUENTIAL);
        m_data = static_cast<const char*>(p);
    }
}

MappedFile::~MappedFile()
{
    if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
    if (m_fd >= 0) ::close(m_fd);
}

void MappedFile::checkCovers(size_t end) const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0) throwOsError(errno);
    if (size_t(st.st_size) < end) throwOsError(EIO);
}

QByteArray MappedFile::readAt(size_t offset, size_t length) const
{
    // Tested first so that the subtraction below cannot wrap: of 100 mapped bytes, offset 90 and
    // length 50 give 10.
    if (offset >= m_size) return QByteArray();
    length = std::min(length, m_size - offset);
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, bytes.data() + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwOsError(errno);
        if (n == 0) { // shortened since it was mapped
            // Drops the tail that was never filled.
            bytes.truncate(qsizetype(done));
            break;
        }
        done += size_t(n);
    }
    return bytes;
}

} // namespace platform
