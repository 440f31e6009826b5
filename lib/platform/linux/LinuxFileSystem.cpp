/*
 * Turns path-based file operations into system calls made through one SystemCalls object. Paths
 * are encoded to the system's bytes first. Most failures leave as exceptions built from errno,
 * while status, linkTarget and entryNames report theirs in the result. New files are written
 * through an object that owns the descriptor, and its finish must come after the last write
 * because it closes the file.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "platform/linux/FileSnapshot.h"
#include "platform/OsError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace platform {

namespace {

// Callers use constData() of the returned temporary inside the call expression itself, which keeps
// the bytes alive until the system call returns.
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// The temporary file writeWhole writes, open until it is finished.
class LinuxNewFile final : public NativeFileSystem::NewFile
{
public:
    LinuxNewFile(SystemCalls& calls, int fd) : m_calls(calls), m_fd(calls, fd) {}

    void write(const char* data, size_t length) override { writeAll(m_calls, m_fd.get(), data, length); }
    void finish() override
    {
        // Synced before closing, so that an error in storing the data surfaces here rather than
        // being lost. If this throws, m_fd still owns the descriptor.
        if (m_calls.syncFile(m_fd.get()) != 0) throwOsError(errno);
        // Released first, so m_fd cannot close the same number again, even when closing reports an
        // error.
        if (m_calls.closeFile(m_fd.release()) != 0) throwOsError(errno);
    }

private:
    SystemCalls& m_calls;
    Fd m_fd;
};

// Link can only come from a status that did not follow links; pipes, sockets and devices become
// Other.
EntryStatus::Kind kindOf(mode_t mode)
{
    return S_ISREG(mode)   ? EntryStatus::File
           : S_ISDIR(mode) ? EntryStatus::Folder
           : S_ISLNK(mode) ? EntryStatus::Link
                           : EntryStatus::Other;
}

} // namespace

LinuxFileSystem::LinuxFileSystem(SystemCalls* calls) : m_calls(calls ? *calls : systemCalls()) {}

FileSystem& systemFileSystem()
{
    static LinuxFileSystem system;
    return system;
}

EntryStatus LinuxFileSystem::status(const QString& path, bool followLinks)
{
    struct stat st
    {
    };
    EntryStatus s;
    if (m_calls.statPath(nativePath(path).constData(), &st, followLinks) != 0) {
        s.error = errno;
        return s;
    }
    s.kind = kindOf(st.st_mode);
    // An inode number is unique only within its device, so both make up the identity.
    s.identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    s.size = uint64_t(st.st_size);
    // Widened before multiplying: 1 s and 500000000 ns give 1500000000.
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

QString LinuxFileSystem::linkTarget(const QString& path)
{
    QByteArray buffer(4096, '\0');
    // The system writes no terminating zero, so n alone marks the target's end.
    const ssize_t n = m_calls.readLink(nativePath(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

std::vector<QByteArray> LinuxFileSystem::entryNames(const QString& folder)
{
    std::vector<QByteArray> names;
    // A folder that cannot be listed looks the same as an empty one. Names stay undecoded bytes.
    if (m_calls.listFolder(nativePath(folder).constData(), names) != 0) return {};
    std::erase_if(names, [](const QByteArray& name) { return name == "." || name == ".."; });
    return names;
}

std::shared_ptr<const FileView> LinuxFileSystem::openForReading(const QString& path)
{
    // Not blocking: a named pipe in the data's place must not hang the program until a writer comes.
    const int fd = m_calls.openFile(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) throwOsError(errno);
    return openSnapshot(m_calls, fd);
}

QByteArray LinuxFileSystem::readStart(const QString& path, qsizetype maxBytes)
{
    Fd fd(m_calls,
          m_calls.openFile(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
    if (fd.get() < 0) throwOsError(errno);
    // What was opened is checked, not the name: the entry may have been swapped meanwhile.
    struct stat st
    {
    };
    if (m_calls.statOpen(fd.get(), &st) != 0) throwOsError(errno);
    if (S_ISDIR(st.st_mode)) throwOsError(EISDIR);
    if (!S_ISREG(st.st_mode)) throwOsError(EINVAL);
    QByteArray out(maxBytes, Qt::Uninitialized);
    int error = 0;
    // Cuts off the uninitialized tail: a 10-byte file read with maxBytes 64 gives 10 bytes.
    out.truncate(qsizetype(readUpTo(m_calls, fd.get(), out.data(), size_t(maxBytes), 0, &error)));
    if (error) throwOsError(error);
    return out;
}

std::unique_ptr<NativeFileSystem::NewFile> LinuxFileSystem::createNew(const QString& name)
{
    Fd fd(m_calls,
          m_calls.openFile(nativePath(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // A taken name is an expected outcome, told by nullptr; other errors throw.
        if (errno != EEXIST) throwOsError(errno);
        return nullptr;
    }
    // Ownership passes only after the object exists, so a failed allocation still closes the
    // descriptor.
    auto file = std::make_unique<LinuxNewFile>(m_calls, fd.get());
    fd.release();
    return file;
}

void LinuxFileSystem::replaceWith(const QString& from, const QString& to)
{
    if (m_calls.renameFile(nativePath(from).constData(), nativePath(to).constData()) != 0)
        throwOsError(errno);
}

void LinuxFileSystem::makeLink(const QString& target, const QString& link)
{
    if (m_calls.makeLink(nativePath(target).constData(), nativePath(link).constData()) != 0)
        throwOsError(errno);
}

void LinuxFileSystem::moveEntry(const QString& from, const QString& to)
{
    const QByteArray source = nativePath(from), dest = nativePath(to);
    // A hard link then an unlink would leave both names on a crash; renameat2 refuses to replace.
    if (m_calls.renameNoReplace(source.constData(), dest.constData()) == 0) return;
    // Only these two errors mean the no-replace rename is unsupported; others, EEXIST included,
    // are final.
    if (errno != EINVAL && errno != ENOSYS) throwOsError(errno);
    // A file system that cannot promise "no replace": check first.
    struct stat st
    {
    };
    // Links are not followed, so a dangling link at dest also counts as existing.
    if (m_calls.statPath(dest.constData(), &st, false) == 0) throwOsError(EEXIST);
    if (m_calls.renameFile(source.constData(), dest.constData()) != 0) throwOsError(errno);
}

void LinuxFileSystem::removeEntry(const QString& path)
{
    if (m_calls.removeFile(nativePath(path).constData()) != 0) throwOsError(errno);
}

void LinuxFileSystem::makeFolder(const QString& path)
{
    // An existing entry counts as success, so repeated calls do no harm.
    if (m_calls.makeFolder(nativePath(path).constData(), 0777) != 0 && errno != EEXIST) throwOsError(errno);
}

qsizetype LinuxFileSystem::rootLength(const QString&) const
{
    return 1; // "/"
}

} // namespace platform
