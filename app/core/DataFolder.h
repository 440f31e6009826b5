#pragma once
// The keeper of a data folder: which files in it are the user's and which Kolvane made, putting a
// file the user chose in place, and telling when the converted file is older than its pair list.
//
// A chosen file is never copied when it can be read where it is: it gets a symbolic link in the data
// folder under the name its format needs, so a large file costs nothing, lasts across starts without
// a settings file, and a new export to the same place is what the next start reads. Where no link can
// be made (Windows, for users without the privilege; a file system without links), the folder's
// record names the chosen file instead, and it is read in its own place just the same. Only a file on
// a drive that may be gone at the next start (a USB stick, a card) is copied in. What Kolvane made in
// the folder (its links, its copies, the converted files it wrote) and the files it reads elsewhere
// are written down in a small record, ".kolvane" in the folder, by name and by the file's identity
// (device, inode, size). Only an entry that still matches its record is Kolvane's and may be removed;
// anything else under a data file's name is the user's and is moved aside under a dated name, never
// deleted or overwritten. A folder whose data the user put there by hand has no record, so all of its
// files count as the user's. Nothing of a file read in its own place is ever written.
//
// What went wrong is returned as a problem kind with the paths it concerns, never as words: the
// window tells it in its own language. No widgets; GUI thread or any one thread at a time per folder.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class DataFolder
{
public:
    enum class Format
    {
        PairList,  // Vardel.csv
        Converted, // FormatedVardel.csv
    };

    // The record of what Kolvane made, inside the folder.
    static inline const QString RecordFileName = QStringLiteral(".kolvane");

    // dir: the data folder; a trailing '/' is added when missing.
    explicit DataFolder(const QString& dir);
    const QString& dir() const { return m_dir; }

    // The file name a format has in the data folder.
    static QString fileNameOf(Format format);

    // Where the folder's data file of that name (a data file name, DataFileNames.h) is read: its
    // entry in the folder, or, where the folder has none, the chosen file the record says is read in
    // its own place.
    QString pathOf(const QString& name) const;

    // True when the folder holds a pair list or a converted file that can be read: a link whose
    // target is missing, or a file read in its own place that is gone, counts as no file.
    bool hasData() const;

    // The format of a data file told by the first bytes of it; whole says that start is the whole
    // file. A pair list's first line has at least 8 fields; a converted file begins with "ID;name"
    // lines, then an empty line, then (when anything follows) a matrix line of as many fields as
    // there were objects. Nothing when it is neither, or holds no object.
    static std::optional<Format> formatOf(const QByteArray& start, bool whole);

    // Why a file could not be recognised or placed.
    struct Problem
    {
        enum Kind
        {
            None,
            NotFound,          // path: nothing there, or a folder on the way is missing
            Unreachable,       // path: what it names cannot be told (error says why)
            IsFolder,          // path
            NotRegular,        // path: a named pipe, a device or a socket
            Empty,             // path
            NoReadRights,      // path
            OpenedNotRegular,  // path: what was opened turned out to be no regular file
            ReadFailed,        // path: its first bytes could not be read (error says why)
            NotData,           // path: neither a pair list nor a converted file
            UnderOtherName,    // path: the chosen file lies in the data folder; name: the one it needs
            FolderNotWritable, // path: the data folder, which is left as it was (error says why)
        };
        Kind kind = None;
        QString path;
        QString name;
        int error = 0; // errno
        bool operator==(const Problem&) const = default;
    };

    // The format of the file at path, read without blocking; on failure the problem that says why
    // (missing, a folder, a pipe or a device, no rights to read, empty, neither format).
    struct Recognised
    {
        std::optional<Format> format;
        Problem problem;
    };
    static Recognised recognise(const QString& path);

    // True when path is the very file the folder's data of that name already is (a link to it, the
    // file read in its own place, or the file itself), so placing it would change nothing.
    bool holds(const QString& path) const;

    // Puts the chosen file in place as the folder's data under the name its format needs: a link to
    // it; where no link can be made, the record's note that it is read in its own place; a copy where
    // it lies on a drive that may be gone at the next start. The folder is made when missing. Then the
    // earlier data goes: Kolvane's entries are removed, the user's are moved aside. The chosen file is
    // only read.
    // On any failure (the file is no data file, the folder cannot be written) the folder is left as
    // it was and problem says why. What the user should be told besides the data appearing: copied
    // and keptAside.
    struct Placed
    {
        bool ok = false;
        std::optional<Format> format;
        // It cannot be read in its own place at later starts, so it was copied.
        bool copied = false;
        // The user's files moved aside, by their new names.
        QStringList keptAside;
        Problem problem;
    };
    Placed place(const QString& chosen);

    // The pair list and the converted file when the pair list was changed after the converted file
    // was written (the converted file is still the one read), and the user has not declined to read
    // this state of the pair list again; nothing otherwise.
    struct Stale
    {
        QString pairList;
        QString converted;
    };
    std::optional<Stale> staleness() const;
    // Records that the user keeps the converted file for the pair list as it is now: staleness()
    // stays quiet until the pair list changes again. Returns false when the record cannot be written.
    bool declineReread();

    // Before the pair list is read again and its converted file rewritten: a converted file that is
    // the user's own is moved aside first (its new name is returned), so the rewrite replaces only
    // what Kolvane made. Empty when there was nothing to keep.
    QString keepUsersConverted();
    // After Kolvane wrote the folder's converted file: records it as Kolvane's, when the folder keeps a
    // record or always is set. Failures are ignored: an unrecorded file only counts as the user's.
    void noteConverted(bool always);

    // The sample that comes with an installed Kolvane (kolvane/Vardel.csv in the standard data
    // folders, /usr/share/kolvane/Vardel.csv for the package); empty when none is installed.
    static QString installedSample();

private:
    struct Record;
    // How a chosen file became the folder's data.
    enum class Staged
    {
        Linked,
        ReadInPlace,
        Copied
    };
    bool isPlacedAlready(const QString& chosen, const QString& name) const;
    void putInPlace(const QString& chosen, const QString& name, Placed& placed);
    Staged stageNewEntry(const QString& target, const QString& newEntry);
    QStringList moveUsersAside(const Record& record, QList<std::pair<QString, QString>>& moved);
    void recordPlaced(Record record, const QString& name, const QString& target, Staged how) const;
    Record readRecord() const;
    bool writeRecord(const Record& record) const;
    bool isKolvanes(const Record& record, const QString& name) const;
    // The first free name for a user's file name moved aside today, dated by the platform clock
    // (platform::clock(), which tests set) in the user's time zone.
    QString asideName(const QString& name) const;

    QString m_dir;
};
