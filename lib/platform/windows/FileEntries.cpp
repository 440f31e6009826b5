/*
 * Inspects and changes folder entries through Win32 calls, on paths that nativePath turns into
 * backslashed wide strings. The status call puts a failure's errno into its result, while the
 * operations that return int hand it back directly, with 0 for success. copyFile checks its source
 * through status before it touches the target. Callers get the object to work with from
 * fileEntries, which gives a built-in one unless setFileEntries has put another in its place.
 */
#include "platform/FileEntries.h"

// A folder's entries on Windows. Errors are Windows' codes turned into their errno twins.
// Symbolic links need a privilege ordinary users lack on Windows, so makeLink refuses (EPERM) and
// the caller's copy takes its place.

#include "platform/windows/WindowsError.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<FileEntries*> g_installed{nullptr};

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Call this straight after the call that failed: a later Win32 call, even CloseHandle, may
// overwrite the thread's last error.
int lastErrno()
{
    return errnoOfWindowsError(GetLastError());
}

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t fileTimeAtUnixEpoch = 116444736000000000LL;

} // namespace

EntryStatus FileEntries::status(const QString& path, bool followLinks)
{
    EntryStatus s;
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of what it points to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Access 0 asks for metadata only, so a file that another program holds open without sharing
    // can still be examined.
    HANDLE h =
        CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        s.error = lastErrno();
        return s;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    const DWORD type = GetFileType(h);
    if (!ok) s.error = lastErrno();
    CloseHandle(h);
    if (!ok) return s;
    // Tested before the folder attribute, because a link to a folder carries both.
    if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        s.kind = EntryStatus::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = EntryStatus::Folder;
    else
        s.kind = type == FILE_TYPE_DISK ? EntryStatus::File : EntryStatus::Other;
    // The volume's serial number and the file index together tell whether two paths lead to the
    // same file.
    s.identity = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    s.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const int64_t written =
        (int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // A file written one second after the epoch has 116444736010000000 here; the difference of
    // 10000000 intervals times 100 gives 1000000000 ns.
    s.modifiedNs = (written - fileTimeAtUnixEpoch) * 100;
    return s;
}

QString FileEntries::linkTarget(const QString& path)
{
    return QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : QString();
}

int FileEntries::readStart(const QString& path, qsizetype maxBytes, QByteArray& out)
{
    out.clear();
    const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
    // CreateFileW without backup semantics would refuse a folder with a mere access error, so the
    // folder is told apart first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastErrno();
    int err = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        err = EINVAL; // a pipe or a device is never waited on
    } else {
        out.resize(maxBytes);
        qsizetype done = 0;
        // A read may deliver less than was asked, so the loop runs until maxBytes are in or a read
        // returns 0 at the file's end. A 100-byte file with maxBytes 4096 takes two reads, of 100
        // and 0, and out is cut to 100. After an error out is left empty.
        while (done < maxBytes) {
            DWORD n = 0;
            if (!ReadFile(h, out.data() + done, DWORD(maxBytes - done), &n, nullptr)) {
                err = lastErrno();
                break;
            }
            if (n == 0) break;
            done += n;
        }
        out.truncate(err ? 0 : done);
    }
    CloseHandle(h);
    return err;
}

int FileEntries::makeLink(const QString&, const QString&)
{
    return EPERM;
}

int FileEntries::copyFile(const QString& from, const QString& to)
{
    const EntryStatus source = status(from);
    if (source.kind == EntryStatus::Missing) return source.error;
    if (source.kind != EntryStatus::File) return EINVAL;
    const std::wstring target = nativePath(to);
    // TRUE makes the copy fail when the target exists, so a file already there is not overwritten.
    if (!CopyFileW(nativePath(from).c_str(), target.c_str(), TRUE)) {
        const int err = lastErrno();
        if (err != EEXIST) DeleteFileW(target.c_str());
        return err;
    }
    // On disk before it counts as the data, so a crash cannot leave a short copy in its place.
    HANDLE h =
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    int err = 0;
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) err = lastErrno();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (err != 0) DeleteFileW(target.c_str());
    return err;
}

// Without MOVEFILE_COPY_ALLOWED a file cannot be moved to another volume; write-through holds the
// return until the move is on disk.
int FileEntries::moveEntry(const QString& from, const QString& to)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    return MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastErrno();
}

int FileEntries::removeEntry(const QString& path)
{
    return DeleteFileW(nativePath(path).c_str()) ? 0 : lastErrno();
}

int FileEntries::makeFolders(const QString& path)
{
    // The search starts at index 3, past "C:/". For "C:/a/b" it finds 4 and makes "C:/a", then
    // finds nothing and makes the whole path. A failure stops the walk and leaves the folders made
    // so far.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // "C:/a/b": each folder from the drive's root down, made when missing.
    for (qsizetype at = clean.indexOf(u'/', 3);; at = clean.indexOf(u'/', at + 1)) {
        const QString part = at < 0 ? clean : clean.left(at);
        if (!CreateDirectoryW(nativePath(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return lastErrno();
        if (at < 0) return 0;
    }
}

FileEntries& fileEntries()
{
    static FileEntries system;
    FileEntries* installed = g_installed.load();
    return installed ? *installed : system;
}

// Ownership stays with the caller: the object must outlive its installation and any reference
// fileEntries has handed out. Null brings the built-in object back.
void setFileEntries(FileEntries* entries)
{
    g_installed.store(entries);
}

} // namespace platform
