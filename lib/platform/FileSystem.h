#pragma once
// The program's one file layer: what a path names, opening a file for reading as a view of its
// bytes, reading the first bytes of a file without blocking, writing a file whole or not at all, and
// making, copying, moving and removing entries. One injectable interface, and one implementation for
// each system: LinuxFileSystem (linux/LinuxFileSystem.h), which stands on SystemCalls
// (linux/SystemCalls.h) so tests can make any call fail in-process (a full disk, a size limit, no
// rights, short reads, a refused link) instead of needing root, mounts or rlimits; and
// WindowsFileSystem (windows/WindowsFileSystem.h).
//
// One convention: what a path names is an answer, never a failure (status, isFile, fileSize and
// linkTarget do not throw; a missing entry is EntryStatus::Missing with the reason). Everything that
// acts throws EInOutError (platform::throwOsError) where the system refuses, with the user's text
// and the system's error number as its ErrorCode. fileSystem() may be used from any thread;
// setFileSystem() is for tests and must not race with users.

#include "platform/FileView.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Which file a path names: a renamed or replaced file has another identity.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a path names.
struct EntryStatus
{
    enum Kind
    {
        Missing, // nothing there (error says why: ENOENT, or EACCES on a folder on the way, ...)
        File,    // a regular file: the only kind that is ever read as data
        Folder,
        Link,  // a symbolic link (only when links are not followed)
        Other, // a named pipe, a device or a socket
    };
    Kind kind = Missing;
    int error = 0;
    FileIdentity identity;
    uint64_t size = 0;
    // The time of the last change of its content, in nanoseconds since 1970.
    int64_t modifiedNs = 0;
};

// Where the bytes of a file being written go. Throws EInOutError when the system refuses them.
class FileSink
{
public:
    virtual ~FileSink() = default;
    virtual void write(const char* data, size_t length) = 0;
};

class FileSystem
{
public:
    virtual ~FileSystem() = default;
    // What path names, following links (a link whose target is missing is Missing), or the entry
    // itself when followLinks is false.
    virtual EntryStatus status(const QString& path, bool followLinks = true) = 0;
    // True when path names a regular file (following links): a folder, a named pipe or a device is
    // no file.
    bool isFile(const QString& path) { return status(path).kind == EntryStatus::File; }
    // The size of what path names in bytes; 0 when there is nothing.
    uint64_t fileSize(const QString& path) { return status(path).size; }
    // The target a symbolic link holds, as written; empty when path is no link.
    virtual QString linkTarget(const QString& path) = 0;
    // The names of the entries in folder, as the system holds them (bytes), "." and ".." left out;
    // none when it cannot be read.
    virtual std::vector<QByteArray> entryNames(const QString& folder) = 0;

    // Opens path for reading; other programs may read it meanwhile, and may change it without
    // changing the view. Throws EInOutError: "The specified file was not found", "File access
    // denied" (no rights, a folder, not a plain file), "Too many open files", "I/O error N".
    virtual std::shared_ptr<const FileView> openForReading(const QString& path) = 0;
    // At most maxBytes from the start of the regular file at path. The file is opened without
    // blocking, and what was opened is checked, so a named pipe or a device put in its place is
    // refused, never waited on: EInOutError with ErrorCode EISDIR for a folder, EINVAL for any other
    // entry that is no regular file, the system's error otherwise.
    virtual QByteArray readStart(const QString& path, qsizetype maxBytes) = 0;
    // Writes path from what produce() hands to its sink, through a temporary file in the same folder
    // that is flushed to disk and renamed into place only once it is complete. On any failure
    // (thrown by the system or by produce) the temporary file is removed, path keeps what it held,
    // and the error is rethrown.
    virtual void writeWhole(const QString& path, const std::function<void(FileSink&)>& produce) = 0;
    // Copies the regular file from to to, whole or not at all (through writeWhole). Throws
    // EInOutError.
    void copyFile(const QString& from, const QString& to);

    // Makes a symbolic link at link that holds target. Throws EInOutError.
    virtual void makeLink(const QString& target, const QString& link) = 0;
    // True when a file at path may be looked for at the same place on later starts: false where it
    // lies on a drive that is taken out (a USB stick, a memory card, an optical disc). Never throws.
    virtual bool staysInPlace(const QString& path) { return true; }
    // Renames from to to; to must not exist (EEXIST otherwise), so nothing is ever replaced. Throws
    // EInOutError.
    virtual void moveEntry(const QString& from, const QString& to) = 0;
    // Removes the entry (a file or a link; a link's target stays). Throws EInOutError.
    virtual void removeEntry(const QString& path) = 0;
    // Makes the folder and every missing folder above it. Throws EInOutError.
    virtual void makeFolders(const QString& path) = 0;
};

// The file system in use: the operating system's, unless a test installed another.
FileSystem& fileSystem();
// The operating system's file system, whatever a test installed.
FileSystem& systemFileSystem();
// Installs a file system for tests; nullptr restores the operating system's. The caller keeps it.
void setFileSystem(FileSystem* fs);

// Installs a file system for the lifetime of the guard (tests).
class ScopedFileSystem
{
public:
    explicit ScopedFileSystem(FileSystem& fs) { setFileSystem(&fs); }
    ~ScopedFileSystem() { setFileSystem(nullptr); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

} // namespace platform
