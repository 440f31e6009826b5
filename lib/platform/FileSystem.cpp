/*
 * Reads and writes files through POSIX calls and hands out the file system in use. For reading, a
 * path is opened without blocking and its descriptor goes to openSnapshot, which builds the view.
 * For writing, the caller's producer fills a buffering sink over a temporary file, which is then
 * synced, closed and renamed onto the target, in that order. Opening, writing, syncing and
 * renaming go through SystemCalls, while stat, close and unlink are called directly. One
 * process-wide atomic pointer decides whether fileSystem() returns an installed object or the
 * built-in one.
 */
#include "platform/FileSystem.h"

#include "platform/FileSnapshot.h"
#include "platform/OsError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::atomic<FileSystem*> g_installed{nullptr};

// Collects output in large blocks and hands them to the temporary file.
class PosixFileSink final : public FileSink
{
public:
    PosixFileSink(SystemCalls& calls, int fd) : m_calls(calls), m_fd(fd) { m_buffer.reserve(kBlock); }

    void write(const char* data, size_t length) override
    {
        // Flushing first keeps the bytes in order. With 1,000,000 bytes held, a write of 100,000
        // would pass the 1,048,576 limit, so the held bytes go out and the new ones are buffered;
        // a write of 2,000,000 then goes straight to the descriptor.
        if (m_buffer.size() + length > kBlock) {
            flush();
            if (length > kBlock) {
                writeAll(data, length);
                return;
            }
        }
        m_buffer.insert(m_buffer.end(), data, data + length);
    }
    void flush()
    {
        writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    void writeAll(const char* data, size_t length)
    {
        size_t done = 0;
        while (done < length) {
            // A write may take only part of the data, so the loop resumes at done; an interrupted
            // call is repeated from the same place.
            const ssize_t n = m_calls.writeSome(m_fd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwOsError(errno);
            if (n == 0) // nothing taken and no reason given: the device is full
                throwOsError(ENOSPC);
            done += size_t(n);
        }
    }

    static constexpr size_t kBlock = size_t(1) << 20;
    SystemCalls& m_calls;
    int m_fd;
    std::vector<char> m_buffer;
};

} // namespace

size_t FileView::copyOut(uint64_t offset, char* out, size_t length) const
{
    if (offset >= size()) return 0;
    // The check above keeps this subtraction from wrapping. With size 10, offset 8 and length 5, 2
    // bytes are copied.
    length = size_t(std::min<uint64_t>(length, size() - offset));
    std::memcpy(out, data() + offset, length);
    return length;
}

namespace {

SystemCalls& systemCalls()
{
    static SystemCalls calls;
    return calls;
}

} // namespace

PosixFileSystem::PosixFileSystem(SystemCalls* calls) : m_calls(calls ? *calls : systemCalls()) {}

FileSystem& fileSystem()
{
    static PosixFileSystem system;
    // Pairs with the release store in setFileSystem, so a thread that sees the pointer also sees
    // the object behind it as it was when installed.
    FileSystem* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : system;
}

void setFileSystem(FileSystem* fs)
{
    g_installed.store(fs, std::memory_order_release);
}

bool PosixFileSystem::isFile(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

uint64_t PosixFileSystem::fileSize(const QString& path)
{
    struct stat st
    {
    };
    // An empty file and a failed stat both give 0.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::shared_ptr<const FileView> PosixFileSystem::openForReading(const QString& path)
{
    // Not blocking: a named pipe in the data's place must not hang the program until a writer comes.
    const int fd =
        m_calls.openFile(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) throwOsError(errno);
    return openSnapshot(m_calls, fd);
}

void PosixFileSystem::writeWhole(const QString& path, const std::function<void(FileSink&)>& produce)
{
    const QFileInfo target(path);
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    // A hidden name beside the target, so the rename stays within one file system.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempName = QFile::encodeName(target.absolutePath() + QLatin1String("/.") + target.fileName()) + '.' +
                   QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = m_calls.openFile(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name collision is retried, with a fresh random suffix; any other error is thrown
        // at once.
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throwOsError(errno);
    }
    Fd guard(fd);
    try {
        PosixFileSink sink(m_calls, fd);
        produce(sink);
        // The sink has no flushing destructor, so without this call the last block would be lost.
        sink.flush();
        // On disk before it takes the target's place, so a crash cannot leave a short file there.
        if (m_calls.syncFile(fd) != 0) throwOsError(errno);
        // The guard lets go before the close, so the descriptor is never closed twice, even when
        // close reports an error.
        if (::close(guard.release()) != 0) throwOsError(errno);
        if (m_calls.renameFile(tempName.constData(), finalName.constData()) != 0) throwOsError(errno);
    } catch (...) {
        ::unlink(tempName.constData());
        throw;
    }
}

int SystemCalls::openFile(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemCalls::takeReadLease(int fd)
{
    return ::fcntl(fd, F_SETLEASE, F_RDLCK);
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
    // Flushes the content and the metadata needed to read it back, such as the size, but not
    // necessarily the timestamps.
    return ::fdatasync(fd);
}

int SystemCalls::renameFile(const char* from, const char* to)
{
    return ::rename(from, to);
}

} // namespace platform
