/*
 * Forwards file, mapping, lease and pipe operations to Linux and hands back the raw result,
 * leaving errno for the caller to read straight away. The methods neither retry nor throw; an
 * interrupted or short transfer comes back as it is. The two loops at the end add that handling,
 * and they go through the SystemCalls object they are given, so a substituted one decides how much
 * each step delivers.
 */
#include "platform/linux/SystemCalls.h"

#include "platform/OsError.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

// The object is created on the first call, and only once even when several threads arrive
// together.
SystemCalls& systemCalls()
{
    // Never destroyed: the lease watcher's thread, and views held by objects with static lifetime,
    // make their calls through it after exit has begun.
    static SystemCalls* calls = new SystemCalls;
    return *calls;
}

int SystemCalls::openFile(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemCalls::closeFile(int fd)
{
    return ::close(fd);
}

int SystemCalls::duplicate(int fd)
{
    // The copy shares the original's file offset and lease, because both refer to one open file
    // description.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int SystemCalls::statOpen(int fd, struct stat* out)
{
    return ::fstat(fd, out);
}

int SystemCalls::statPath(const char* path, struct stat* out, bool followLinks)
{
    return followLinks ? ::stat(path, out) : ::lstat(path, out);
}

int SystemCalls::takeReadLease(int fd)
{
    return ::fcntl(fd, F_SETLEASE, F_RDLCK);
}

void* SystemCalls::mapMemory(int fd, size_t length)
{
    // A private anonymous mapping starts zeroed. The file branch below shares the page cache, so
    // later changes to the file can show through it.
    if (fd < 0) return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
}

ssize_t SystemCalls::readSome(int fd, char* out, size_t length, off_t offset)
{
    return ::pread(fd, out, length, offset);
}

ssize_t SystemCalls::writeSome(int fd, const char* data, size_t length)
{
    return ::write(fd, data, length);
}

int SystemCalls::syncFile(int fd)
{
    return ::fdatasync(fd);
}

int SystemCalls::renameFile(const char* from, const char* to)
{
    return ::rename(from, to);
}

int SystemCalls::renameNoReplace(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int SystemCalls::removeFile(const char* path)
{
    return ::unlink(path);
}

int SystemCalls::makeLink(const char* target, const char* link)
{
    return ::symlink(target, link);
}

ssize_t SystemCalls::readLink(const char* path, char* out, size_t length)
{
    // The kernel adds no terminating zero, and a result equal to length may mean that the target
    // was cut off.
    return ::readlink(path, out, length);
}

int SystemCalls::makeFolder(const char* path, mode_t mode)
{
    return ::mkdir(path, mode);
}

int SystemCalls::listFolder(const char* path, std::vector<QByteArray>& names)
{
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    // The name is copied at once because the next readdir may overwrite the entry. Names are
    // appended; what the vector already held stays.
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return 0;
}

int SystemCalls::adviseHugePages(void* address, size_t length)
{
    return ::madvise(address, length, MADV_HUGEPAGE);
}

int SystemCalls::protectReadOnly(void* address, size_t length)
{
    return ::mprotect(address, length, PROT_READ);
}

int SystemCalls::unmapMemory(void* address, size_t length)
{
    return ::munmap(address, length);
}

void* SystemCalls::moveMapping(void* from, size_t length, void* to)
{
    // Old and new length are equal, so the mapping moves without resizing. Both addresses must be
    // page-aligned.
    return ::mremap(from, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, to);
}

int SystemCalls::setLeaseSignal(int fd, int signal)
{
    return ::fcntl(fd, F_SETSIG, signal);
}

int SystemCalls::tellProcessOfLeaseBreak(int fd)
{
    const f_owner_ex owner{F_OWNER_PID, ::getpid()};
    return ::fcntl(fd, F_SETOWN_EX, &owner);
}

int SystemCalls::leaseType(int fd)
{
    return ::fcntl(fd, F_GETLEASE);
}

int SystemCalls::releaseLease(int fd)
{
    return ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

int SystemCalls::makePipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC);
}

int SystemCalls::setNonBlocking(int fd)
{
    // F_SETFL replaces the status flags instead of adding one. Close-on-exec is a descriptor flag
    // and is not affected.
    return ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

ssize_t SystemCalls::readStream(int fd, char* out, size_t length)
{
    return ::read(fd, out, length);
}

size_t readUpTo(SystemCalls& calls, int fd, char* out, size_t length, off_t offset, int* error)
{
    size_t done = 0;
    while (done < length) {
        // With length 10 and offset 100, a first read of 4 bytes makes the next one ask for 6
        // bytes at 104.
        const ssize_t n = restartInterrupted(
            [&] { return calls.readSome(fd, out + done, length - done, off_t(offset + off_t(done))); });
        if (n < 0 && error) *error = errno;
        // Zero means the end of the file, so the count returned may be less than length without an
        // error.
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

void writeAll(SystemCalls& calls, int fd, const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = restartInterrupted([&] { return calls.writeSome(fd, data + done, length - done); });
        // Bytes written by earlier rounds stay in the file when a later round throws.
        if (n < 0) throwOsError(errno);
        if (n == 0) // nothing taken and no reason given: the device is full
            throwOsError(ENOSPC);
        done += size_t(n);
    }
}

} // namespace platform
