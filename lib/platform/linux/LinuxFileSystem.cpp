#include "platform/linux/LinuxFileSystem.h"

#include "platform/linux/FileSnapshot.h"
#include "platform/OsError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace platform {

namespace {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Collects output in large blocks and hands them to the temporary file.
class LinuxFileSink final : public FileSink
{
public:
    LinuxFileSink(SystemCalls& calls, int fd) : m_calls(calls), m_fd(fd) { m_buffer.reserve(kBlock); }

    void write(const char* data, size_t length) override
    {
        if (m_buffer.size() + length > kBlock) {
            flush();
            if (length > kBlock) {
                writeAll(m_calls, m_fd, data, length);
                return;
            }
        }
        m_buffer.insert(m_buffer.end(), data, data + length);
    }
    void flush()
    {
        writeAll(m_calls, m_fd, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr size_t kBlock = size_t(1) << 20;
    SystemCalls& m_calls;
    int m_fd;
    std::vector<char> m_buffer;
};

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
    s.identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    s.size = uint64_t(st.st_size);
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

QString LinuxFileSystem::linkTarget(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = m_calls.readLink(nativePath(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

std::vector<QByteArray> LinuxFileSystem::entryNames(const QString& folder)
{
    std::vector<QByteArray> names;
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
    out.truncate(qsizetype(readUpTo(m_calls, fd.get(), out.data(), size_t(maxBytes), 0, &error)));
    if (error) throwOsError(error);
    return out;
}

void LinuxFileSystem::writeWhole(const QString& path, const std::function<void(FileSink&)>& produce)
{
    const QFileInfo target(path);
    const QByteArray finalName = nativePath(target.absoluteFilePath());
    // A hidden name beside the target, so the rename stays within one file system.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempName = nativePath(target.absolutePath() + QLatin1String("/.") + target.fileName()) + '.' +
                   QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = m_calls.openFile(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throwOsError(errno);
    }
    Fd guard(m_calls, fd);
    try {
        LinuxFileSink sink(m_calls, fd);
        produce(sink);
        sink.flush();
        // On disk before it takes the target's place, so a crash cannot leave a short file there.
        if (m_calls.syncFile(fd) != 0) throwOsError(errno);
        if (m_calls.closeFile(guard.release()) != 0) throwOsError(errno);
        if (m_calls.renameFile(tempName.constData(), finalName.constData()) != 0) throwOsError(errno);
    } catch (...) {
        m_calls.removeFile(tempName.constData());
        throw;
    }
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
    if (errno != EINVAL && errno != ENOSYS) throwOsError(errno);
    // A file system that cannot promise "no replace": check first.
    struct stat st
    {
    };
    if (m_calls.statPath(dest.constData(), &st, false) == 0) throwOsError(EEXIST);
    if (m_calls.renameFile(source.constData(), dest.constData()) != 0) throwOsError(errno);
}

void LinuxFileSystem::removeEntry(const QString& path)
{
    if (m_calls.removeFile(nativePath(path).constData()) != 0) throwOsError(errno);
}

void LinuxFileSystem::makeFolders(const QString& path)
{
    // From the top down, so the first folder that cannot be made says why.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (qsizetype end = clean.indexOf(QLatin1Char('/'), 1);;
         end = clean.indexOf(QLatin1Char('/'), end + 1)) {
        const QByteArray folder = nativePath(end < 0 ? clean : clean.left(end));
        if (m_calls.makeFolder(folder.constData(), 0777) != 0 && errno != EEXIST) throwOsError(errno);
        if (end < 0) break;
    }
    if (status(clean).kind != EntryStatus::Folder) throwOsError(ENOTDIR);
}

} // namespace platform
