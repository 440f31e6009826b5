#pragma once
// File access behind one injectable interface: opening a file for reading as a view of its bytes,
// and writing a file whole or not at all. Tests install an implementation that injects faults (a
// full disk, a size limit, no rights, short reads) instead of needing root, mounts or rlimits.
//
// Every operating-system failure is turned into the user's text once, where the call fails, and
// thrown as EInOutError (platform::throwOsError). fileSystem() may be used from any thread;
// setFileSystem() is for tests and must not race with users.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace platform {

// The bytes of a file as they were when it was opened, for as long as the view lives: what another
// program does to the file afterwards (writing in place, truncating, appending, replacing it) never
// changes them. Views are immutable and may be read from any thread.
class FileView
{
public:
    virtual ~FileView() = default;
    // The whole content, size() bytes (nullptr when empty). Valid, at the same address, while the
    // view lives.
    virtual const char* data() const = 0;
    virtual uint64_t size() const = 0;
    // Copies the bytes [offset, offset + length) of the view, cut at size(), to out, and returns how
    // many: always data()'s bytes. A view of a file it still holds open reads them through the system,
    // which costs a scan far less than touching every page of a mapping. Throws EInOutError with the
    // system's text when the system refuses the read. Any thread.
    virtual size_t copyOut(uint64_t offset, char* out, size_t length) const;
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
    // True when path names an existing file (not a folder).
    virtual bool isFile(const QString& path) = 0;
    // The size of the file at path in bytes; 0 when there is none.
    virtual uint64_t fileSize(const QString& path) = 0;
    // Opens path for reading; other programs may read it meanwhile, and may change it without
    // changing the view. Throws EInOutError: "The specified file was not found", "File access
    // denied" (no rights, a folder, not a plain file), "Too many open files", "I/O error N".
    virtual std::shared_ptr<const FileView> openForReading(const QString& path) = 0;
    // Writes path from what produce() hands to its sink, through a temporary file in the same folder
    // that is renamed into place only once it is complete. On any failure (thrown by the system or
    // by produce) the temporary file is removed, path keeps what it held, and the error is rethrown.
    virtual void writeWhole(const QString& path, const std::function<void(FileSink&)>& produce) = 0;
};

// The file system in use: the operating system's, unless a test installed another.
FileSystem& fileSystem();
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

// The system calls under the operating system's files, as open(2), fcntl(fd, F_SETLEASE, F_RDLCK),
// pread(2) (for files that get no lease), write(2), fdatasync(2) and rename(2): -1 with errno set on
// failure. A test passes its own to make one of them fail or deliver less than asked, while
// everything around them stays the real code. Any thread.
class SystemCalls
{
public:
    virtual ~SystemCalls() = default;
    virtual int openFile(const char* path, int flags, mode_t mode);
    virtual int takeReadLease(int fd);
    virtual ssize_t readSome(int fd, char* out, size_t length, off_t offset);
    virtual ssize_t writeSome(int fd, const char* data, size_t length);
    virtual int syncFile(int fd);
    virtual int renameFile(const char* from, const char* to);
};

// The operating system's files.
//
// A file opened for reading is mapped while a read lease keeps it ours: another program that opens
// it for writing or truncates it is held back until its bytes have been copied into memory of our
// own (FileSnapshot.cpp). Where no lease can be had (another user's file, a file system without
// leases, a file open for writing elsewhere), the file is read into memory whole at once, which
// costs a copy of every byte.
class PosixFileSystem final : public FileSystem
{
public:
    // Makes its system calls through calls (the system's own when null), which must outlive it.
    explicit PosixFileSystem(SystemCalls* calls = nullptr);

    bool isFile(const QString& path) override;
    uint64_t fileSize(const QString& path) override;
    std::shared_ptr<const FileView> openForReading(const QString& path) override;
    void writeWhole(const QString& path, const std::function<void(FileSink&)>& produce) override;

private:
    SystemCalls& m_calls;
};

} // namespace platform
