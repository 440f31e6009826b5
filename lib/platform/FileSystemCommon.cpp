#include "platform/NativeFileSystem.h"

// What the file layer is on every system: the file system in use, the copy made through any file
// system's own reading and writing, and the steps both operating systems' file systems take alike.

#include "platform/OsError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

std::atomic<FileSystem*> g_installed{nullptr};

// Collects output in large blocks and hands them to the new file.
class BufferedSink final : public FileSink
{
public:
    explicit BufferedSink(NativeFileSystem::NewFile& file) : m_file(file) { m_buffer.reserve(kBlock); }

    void write(const char* data, size_t length) override
    {
        if (m_buffer.size() + length > kBlock) {
            flush();
            if (length > kBlock) {
                m_file.write(data, length);
                return;
            }
        }
        m_buffer.insert(m_buffer.end(), data, data + length);
    }
    void flush()
    {
        m_file.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr size_t kBlock = size_t(1) << 20;
    NativeFileSystem::NewFile& m_file;
    std::vector<char> m_buffer;
};

} // namespace

FileSystem& fileSystem()
{
    FileSystem* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : systemFileSystem();
}

void setFileSystem(FileSystem* fs)
{
    g_installed.store(fs, std::memory_order_release);
}

void FileSystem::copyFile(const QString& from, const QString& to)
{
    const std::shared_ptr<const FileView> source = openForReading(from);
    writeWhole(to, [&](FileSink& sink) {
        std::vector<char> block(size_t(1) << 20);
        for (uint64_t at = 0; at < source->size();) {
            const size_t n = source->copyOut(at, block.data(), block.size());
            sink.write(block.data(), n);
            at += n;
        }
    });
}

void NativeFileSystem::writeWhole(const QString& path, const std::function<void(FileSink&)>& produce)
{
    const QFileInfo target(path);
    const QString finalName = target.absoluteFilePath();
    // A hidden name beside the target, tried afresh while another entry has it.
    QString tempName;
    std::unique_ptr<NewFile> file;
    for (int attempt = 0; !file; ++attempt) {
        tempName = target.absolutePath() + QLatin1String("/.") + target.fileName() + u'.' +
                   QString::number(QRandomGenerator::global()->generate64(), 36);
        file = createNew(tempName);
        if (!file && attempt > 100) throwOsError(EEXIST);
    }
    try {
        BufferedSink sink(*file);
        produce(sink);
        sink.flush();
        // On disk before it takes the target's place, so a crash cannot leave a short file there.
        file->finish();
        replaceWith(tempName, finalName);
    } catch (...) {
        file.reset(); // closed first: Windows removes no file that is open
        try {
            removeEntry(tempName);
        } catch (...) {
            // The failure that brought us here is the one to tell; a temporary file left behind
            // has a hidden name that no reader takes for the target.
        }
        throw;
    }
}

void NativeFileSystem::makeFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (qsizetype end = rootLength(clean); end >= 0 && end < clean.size();) {
        end = clean.indexOf(u'/', end + 1);
        makeFolder(end < 0 ? clean : clean.left(end));
    }
    if (status(clean).kind != EntryStatus::Folder) throwOsError(ENOTDIR);
}

} // namespace platform
