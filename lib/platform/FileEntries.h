#pragma once
// A folder's entries as the data folder's keeper needs them: what a path names (following links or
// not), the first bytes of a file read without ever blocking, and making, copying, moving and
// removing entries. One injectable interface, so tests can make a link or a read fail in-process.
//
// Every call returns 0 or the system's error number (errno); none throws. fileEntries() may be used
// from any thread; setFileEntries() is for tests and must not race with users.

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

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
        File,    // a plain file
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

class FileEntries
{
public:
    virtual ~FileEntries() = default;
    // What path names, following links (a link whose target is missing is Missing), or the entry
    // itself when followLinks is false.
    virtual EntryStatus status(const QString& path, bool followLinks = true);
    // The target a symbolic link holds, as written; empty when path is no link.
    virtual QString linkTarget(const QString& path);
    // Reads at most maxBytes from the start of the plain file at path into out. The file is opened
    // without blocking, so a named pipe or a device put in its place is refused (EINVAL), never
    // waited on.
    virtual int readStart(const QString& path, qsizetype maxBytes, QByteArray& out);
    // Makes a symbolic link at link that holds target.
    virtual int makeLink(const QString& target, const QString& link);
    // Copies the plain file from into a new file to (which must not exist), flushed to disk. On a
    // failure nothing is left at to.
    virtual int copyFile(const QString& from, const QString& to);
    // Renames from to to; to must not exist (EEXIST otherwise), so nothing is ever replaced.
    virtual int moveEntry(const QString& from, const QString& to);
    // Removes the entry (a file or a link; a link's target stays).
    virtual int removeEntry(const QString& path);
    // Makes the folder and every missing folder above it.
    virtual int makeFolders(const QString& path);
};

// The entries in use: the operating system's, unless a test installed others.
FileEntries& fileEntries();
// Installs entries for tests; nullptr restores the operating system's. The caller keeps them.
void setFileEntries(FileEntries* entries);

// Installs entries for the lifetime of the guard (tests).
class ScopedFileEntries
{
public:
    explicit ScopedFileEntries(FileEntries& entries) { setFileEntries(&entries); }
    ~ScopedFileEntries() { setFileEntries(nullptr); }
    ScopedFileEntries(const ScopedFileEntries&) = delete;
    ScopedFileEntries& operator=(const ScopedFileEntries&) = delete;
};

} // namespace platform
