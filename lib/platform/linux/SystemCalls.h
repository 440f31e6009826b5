#pragma once
// The bottom of the file layer: every system call that touches a file, a file's memory or a file's
// read lease, behind one injectable interface, and the few helpers every caller of them shares (an owned
// descriptor, the loop that goes on after an interruption, whole reads and writes). A test passes its own
// SystemCalls to make one call fail or deliver less than asked, while everything around it stays the real
// code.
//
// These return what the system calls return (-1 with errno set on failure) and never throw, except
// writeAll. Any thread.

#include <QByteArray>

#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

class SystemCalls
{
public:
    virtual ~SystemCalls() = default;
    virtual int openFile(const char* path, int flags, mode_t mode);             // open(2)
    virtual int closeFile(int fd);                                              // close(2)
    virtual int statOpen(int fd, struct stat* out);                             // fstat(2)
    virtual int duplicate(int fd);                                              // fcntl(F_DUPFD_CLOEXEC)
    virtual int statPath(const char* path, struct stat* out, bool followLinks); // stat(2), lstat(2)
    virtual int takeReadLease(int fd);                                          // fcntl(F_SETLEASE, F_RDLCK)
    // mmap(2): the first length bytes of the file at fd, shared and read-only; or, with fd -1, fresh
    // private memory to write. MAP_FAILED with errno set on failure.
    virtual void* mapMemory(int fd, size_t length);
    virtual ssize_t readSome(int fd, char* out, size_t length, off_t offset); // pread(2)
    virtual ssize_t writeSome(int fd, const char* data, size_t length);       // write(2)
    virtual int syncFile(int fd);                                             // fdatasync(2)
    virtual int renameFile(const char* from, const char* to);                 // rename(2)
    // renameat2(2) with RENAME_NOREPLACE: fails with EEXIST instead of replacing to.
    virtual int renameNoReplace(const char* from, const char* to);
    virtual int removeFile(const char* path);                             // unlink(2)
    virtual int makeLink(const char* target, const char* link);           // symlink(2)
    virtual ssize_t readLink(const char* path, char* out, size_t length); // readlink(2)
    virtual int makeFolder(const char* path, mode_t mode);                // mkdir(2)
    // opendir(3), readdir(3), closedir(3): the names in the folder at path, "." and ".." included,
    // into names; 0, or -1 with errno set when the folder cannot be read.
    virtual int listFolder(const char* path, std::vector<QByteArray>& names);

    // A file's memory.
    virtual int adviseHugePages(void* address, size_t length); // madvise(MADV_HUGEPAGE)
    virtual int protectReadOnly(void* address, size_t length); // mprotect(PROT_READ)
    virtual int unmapMemory(void* address, size_t length);     // munmap(2)
    // mremap(2) with MREMAP_MAYMOVE | MREMAP_FIXED: moves the length bytes mapped at from over the
    // mapping at to, which they replace in one step. MAP_FAILED with errno set on failure.
    virtual void* moveMapping(void* from, size_t length, void* to);

    // A file's read lease.
    virtual int setLeaseSignal(int fd, int signal); // fcntl(F_SETSIG)
    // fcntl(F_SETOWN_EX) with F_OWNER_PID and getpid(2): the whole process is told when the lease on
    // fd breaks, not only the thread that took it.
    virtual int tellProcessOfLeaseBreak(int fd);
    virtual int leaseType(int fd);    // fcntl(F_GETLEASE): F_RDLCK while the read lease holds
    virtual int releaseLease(int fd); // fcntl(F_SETLEASE, F_UNLCK)

    // The pipe that wakes the thread watching leases.
    virtual int makePipe(int fds[2]);                             // pipe2(O_CLOEXEC)
    virtual int setNonBlocking(int fd);                           // fcntl(F_SETFL, O_NONBLOCK)
    virtual ssize_t readStream(int fd, char* out, size_t length); // read(2)
};

// The operating system's calls.
SystemCalls& systemCalls();

// Calls call() again for as long as it fails with EINTR; returns its first other result.
template <typename Call> auto restartInterrupted(Call&& call)
{
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// Closes the descriptor it owns, through calls, when it goes.
class Fd
{
public:
    Fd(SystemCalls& calls, int fd) : m_calls(calls), m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) m_calls.closeFile(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    SystemCalls& m_calls;
    int m_fd;
};

// Reads [offset, offset + length) of fd into out through calls.readSome: goes on after short reads
// and interruptions, stops at the file's end or at an error, whose errno goes to error (0 when none).
// Returns how many bytes it read.
size_t readUpTo(SystemCalls& calls, int fd, char* out, size_t length, off_t offset, int* error = nullptr);

// Writes all length bytes to fd through calls.writeSome, going on after short writes and
// interruptions. Throws EInOutError with the system's text; a write that takes nothing and gives no
// reason is a full disk.
void writeAll(SystemCalls& calls, int fd, const char* data, size_t length);

} // namespace platform
