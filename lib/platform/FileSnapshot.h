#pragma once
// Inside the POSIX file layer: the view of a file opened for reading that stays what it was when it
// was opened, and an owned file descriptor. Any thread.

#include "platform/FileSystem.h"

#include <memory>
#include <unistd.h>
#include <utility>

namespace platform {

// Closes the file descriptor it owns when it goes.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The view of the plain file open for reading at fd, which it takes over (closing it on every path).
// Takes the read lease through calls.takeReadLease and maps the file, or reads it whole through
// calls.readSome where no lease can be had. Throws EInOutError: "File access denied" when fd is not a
// plain file, the system's text when it cannot be read or mapped.
std::shared_ptr<const FileView> openSnapshot(SystemCalls& calls, int fd);

} // namespace platform
