#include "DataFolder.h"

#include "DataFileGrammar.h"
#include "DataFileNames.h"
#include "Exceptions.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "uUtil.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>

namespace {

// Enough to hold the object lines and the first matrix line of a converted file of some 20,000
// objects; a pair list tells itself by its first line.
constexpr qsizetype kRecogniseBytes = qsizetype(1) << 20;

// Where a new link or copy is made before it takes the data file's name, so that a failure leaves
// the folder as it was.
const QString kNewEntryName = QStringLiteral(".kolvane-new.csv");

using Problem = DataFolder::Problem;

// Runs an undo step that may fail: an undo that cannot be done leaves no better choice than to go
// on with the rest.
template <typename Step> void tryTo(Step&& step) noexcept
{
    try {
        step();
    } catch (const EInOutError&) {
    }
}

} // namespace

// One line each, fields by tabs: "link NAME TARGET", "read NAME PATH" (the folder's NAME is the
// file at PATH, read where it is), "made NAME DEVICE INODE SIZE TIME", "declined DEVICE INODE SIZE
// TIME" (the pair list's state the user chose not to read again).
struct DataFolder::Record
{
    struct Made
    {
        platform::FileIdentity identity;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const Made&) const = default;
        static Made of(const platform::EntryStatus& s) { return {s.identity, s.size, s.modifiedNs}; }
    };
    bool exists = false;
    QMap<QString, QString> links;
    QMap<QString, QString> reads;
    QMap<QString, Made> made;
    std::optional<Made> declined;
};

DataFolder::DataFolder(const QString& dir) : m_dir(uUtil::WithTrailingChar(dir, QLatin1Char('/'))) {}

QString DataFolder::fileNameOf(Format format)
{
    return format == Format::PairList ? RawMatrixFileName : FormatedMatrixFileName;
}

QString DataFolder::pathOf(const QString& name) const
{
    const QString entry = m_dir + name;
    if (platform::fileSystem().status(entry, false).kind != platform::EntryStatus::Missing) return entry;
    return readRecord().reads.value(name, entry);
}

bool DataFolder::hasData() const
{
    platform::FileSystem& fs = platform::fileSystem();
    return fs.isFile(pathOf(RawMatrixFileName)) || fs.isFile(pathOf(FormatedMatrixFileName));
}

std::optional<DataFolder::Format> DataFolder::formatOf(const QByteArray& bytes, bool whole)
{
    // The lines as the readers find them; a line cut by the end of what was read is not judged.
    const QList<QByteArrayView> lines = datafile::linesOf(bytes, whole);
    using datafile::fieldCount;
    if (lines.isEmpty() || lines[0].isEmpty()) return std::nullopt;
    const bool pairLike = fieldCount(lines[0]) >= 8;
    qsizetype emptyAt = -1;
    bool objectLines = true;
    for (qsizetype i = 0; i < lines.size() && emptyAt < 0; ++i) {
        if (lines[i].isEmpty())
            emptyAt = i;
        else if (fieldCount(lines[i]) < 2)
            objectLines = false;
    }
    if (emptyAt > 0 && objectLines) {
        // A pair list may go on after an empty line too, but its lines never have as many fields as
        // it had lines before.
        const bool matrixFollows = emptyAt + 1 < lines.size() && !lines[emptyAt + 1].isEmpty();
        if (matrixFollows ? fieldCount(lines[emptyAt + 1]) == emptyAt : !pairLike) return Format::Converted;
    }
    if (pairLike) return Format::PairList;
    // Object lines longer than what was read.
    if (emptyAt < 0 && !whole && objectLines) return Format::Converted;
    return std::nullopt;
}

DataFolder::Recognised DataFolder::recognise(const QString& path)
{
    const platform::EntryStatus s = platform::fileSystem().status(path);
    auto problem = [&](Problem::Kind kind, int error = 0) {
        return Recognised{std::nullopt, Problem{kind, path, QString(), error}};
    };
    switch (s.kind) {
    case platform::EntryStatus::Missing:
        if (platform::osErrorKind(s.error) == platform::OsErrorKind::NotFound)
            return problem(Problem::NotFound);
        return problem(Problem::Unreachable, s.error);
    case platform::EntryStatus::Folder:
        return problem(Problem::IsFolder);
    case platform::EntryStatus::File:
        break;
    default:
        return problem(Problem::NotRegular);
    }
    if (s.size == 0) return problem(Problem::Empty);
    QByteArray start;
    try {
        start = platform::fileSystem().readStart(path, kRecogniseBytes);
    } catch (const EInOutError& e) {
        if (platform::osErrorKind(e.ErrorCode) == platform::OsErrorKind::NoRights)
            return problem(Problem::NoReadRights);
        if (e.ErrorCode == EINVAL || e.ErrorCode == EISDIR) return problem(Problem::OpenedNotRegular);
        return problem(Problem::ReadFailed, e.ErrorCode);
    }
    const std::optional<Format> format = formatOf(start, start.size() < kRecogniseBytes);
    if (!format) return problem(Problem::NotData);
    return {format, Problem()};
}

bool DataFolder::holds(const QString& path) const
{
    platform::FileSystem& fs = platform::fileSystem();
    const platform::EntryStatus chosen = fs.status(path);
    if (chosen.kind != platform::EntryStatus::File) return false;
    for (const QString& name : {RawMatrixFileName, FormatedMatrixFileName}) {
        const platform::EntryStatus here = fs.status(pathOf(name));
        if (here.kind == platform::EntryStatus::File && here.identity == chosen.identity) return true;
    }
    return false;
}

DataFolder::Placed DataFolder::place(const QString& chosen)
{
    Placed placed;
    const Recognised recognised = recognise(chosen);
    placed.format = recognised.format;
    placed.problem = recognised.problem;
    if (!recognised.format) return placed;
    const QString name = fileNameOf(*recognised.format);
    if (isPlacedAlready(chosen, name)) {
        placed.ok = true;
        return placed;
    }
    // The chosen file itself in the folder under the other name: moving it aside would leave the
    // new link pointing nowhere.
    const QString otherName = name == RawMatrixFileName ? FormatedMatrixFileName : RawMatrixFileName;
    const platform::EntryStatus other = platform::fileSystem().status(m_dir + otherName, false);
    if (other.kind == platform::EntryStatus::File &&
        other.identity == platform::fileSystem().status(chosen).identity) {
        placed.problem = {Problem::UnderOtherName, chosen, name};
        return placed;
    }
    try {
        putInPlace(chosen, name, placed);
        placed.ok = true;
    } catch (const EInOutError& e) {
        placed.copied = false;
        placed.keptAside.clear();
        placed.problem = {Problem::FolderNotWritable, m_dir, QString(), e.ErrorCode};
    }
    return placed;
}

bool DataFolder::isPlacedAlready(const QString& chosen, const QString& name) const
{
    platform::FileSystem& fs = platform::fileSystem();
    return holds(chosen) && fs.status(chosen).identity == fs.status(pathOf(name)).identity;
}

// The steps of a placement, each of which throws EInOutError when the system refuses. Until the new
// entry has its name, one undo puts back every user's entry moved aside and removes the new entry,
// whichever step failed.
void DataFolder::putInPlace(const QString& chosen, const QString& name, Placed& placed)
{
    platform::FileSystem& fs = platform::fileSystem();
    fs.makeFolders(m_dir);
    const QString newEntry = m_dir + kNewEntryName;
    tryTo([&] { fs.removeEntry(newEntry); }); // left by a start that was killed here
    const QString target = QFileInfo(chosen).absoluteFilePath();
    QList<std::pair<QString, QString>> moved; // (aside, data name)
    auto undo = qScopeGuard([&] {
        for (const std::pair<QString, QString>& entry : moved)
            tryTo([&] { fs.moveEntry(m_dir + entry.first, m_dir + entry.second); });
        tryTo([&] { fs.removeEntry(newEntry); });
    });
    const Staged how = stageNewEntry(target, newEntry);
    placed.copied = how == Staged::Copied;
    const Record record = readRecord();
    // The user's entries are moved aside first, so that a failure can put every one back before
    // anything of Kolvane's is gone.
    const QStringList own = moveUsersAside(record, moved);
    for (const QString& dataName : own)
        tryTo([&] { fs.removeEntry(m_dir + dataName); });
    if (how != Staged::ReadInPlace) fs.moveEntry(newEntry, m_dir + name);
    undo.dismiss();
    for (const auto& entry : moved)
        placed.keptAside << entry.first;
    recordPlaced(record, name, target, how);
}

// Makes newEntry a link to target; where no link can be made, target is read where it is (newEntry
// is not made), unless it lies where it may be gone at the next start: then newEntry is a copy.
DataFolder::Staged DataFolder::stageNewEntry(const QString& target, const QString& newEntry)
{
    platform::FileSystem& fs = platform::fileSystem();
    try {
        fs.makeLink(target, newEntry);
        return Staged::Linked;
    } catch (const EInOutError&) {
    }
    if (fs.staysInPlace(target)) return Staged::ReadInPlace;
    fs.copyFile(target, newEntry);
    return Staged::Copied;
}

// Moves the user's data entries aside under dated names, noting each in moved as it goes; returns
// the names of the data entries that are Kolvane's, which may simply go.
QStringList DataFolder::moveUsersAside(const Record& record, QList<std::pair<QString, QString>>& moved)
{
    QStringList own;
    for (const QString& dataName : {RawMatrixFileName, FormatedMatrixFileName}) {
        if (platform::fileSystem().status(m_dir + dataName, false).kind == platform::EntryStatus::Missing)
            continue;
        if (isKolvanes(record, dataName)) {
            own << dataName;
            continue;
        }
        const QString aside = asideName(dataName);
        platform::fileSystem().moveEntry(m_dir + dataName, m_dir + aside);
        moved << std::pair{aside, dataName};
    }
    return own;
}

// Writes down what the new data is: a link to target, target read where it is, or a copy. What was
// there before is gone, and so is a declined pair list. A record that cannot be written only makes a
// link or a copy count as the user's.
void DataFolder::recordPlaced(Record record, const QString& name, const QString& target, Staged how) const
{
    record.links.clear();
    record.reads.clear();
    record.made.clear();
    record.declined.reset();
    if (how == Staged::Copied)
        record.made[name] = Record::Made::of(platform::fileSystem().status(m_dir + name, false));
    else if (how == Staged::ReadInPlace)
        record.reads[name] = target;
    else
        record.links[name] = target;
    writeRecord(record);
}

std::optional<DataFolder::Stale> DataFolder::staleness() const
{
    platform::FileSystem& fs = platform::fileSystem();
    const QString pairListPath = pathOf(RawMatrixFileName);
    const QString convertedPath = pathOf(FormatedMatrixFileName);
    const platform::EntryStatus pairList = fs.status(pairListPath);
    const platform::EntryStatus converted = fs.status(convertedPath);
    if (pairList.kind != platform::EntryStatus::File || converted.kind != platform::EntryStatus::File ||
        pairList.modifiedNs <= converted.modifiedNs)
        return std::nullopt;
    if (readRecord().declined == Record::Made::of(pairList)) return std::nullopt;
    return Stale{pairListPath, convertedPath};
}

bool DataFolder::declineReread()
{
    const platform::EntryStatus pairList = platform::fileSystem().status(pathOf(RawMatrixFileName));
    if (pairList.kind != platform::EntryStatus::File) return false;
    Record record = readRecord();
    record.declined = Record::Made::of(pairList);
    return writeRecord(record);
}

QString DataFolder::keepUsersConverted()
{
    platform::FileSystem& fs = platform::fileSystem();
    if (fs.status(m_dir + FormatedMatrixFileName, false).kind == platform::EntryStatus::Missing)
        return QString();
    if (isKolvanes(readRecord(), FormatedMatrixFileName)) return QString();
    const QString aside = asideName(FormatedMatrixFileName);
    fs.moveEntry(m_dir + FormatedMatrixFileName, m_dir + aside);
    return aside;
}

void DataFolder::noteConverted(bool always)
{
    Record record = readRecord();
    if (!record.exists && !always) return;
    const platform::EntryStatus s = platform::fileSystem().status(m_dir + FormatedMatrixFileName, false);
    if (s.kind != platform::EntryStatus::File) return;
    record.links.remove(FormatedMatrixFileName);
    record.reads.remove(FormatedMatrixFileName);
    record.made[FormatedMatrixFileName] = Record::Made::of(s);
    writeRecord(record);
}

QString DataFolder::installedSample()
{
    // The user's own data location is where data goes, not where a sample is installed.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (base == own) continue;
        const QString sample = base + QLatin1String("/kolvane/") + RawMatrixFileName;
        if (platform::fileSystem().isFile(sample)) return sample;
    }
    return QString();
}

DataFolder::Record DataFolder::readRecord() const
{
    Record record;
    // Read without blocking, like any file whose place someone else may have taken.
    QByteArray bytes;
    try {
        bytes = platform::fileSystem().readStart(m_dir + RecordFileName, 1 << 16);
    } catch (const EInOutError&) {
        return record;
    }
    record.exists = true;
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        auto made = [&](qsizetype at) {
            return Record::Made{{fields[at].toULongLong(), fields[at + 1].toULongLong()},
                                fields[at + 2].toULongLong(),
                                fields[at + 3].toLongLong()};
        };
        if (fields.size() == 3 && fields[0] == "link")
            record.links[QString::fromUtf8(fields[1])] = QString::fromUtf8(fields[2]);
        else if (fields.size() == 3 && fields[0] == "read")
            record.reads[QString::fromUtf8(fields[1])] = QString::fromUtf8(fields[2]);
        else if (fields.size() == 6 && fields[0] == "made")
            record.made[QString::fromUtf8(fields[1])] = made(2);
        else if (fields.size() == 5 && fields[0] == "declined")
            record.declined = made(1);
    }
    return record;
}

bool DataFolder::writeRecord(const Record& record) const
{
    auto made = [](const Record::Made& m) {
        return QByteArray::number(m.identity.device) + '\t' + QByteArray::number(m.identity.inode) + '\t' +
               QByteArray::number(m.size) + '\t' + QByteArray::number(m.modifiedNs);
    };
    QByteArray bytes = "# What Kolvane made in this folder; anything else here is yours and is never "
                       "deleted.\n";
    for (auto it = record.links.begin(); it != record.links.end(); ++it)
        bytes += "link\t" + it.key().toUtf8() + '\t' + it.value().toUtf8() + '\n';
    for (auto it = record.reads.begin(); it != record.reads.end(); ++it)
        bytes += "read\t" + it.key().toUtf8() + '\t' + it.value().toUtf8() + '\n';
    for (auto it = record.made.begin(); it != record.made.end(); ++it)
        bytes += "made\t" + it.key().toUtf8() + '\t' + made(it.value()) + '\n';
    if (record.declined) bytes += "declined\t" + made(*record.declined) + '\n';
    try {
        platform::fileSystem().writeWhole(m_dir + RecordFileName, [&](platform::FileSink& sink) {
            sink.write(bytes.constData(), size_t(bytes.size()));
        });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool DataFolder::isKolvanes(const Record& record, const QString& name) const
{
    platform::FileSystem& fs = platform::fileSystem();
    const platform::EntryStatus entry = fs.status(m_dir + name, false);
    if (entry.kind == platform::EntryStatus::Link)
        return record.links.contains(name) && record.links[name] == fs.linkTarget(m_dir + name);
    // The time of change is not compared: touching a file, or restoring its times from a backup,
    // does not make it the user's. The user's own content comes as a new file (another inode) or
    // with another size.
    if (entry.kind == platform::EntryStatus::File)
        return record.made.contains(name) && record.made[name].identity == entry.identity &&
               record.made[name].size == entry.size;
    return false;
}

QString DataFolder::asideName(const QString& name) const
{
    const QString base = QFileInfo(name).completeBaseName();
    const QDate today = QDateTime::fromMSecsSinceEpoch(platform::clock().utcMillisSinceEpoch()).date();
    const QString day = today.toString(Qt::ISODate);
    for (int n = 1;; ++n) {
        const QString aside = n == 1 ? QStringLiteral("%1 (сохранён %2).csv").arg(base, day)
                                     : QStringLiteral("%1 (сохранён %2, %3).csv").arg(base, day).arg(n);
        if (platform::fileSystem().status(m_dir + aside, false).kind == platform::EntryStatus::Missing)
            return aside;
    }
}
