#pragma once
// Linux's file layer with faults injected, for tests: FaultySystemCalls puts a fault on any one
// system call, FaultyFileSystem is LinuxFileSystem on those calls. TestSupport.h includes it on
// Linux.

#include "platform/linux/LinuxFileSystem.h"

#include <QByteArray>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace testsupport {

// The system calls under the operating system's files, with faults injected, so a test can make a
// full disk, a size limit, missing rights or short reads happen in-process, as any user. Every field
// is off (0) until a test sets it; fail() puts a fault on any one call.
class FaultySystemCalls : public platform::SystemCalls
{
public:
    // Makes the call named call fail with error: "open", "close", "fstat", "stat" (stat and lstat),
    // "lease", "mmap" (of a file), "pread", "write", "fdatasync", "rename", "renameat2", "unlink",
    // "symlink", "readlink", "mkdir", "opendir", "madvise", "mprotect", "munmap", "mremap", "setsig"
    // (F_SETSIG), "setown" (F_SETOWN_EX), "getlease" (F_GETLEASE), "unlease" (F_SETLEASE, F_UNLCK).
    // Calls on a path fail only when it contains pathContains (empty: every path; renames look at
    // their source), calls on a descriptor or on memory always; the first skip such calls still
    // succeed. The lease watcher's own pipe goes through the system's calls, never through these.
    void fail(const QByteArray& call, int error, const QByteArray& pathContains = {}, int skip = 0)
    {
        std::lock_guard lock(m_mutex);
        m_faults[call] = {error, pathContains, skip};
    }

    // open(2) fails with this errno for paths that contain openFailsFor (every path when empty).
    int openError = 0;
    QByteArray openFailsFor;
    // write(2) takes writeBudget bytes in all, then fails with writeError (a full disk: ENOSPC; a
    // file size limit: EFBIG). A negative budget takes everything.
    int writeError = 0;
    qint64 writeBudget = -1;
    // fsync(2) and rename(2) fail with these.
    int syncError = 0;
    int renameError = 0;
    // read(2) delivers at most readChunk bytes a call (short reads), and is interrupted (EINTR) every
    // other call when interruptReads is set; readError makes it fail.
    size_t readChunk = 0;
    bool interruptReads = false;
    int readError = 0;
    // fcntl(F_SETLEASE) fails with this, as where no lease can be had: files are then read whole,
    // through read(2), instead of mapped.
    int leaseError = 0;
    // read(2) finds the file's end at this offset when not negative, as in a file shortened after its
    // size was read.
    off_t endsAt = -1;

    int takeReadLease(int fd) override
    {
        if (failing("lease")) return -1;
        if (leaseError) {
            errno = leaseError;
            return -1;
        }
        return SystemCalls::takeReadLease(fd);
    }
    int openFile(const char* path, int flags, mode_t mode) override
    {
        if (failing("open", path)) return -1;
        if (openError && (openFailsFor.isEmpty() || std::strstr(path, openFailsFor.constData()))) {
            errno = openError;
            return -1;
        }
        return SystemCalls::openFile(path, flags, mode);
    }
    int closeFile(int fd) override
    {
        if (failing("close")) {
            SystemCalls::closeFile(fd); // as the system does: the descriptor is gone all the same
            errno = m_lastError;
            return -1;
        }
        return SystemCalls::closeFile(fd);
    }
    int statOpen(int fd, struct stat* out) override
    {
        return failing("fstat") ? -1 : SystemCalls::statOpen(fd, out);
    }
    int statPath(const char* path, struct stat* out, bool followLinks) override
    {
        return failing("stat", path) ? -1 : SystemCalls::statPath(path, out, followLinks);
    }
    void* mapMemory(int fd, size_t length) override
    {
        if (fd >= 0 && failing("mmap")) return MAP_FAILED;
        return SystemCalls::mapMemory(fd, length);
    }
    ssize_t writeSome(int fd, const char* data, size_t length) override
    {
        if (failing("write")) return -1;
        if (writeBudget >= 0) {
            if (writeBudget == 0) {
                errno = writeError;
                return -1;
            }
            length = size_t(std::min<qint64>(qint64(length), writeBudget));
            writeBudget -= qint64(length);
        }
        return SystemCalls::writeSome(fd, data, length);
    }
    int syncFile(int fd) override
    {
        if (failing("fdatasync")) return -1;
        if (syncError) {
            errno = syncError;
            return -1;
        }
        return SystemCalls::syncFile(fd);
    }
    int renameFile(const char* from, const char* to) override
    {
        if (failing("rename", from)) return -1;
        if (renameError) {
            errno = renameError;
            return -1;
        }
        return SystemCalls::renameFile(from, to);
    }
    int renameNoReplace(const char* from, const char* to) override
    {
        return failing("renameat2", from) ? -1 : SystemCalls::renameNoReplace(from, to);
    }
    int removeFile(const char* path) override
    {
        return failing("unlink", path) ? -1 : SystemCalls::removeFile(path);
    }
    int makeLink(const char* target, const char* link) override
    {
        return failing("symlink", link) ? -1 : SystemCalls::makeLink(target, link);
    }
    ssize_t readLink(const char* path, char* out, size_t length) override
    {
        return failing("readlink", path) ? -1 : SystemCalls::readLink(path, out, length);
    }
    int makeFolder(const char* path, mode_t mode) override
    {
        return failing("mkdir", path) ? -1 : SystemCalls::makeFolder(path, mode);
    }
    int listFolder(const char* path, std::vector<QByteArray>& names) override
    {
        return failing("opendir", path) ? -1 : SystemCalls::listFolder(path, names);
    }
    int adviseHugePages(void* address, size_t length) override
    {
        return failing("madvise") ? -1 : SystemCalls::adviseHugePages(address, length);
    }
    int protectReadOnly(void* address, size_t length) override
    {
        return failing("mprotect") ? -1 : SystemCalls::protectReadOnly(address, length);
    }
    int unmapMemory(void* address, size_t length) override
    {
        return failing("munmap") ? -1 : SystemCalls::unmapMemory(address, length);
    }
    void* moveMapping(void* from, size_t length, void* to) override
    {
        return failing("mremap") ? MAP_FAILED : SystemCalls::moveMapping(from, length, to);
    }
    int setLeaseSignal(int fd, int signal) override
    {
        return failing("setsig") ? -1 : SystemCalls::setLeaseSignal(fd, signal);
    }
    int tellProcessOfLeaseBreak(int fd) override
    {
        return failing("setown") ? -1 : SystemCalls::tellProcessOfLeaseBreak(fd);
    }
    int leaseType(int fd) override { return failing("getlease") ? -1 : SystemCalls::leaseType(fd); }
    int releaseLease(int fd) override { return failing("unlease") ? -1 : SystemCalls::releaseLease(fd); }
    ssize_t readSome(int fd, char* out, size_t length, off_t offset) override
    {
        if (failing("pread")) return -1;
        if (readError) {
            errno = readError;
            return -1;
        }
        if (interruptReads && (m_reads++ % 2) == 0) {
            errno = EINTR;
            return -1;
        }
        if (readChunk) length = std::min(length, readChunk);
        if (endsAt >= 0) length = size_t(std::clamp<off_t>(endsAt - offset, 0, off_t(length)));
        return SystemCalls::readSome(fd, out, length, offset);
    }

private:
    struct Fault
    {
        int error = 0;
        QByteArray pathContains;
        int skip = 0;
    };
    // True, with errno set, when this call is to fail.
    bool failing(const char* call, const char* path = nullptr)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_faults.find(call);
        if (it == m_faults.end() || !it->error) return false;
        if (path && !it->pathContains.isEmpty() && !std::strstr(path, it->pathContains.constData()))
            return false;
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        errno = m_lastError = it->error;
        return true;
    }

    std::mutex m_mutex; // guards m_faults
    QMap<QByteArray, Fault> m_faults;
    int m_lastError = 0;
    std::atomic<int> m_reads{0};
};

// The operating system's files on the faulty calls above. Install it with
// platform::ScopedFileSystem; it must outlive every view it opened.
class FaultyFileSystem : public FaultySystemCalls, public platform::FileSystem
{
public:
    platform::EntryStatus status(const QString& path, bool followLinks = true) override
    {
        return m_files.status(path, followLinks);
    }
    QString linkTarget(const QString& path) override { return m_files.linkTarget(path); }
    std::vector<QByteArray> entryNames(const QString& folder) override { return m_files.entryNames(folder); }
    std::shared_ptr<const platform::FileView> openForReading(const QString& path) override
    {
        return m_files.openForReading(path);
    }
    QByteArray readStart(const QString& path, qsizetype maxBytes) override
    {
        return m_files.readStart(path, maxBytes);
    }
    void writeWhole(const QString& path, const std::function<void(platform::FileSink&)>& produce) override
    {
        m_files.writeWhole(path, produce);
    }
    void makeLink(const QString& target, const QString& link) override { m_files.makeLink(target, link); }
    // False makes every file lie as on a drive that may be gone at the next start, so that a chosen
    // file no link can be made to is copied.
    bool inPlace = true;
    bool staysInPlace(const QString&) override { return inPlace; }
    void moveEntry(const QString& from, const QString& to) override { m_files.moveEntry(from, to); }
    void removeEntry(const QString& path) override { m_files.removeEntry(path); }
    void makeFolders(const QString& path) override { m_files.makeFolders(path); }

private:
    platform::LinuxFileSystem m_files{this};
};

} // namespace testsupport
