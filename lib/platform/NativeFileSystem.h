#pragma once
// What the operating system's two file systems, Linux's (linux/LinuxFileSystem.h) and Windows'
// (windows/WindowsFileSystem.h), do alike: a file is written whole through a temporary file beside
// it, and folders are made from the top down. Those steps are written once (FileSystemCommon.cpp);
// each system supplies only the few calls they are made of. Inside the file layer: callers use
// FileSystem.

#include "platform/FileSystem.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class NativeFileSystem : public FileSystem
{
public:
    // Through a hidden temporary file in the target's folder, so the rename stays on one file system
    // (one volume): its output is collected in large blocks, the file is put on disk before it takes
    // the target's place, and after any failure it is closed and removed.
    void writeWhole(const QString& path, const std::function<void(FileSink&)>& produce) final;
    // From the top down, so the first folder that cannot be made says why; what is there already is
    // kept. Ends with ENOTDIR when path is then no folder.
    void makeFolders(const QString& path) final;

    // A file made anew under a temporary name, open for writing; closed when it goes, if it still is.
    class NewFile
    {
    public:
        virtual ~NewFile() = default;
        // Writes every byte of data. Throws EInOutError.
        virtual void write(const char* data, size_t length) = 0;
        // Puts the file's bytes on disk, then closes it. Throws EInOutError.
        virtual void finish() = 0;
    };

protected:
    // Makes the file at name anew and opens it for writing, never opening an entry that is there
    // already: nullptr when one is. Throws EInOutError for any other refusal.
    virtual std::unique_ptr<NewFile> createNew(const QString& name) = 0;
    // Renames from to to, replacing what to names. Throws EInOutError.
    virtual void replaceWith(const QString& from, const QString& to) = 0;
    // Makes the one folder at path; a folder that is there already is no failure. Throws EInOutError.
    virtual void makeFolder(const QString& path) = 0;
    // How many characters at the start of a clean absolute path are its root, which is there or not
    // and is never made.
    virtual qsizetype rootLength(const QString& path) const = 0;
};

} // namespace platform
