#include "platform/FileSystem.h"

// What the file layer is on every system: the file system in use, and the copy made through any
// file system's own reading and writing.

#include <atomic>
#include <vector>

namespace platform {

namespace {

std::atomic<FileSystem*> g_installed{nullptr};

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

} // namespace platform
