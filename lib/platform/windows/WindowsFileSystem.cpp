#include "platform/windows/WindowsFileSystem.h"

// The operating system's files on Windows.
//
// A file opened for reading is mapped while our handle denies others the right to write or delete
// it (no FILE_SHARE_WRITE, no FILE_SHARE_DELETE): for as long as the view lives no program can
// change, truncate, rename or remove the bytes under it, so no copy is needed and nothing has to
// watch the file. When another program holds the file open for writing already, that share mode
// cannot be had; the file is then opened sharing everything and read into memory of our own at once,
// which costs a copy of every byte.
//
// There is no SystemCalls beneath this file. On Linux that seam exists for the lease, its watcher
// and the fallbacks around them, whose faults cannot be made on demand; here the guarantee is the
// share mode of one CreateFileW, which only the real system (or Wine) can show, and each action is
// one or two Win32 calls whose failure takes the one path through throwWindowsError. So every view
// owns its handles, and the Windows tests run on the system itself.
//
// Errors: actions throw EInOutError through throwWindowsError, which gives the errno twin of
// Windows' code as ErrorCode and the text Linux gives for it; queries answer with the twin.

#include "platform/OsError.h"
#include "platform/windows/WindowsError.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

[[noreturn]] void throwLastError()
{
    throwWindowsError(GetLastError());
}

// Closes the handle it owns when it goes.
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
    ~MappedView() override { UnmapViewOfFile(m_data); }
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

// Reads up to length bytes from the file's current position into out, going on after short reads;
// stops at the file's end. Returns how many it read; throws when the system refuses.
size_t readUpTo(HANDLE file, char* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        DWORD n = 0;
        const DWORD ask = DWORD(std::min<size_t>(length - done, size_t(1) << 30));
        if (!ReadFile(file, out + done, ask, &n, nullptr)) throwLastError();
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::shared_ptr<const FileView> readWhole(HANDLE file)
{
    std::vector<char> bytes;
    std::vector<char> block(size_t(1) << 16);
    while (const size_t n = readUpTo(file, block.data(), block.size())) {
        bytes.insert(bytes.end(), block.data(), block.data() + n);
        if (n < block.size()) break;
    }
    return std::make_shared<CopiedView>(std::move(bytes));
}

uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t fileTimeAtUnixEpoch = 116444736000000000LL;

// The temporary file writeWhole writes, open until it is finished.
class WindowsNewFile final : public NativeFileSystem::NewFile
{
public:
    explicit WindowsNewFile(HANDLE file) : m_file(file) {}

    void write(const char* data, size_t length) override
    {
        while (length > 0) {
            DWORD n = 0;
            const DWORD ask = DWORD(std::min<size_t>(length, size_t(1) << 30));
            if (!WriteFile(m_file.get(), data, ask, &n, nullptr)) throwLastError();
            // Nothing taken and no reason given: the device is full.
            if (n == 0) throwWindowsError(ERROR_DISK_FULL);
            data += n;
            length -= n;
        }
    }
    void finish() override
    {
        if (!FlushFileBuffers(m_file.get())) throwLastError();
        CloseHandle(m_file.release());
    }

private:
    Handle m_file;
};

} // namespace

FileSystem& systemFileSystem()
{
    static WindowsFileSystem system;
    return system;
}

EntryStatus WindowsFileSystem::status(const QString& path, bool followLinks)
{
    EntryStatus s;
    // No access asked for: the metadata can be read even of a file that another program holds open
    // without sharing. Folders open only with backup semantics.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) {
        s.error = errnoOfWindowsError(GetLastError());
        return s;
    }
    if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        s.kind = EntryStatus::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = EntryStatus::Folder;
    else
        s.kind = GetFileType(h.get()) == FILE_TYPE_DISK ? EntryStatus::File : EntryStatus::Other;
    s.identity = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    s.size = sizeOf(info);
    const int64_t written =
        (int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    s.modifiedNs = (written - fileTimeAtUnixEpoch) * 100;
    return s;
}

// Qt 6.4 gives a link's target made absolute only; links are never made here (makeLink), so the
// only ones met are the user's.
QString WindowsFileSystem::linkTarget(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymbolicLink() ? info.symLinkTarget() : QString();
}

// Windows holds names in UTF-16; they are handed out in UTF-8, which keeps every one of them.
std::vector<QByteArray> WindowsFileSystem::entryNames(const QString& folder)
{
    std::vector<QByteArray> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(nativePath(folder + QLatin1String("/*")).c_str(), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names.push_back(name.toUtf8());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::shared_ptr<const FileView> WindowsFileSystem::openForReading(const QString& path)
{
    const std::wstring name = nativePath(path);
    Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) throwLastError();
        // Open for writing elsewhere: our bytes are copied now, before that program changes them.
        Handle shared(CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!shared.valid()) throwLastError();
        if (GetFileType(shared.get()) != FILE_TYPE_DISK) throwOsError(EACCES);
        return readWhole(shared.get());
    }
    // A pipe or a device in the data's place is no file to read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) throwOsError(EACCES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) throwLastError();
    const uint64_t size = sizeOf(info);
    if (size == 0) return std::make_shared<CopiedView>(std::vector<char>());
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) throwLastError();
    const void* data = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (data == nullptr) throwLastError();
    // The view owns both handles from here.
    return std::make_shared<MappedView>(file.release(), mapping.release(), static_cast<const char*>(data),
                                        size);
}

QByteArray WindowsFileSystem::readStart(const QString& path, qsizetype maxBytes)
{
    // Backup semantics open a folder too, so that what was opened is what gets checked: the entry may
    // have been swapped for another since anyone looked at its name.
    Handle file(CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) throwLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) throwLastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throwOsError(EISDIR);
    // A pipe or a device is never waited on.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) throwOsError(EINVAL);
    QByteArray out(maxBytes, Qt::Uninitialized);
    out.truncate(qsizetype(readUpTo(file.get(), out.data(), size_t(maxBytes))));
    return out;
}

std::unique_ptr<NativeFileSystem::NewFile> WindowsFileSystem::createNew(const QString& name)
{
    Handle file(CreateFileW(nativePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        if (GetLastError() != ERROR_FILE_EXISTS) throwLastError();
        return nullptr;
    }
    auto made = std::make_unique<WindowsNewFile>(file.get());
    file.release();
    return made;
}

void WindowsFileSystem::replaceWith(const QString& from, const QString& to)
{
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwLastError();
}

void WindowsFileSystem::makeLink(const QString&, const QString&)
{
    throwOsError(EPERM);
}

// By the kind of drive the file lies on: a stick or a card may be gone, or carry another letter, at
// the next start; a fixed or a network drive keeps its files where they are.
bool WindowsFileSystem::staysInPlace(const QString& path)
{
    wchar_t volume[MAX_PATH + 1];
    if (!GetVolumePathNameW(nativePath(QFileInfo(path).absoluteFilePath()).c_str(), volume, MAX_PATH + 1))
        return false;
    switch (GetDriveTypeW(volume)) {
    case DRIVE_FIXED:
    case DRIVE_REMOTE:
    case DRIVE_RAMDISK:
        return true;
    default:
        return false;
    }
}

void WindowsFileSystem::moveEntry(const QString& from, const QString& to)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced (EEXIST).
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        throwLastError();
}

void WindowsFileSystem::removeEntry(const QString& path)
{
    if (!DeleteFileW(nativePath(path).c_str())) throwLastError();
}

void WindowsFileSystem::makeFolder(const QString& path)
{
    if (!CreateDirectoryW(nativePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throwLastError();
}

// A drive's root ("C:/") or a share ("//server/share/") is there or not, and is never made.
qsizetype WindowsFileSystem::rootLength(const QString& path) const
{
    if (!path.startsWith(QLatin1String("//"))) return 3;
    const qsizetype server = path.indexOf(u'/', 2);
    const qsizetype share = server < 0 ? -1 : path.indexOf(u'/', server + 1);
    return share < 0 ? path.size() : share + 1;
}

} // namespace platform
