/*
 * Reads, copies, moves, links and removes file system entries through direct system calls. Most
 * methods return 0 or an errno value, while status() puts the error in its result and linkTarget()
 * gives a null string. Callers reach the methods through fileEntries(), which returns the object
 * set by setFileEntries() or else a built-in one. Descriptors are held by FdGuard, so early
 * returns still close them.
 */
#include "platform/FileEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

std::atomic<FileEntries*> g_installed{nullptr};

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor when it goes.
class FdGuard
{
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over and leaves -1, so the destructor does not close it a second time.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// write() may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. A call interrupted by a signal is repeated. Returns 0 or the errno value.
int writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data += n;
        length -= size_t(n);
    }
    return 0;
}

} // namespace

EntryStatus FileEntries::status(const QString& path, bool followLinks)
{
    struct stat st
    {
    };
    const QByteArray name = nativePath(path);
    EntryStatus s;
    // stat() looks through a link to what it points at, so the kind Link comes up only when
    // followLinks is false.
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
        s.error = errno;
        return s;
    }
    s.kind = S_ISREG(st.st_mode)   ? EntryStatus::File
             : S_ISDIR(st.st_mode) ? EntryStatus::Folder
             : S_ISLNK(st.st_mode) ? EntryStatus::Link
                                   : EntryStatus::Other;
    s.identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    s.size = uint64_t(st.st_size);
    // Seconds and nanoseconds joined in one number: 5 s and 20 ns give 5000000020.
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

QString FileEntries::linkTarget(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(nativePath(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink() adds no terminating zero, so just the n bytes it reported are decoded.
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

int FileEntries::readStart(const QString& path, qsizetype maxBytes, QByteArray& out)
{
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    FdGuard fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return errno;
    // What was opened is checked, not the name: the entry may have been swapped meanwhile.
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    out.resize(maxBytes);
    qsizetype done = 0;
    // A read may return less than asked, so it goes on until maxBytes are in or the file ends; a
    // shorter file gives a shorter out, not an error.
    while (done < maxBytes) {
        const ssize_t n = ::read(fd.get(), out.data() + done, size_t(maxBytes - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since clearing the buffer could change errno.
            const int err = errno;
            out.clear();
            return err;
        }
        if (n == 0) break;
        done += n;
    }
    out.truncate(done);
    return 0;
}

int FileEntries::makeLink(const QString& target, const QString& link)
{
    return ::symlink(nativePath(target).constData(), nativePath(link).constData()) == 0 ? 0 : errno;
}

int FileEntries::copyFile(const QString& from, const QString& to)
{
    FdGuard in(::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (in.get() < 0) return errno;
    struct stat st
    {
    };
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const QByteArray target = nativePath(to);
    // O_EXCL makes an existing target fail with EEXIST. That return comes before the unlink at the
    // end, so a file that was already there is neither overwritten nor deleted.
    FdGuard out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return errno;
    int err = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if ((err = writeAll(out.get(), buffer.constData(), size_t(n))) != 0) break;
    }
    // On disk before it counts as the data, so a crash cannot leave a short copy in its place.
    if (err == 0 && ::fdatasync(out.get()) != 0) err = errno;
    // Closed by hand because close() can still report a failed write; an earlier error is kept in
    // preference to this one.
    if (::close(out.release()) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(target.constData());
    return err;
}

int FileEntries::moveEntry(const QString& from, const QString& to)
{
    // A hard link then an unlink would leave both names on a crash; renameat2 refuses to replace.
    if (::renameat2(AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the kernel or file system lacks the no-replace rename; other errors,
    // such as EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot promise "no replace": check first.
    if (::access(nativePath(to).constData(), F_OK) == 0) return EEXIST;
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
}

// unlink() removes a link itself, not its target, and refuses folders.
int FileEntries::removeEntry(const QString& path)
{
    return ::unlink(nativePath(path).constData()) == 0 ? 0 : errno;
}

int FileEntries::makeFolders(const QString& path)
{
    if (QDir().mkpath(path)) return 0;
    // QDir does not say why; the first missing folder that cannot be made does.
    QString existing = QDir::cleanPath(path);
    // Climbs to the nearest existing ancestor: for /a/b/c with only /a present, it stops at /a.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    // A failed access() leaves the reason in errno, such as EACCES; if the folder is writable the
    // cause stays unknown and EIO stands in.
    return ::access(nativePath(existing).constData(), W_OK) == 0 ? EIO : errno;
}

FileEntries& fileEntries()
{
    static FileEntries system;
    FileEntries* installed = g_installed.load();
    return installed ? *installed : system;
}

void setFileEntries(FileEntries* entries)
{
    g_installed.store(entries);
}

} // namespace platform
