#pragma once
// The operating system's files on Linux, every call through one SystemCalls.
//
// A file opened for reading is mapped while a read lease keeps it ours: another program that opens
// it for writing or truncates it is held back until its bytes have been copied into memory of our
// own (FileSnapshot.cpp). Where no lease can be had (another user's file, a file system without
// leases, a file open for writing elsewhere), the file is read into memory whole at once, which
// costs a copy of every byte.

#include "platform/linux/SystemCalls.h"
#include "platform/NativeFileSystem.h"

namespace platform {

class LinuxFileSystem final : public NativeFileSystem
{
public:
    // Makes its system calls through calls (the system's own when null), which must outlive it and
    // every view it opened.
    explicit LinuxFileSystem(SystemCalls* calls = nullptr);

    EntryStatus status(const QString& path, bool followLinks = true) override;
    QString linkTarget(const QString& path) override;
    std::vector<QByteArray> entryNames(const QString& folder) override;
    std::shared_ptr<const FileView> openForReading(const QString& path) override;
    QByteArray readStart(const QString& path, qsizetype maxBytes) override;
    void makeLink(const QString& target, const QString& link) override;
    void moveEntry(const QString& from, const QString& to) override;
    void removeEntry(const QString& path) override;

private:
    std::unique_ptr<NewFile> createNew(const QString& name) override;
    void replaceWith(const QString& from, const QString& to) override;
    void makeFolder(const QString& path) override;
    qsizetype rootLength(const QString& path) const override;

    SystemCalls& m_calls;
};

} // namespace platform
