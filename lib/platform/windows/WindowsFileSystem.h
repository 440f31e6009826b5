#pragma once
// The operating system's files on Windows, through Win32 directly (WindowsFileSystem.cpp says why
// there is no SystemCalls beneath it there).
//
// A file opened for reading is mapped while the view's own handle denies every other program the
// right to write, truncate, rename or delete it; where another program has it open for writing
// already, it is read into memory whole at once. Symbolic links need a privilege most users lack, so
// makeLink refuses (EPERM) and callers read the file where it is instead.

#include "platform/NativeFileSystem.h"

namespace platform {

class WindowsFileSystem final : public NativeFileSystem
{
public:
    EntryStatus status(const QString& path, bool followLinks = true) override;
    QString linkTarget(const QString& path) override;
    std::vector<QByteArray> entryNames(const QString& folder) override;
    std::shared_ptr<const FileView> openForReading(const QString& path) override;
    QByteArray readStart(const QString& path, qsizetype maxBytes) override;
    void makeLink(const QString& target, const QString& link) override;
    bool staysInPlace(const QString& path) override;
    void moveEntry(const QString& from, const QString& to) override;
    void removeEntry(const QString& path) override;

private:
    std::unique_ptr<NewFile> createNew(const QString& name) override;
    void replaceWith(const QString& from, const QString& to) override;
    void makeFolder(const QString& path) override;
    qsizetype rootLength(const QString& path) const override;
};

} // namespace platform
