#include "platform/FileSystem.h"

// The operating system's files on Windows.
//
// A file opened for reading is mapped while our handle denies others the right to write or delete
// it (no FILE_SHARE_WRITE, no FILE_SHARE_DELETE): for as long as the view lives no program can
// change, truncate or remove the bytes under it, so no copy is needed. When another program holds
// the file open for writing already, that share mode cannot be had; the file is then opened
// sharing everything and read into memory of our own at once, which costs a copy of every byte.

#include "platform/windows/WindowsError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::atomic<FileSystem*> g_installed{nullptr};

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

class Handle
{
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle()
    {
        if (valid()) CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_h; }
    HANDLE release() { return std::exchange(m_h, nullptr); }

private:
    HANDLE m_h;
};

// The mapped view; its file handle stays open, and keeps the file as it is, until the view goes.
class MappedView final : public FileView
{
public:
    MappedView(HANDLE file, HANDLE mapping, const char* data, uint64_t size)
        : m_file(file), m_mapping(mapping), m_data(data), m_size(size)
    {
    }
    ~MappedView() override
    {
        if (m_data) UnmapViewOfFile(m_data);
    }
    const char* data() const override { return m_data; }
    uint64_t size() const override { return m_size; }

private:
    Handle m_file;
    Handle m_mapping;
    const char* m_data;
    uint64_t m_size;
};

class CopiedView final : public FileView
{
public:
    explicit CopiedView(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}
    const char* data() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    uint64_t size() const override { return m_bytes.size(); }

private:
    std::vector<char> m_bytes;
};

uint64_t sizeOf(HANDLE file)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) throwWindowsError(GetLastError());
    return uint64_t(size.QuadPart);
}

std::shared_ptr<const FileView> readWhole(HANDLE file)
{
    std::vector<char> bytes;
    char block[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, block, sizeof block, &n, nullptr)) throwWindowsError(GetLastError());
        if (n == 0) break;
        bytes.insert(bytes.end(), block, block + n);
    }
    return std::make_shared<CopiedView>(std::move(bytes));
}

class WindowsFileSink final : public FileSink
{
public:
    explicit WindowsFileSink(HANDLE file) : m_file(file) { m_buffer.reserve(kBlock); }
    void write(const char* data, size_t length) override
    {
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
        while (length > 0) {
            DWORD n = 0;
            const DWORD ask = DWORD(std::min<size_t>(length, size_t(1) << 30));
            if (!WriteFile(m_file, data, ask, &n, nullptr)) throwWindowsError(GetLastError());
            if (n == 0) throwWindowsError(ERROR_DISK_FULL);
            data += n;
            length -= n;
        }
    }
    static constexpr size_t kBlock = size_t(1) << 20;
    HANDLE m_file;
    std::vector<char> m_buffer;
};

class WindowsFileSystem final : public FileSystem
{
public:
    bool isFile(const QString& path) override
    {
        const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    uint64_t fileSize(const QString& path) override
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
        return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    std::shared_ptr<const FileView> openForReading(const QString& path) override
    {
        const std::wstring name = nativePath(path);
        HANDLE raw = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
            Handle shared(CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (!shared.valid()) throwWindowsError(GetLastError());
            if (GetFileType(shared.get()) != FILE_TYPE_DISK) throwWindowsError(ERROR_ACCESS_DENIED);
            return readWhole(shared.get());
        }
        if (raw == INVALID_HANDLE_VALUE) throwWindowsError(GetLastError());
        Handle file(raw);
        // A pipe or a device in the data's place is no file to read.
        if (GetFileType(file.get()) != FILE_TYPE_DISK) throwWindowsError(ERROR_ACCESS_DENIED);
        const uint64_t size = sizeOf(file.get());
        if (size == 0) return std::make_shared<CopiedView>(std::vector<char>());
        HANDLE mapping = CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) throwWindowsError(GetLastError());
        const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (data == nullptr) {
            const DWORD err = GetLastError();
            CloseHandle(mapping);
            throwWindowsError(err);
        }
        // The view owns both handles from here.
        return std::make_shared<MappedView>(file.release(), mapping, static_cast<const char*>(data), size);
    }

    void writeWhole(const QString& path, const std::function<void(FileSink&)>& produce) override
    {
        const QFileInfo target(path);
        const std::wstring finalName = nativePath(target.absoluteFilePath());
        std::wstring tempName;
        HANDLE raw = INVALID_HANDLE_VALUE;
        for (int attempt = 0; raw == INVALID_HANDLE_VALUE; ++attempt) {
            tempName = nativePath(target.absolutePath() + QLatin1String("/.") + target.fileName() + u'.' +
                                  QString::number(QRandomGenerator::global()->generate64(), 36));
            raw = CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
            if (raw == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
                throwWindowsError(GetLastError());
        }
        try {
            {
                Handle file(raw);
                WindowsFileSink sink(file.get());
                produce(sink);
                sink.flush();
                // On disk before it takes the target's place, so a crash cannot leave a short file.
                if (!FlushFileBuffers(file.get())) throwWindowsError(GetLastError());
            }
            if (!MoveFileExW(tempName.c_str(), finalName.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                throwWindowsError(GetLastError());
        } catch (...) {
            DeleteFileW(tempName.c_str());
            throw;
        }
    }
};

} // namespace

size_t FileView::copyOut(uint64_t offset, char* out, size_t length) const
{
    if (offset >= size()) return 0;
    length = size_t(std::min<uint64_t>(length, size() - offset));
    std::memcpy(out, data() + offset, length);
    return length;
}

FileSystem& fileSystem()
{
    static WindowsFileSystem system;
    FileSystem* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : system;
}

void setFileSystem(FileSystem* fs)
{
    g_installed.store(fs, std::memory_order_release);
}

} // namespace platform
