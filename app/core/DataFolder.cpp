#include "DataFolder.h"

#include "MatrixStore.h"
#include "platform/FileEntries.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "store/LineScan.h"
#include "uUtil.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace {

// Enough to hold the object lines and the first matrix line of a converted file of some 20,000
// objects; a pair list tells itself by its first line.
constexpr qsizetype kRecogniseBytes = qsizetype(1) << 20;

// Where a new link or copy is made before it takes the data file's name, so that a failure leaves
// the folder as it was.
const QString kNewEntryName = QStringLiteral(".kolvane-new.csv");

QString quoted(const QString& path)
{
    return QStringLiteral("«%1»").arg(QFileInfo(path).fileName());
}

// Why the system refused, in the window's language.
QString reason(int err)
{
    switch (err) {
    case EROFS:
        return QStringLiteral("носитель доступен только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("нет места на диске");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("путь не найден");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString folderProblem(const QString& dir, int err)
{
    return QStringLiteral("Не удалось записать в папку данных «%1»: %2. В папке ничего не изменено.")
        .arg(QDir::toNativeSeparators(dir), reason(err));
}

} // namespace

// One line each, fields by tabs: "link NAME TARGET", "made NAME DEVICE INODE SIZE TIME",
// "declined DEVICE INODE SIZE TIME" (the pair list's state the user chose not to read again).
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
    QMap<QString, Made> made;
    std::optional<Made> declined;
};

DataFolder::DataFolder(const QString& dir) : m_dir(uUtil::WithTrailingChar(dir, QLatin1Char('/'))) {}

QString DataFolder::fileNameOf(Format format)
{
    return format == Format::PairList ? RawMatrixFileName : FormatedMatrixFileName;
}

bool DataFolder::hasData() const
{
    platform::FileEntries& fe = platform::fileEntries();
    return fe.status(m_dir + RawMatrixFileName).kind == platform::EntryStatus::File ||
           fe.status(m_dir + FormatedMatrixFileName).kind == platform::EntryStatus::File;
}

std::optional<DataFolder::Format> DataFolder::formatOf(const QByteArray& bytes, bool whole)
{
    // The lines as the readers find them; a line cut by the end of what was read is not judged.
    const QList<QByteArrayView> lines = store_internal::linesOf(bytes, whole);
    using store_internal::fieldCount;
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
    platform::FileEntries& fe = platform::fileEntries();
    const platform::EntryStatus s = fe.status(path);
    switch (s.kind) {
    case platform::EntryStatus::Missing:
        if (s.error == ENOENT || s.error == ENOTDIR)
            return {std::nullopt, QStringLiteral("Файл %1 не найден.").arg(quoted(path))};
        return {std::nullopt, QStringLiteral("Файл %1 недоступен: %2.").arg(quoted(path), reason(s.error))};
    case platform::EntryStatus::Folder:
        return {std::nullopt, QStringLiteral("%1 — это папка, а не файл данных.").arg(quoted(path))};
    case platform::EntryStatus::File:
        break;
    default:
        return {std::nullopt, QStringLiteral("%1 — не обычный файл (именованный канал, устройство или "
                                             "сокет): такой файл нельзя прочитать как данные.")
                                  .arg(quoted(path))};
    }
    if (s.size == 0) return {std::nullopt, QStringLiteral("Файл %1 пуст.").arg(quoted(path))};
    QByteArray start;
    if (const int err = fe.readStart(path, kRecogniseBytes, start); err != 0) {
        if (err == EACCES || err == EPERM)
            return {std::nullopt, QStringLiteral("Нет прав на чтение файла %1.").arg(quoted(path))};
        if (err == EINVAL || err == EISDIR)
            return {std::nullopt,
                    QStringLiteral("%1 — не обычный файл: такой файл нельзя прочитать как данные.")
                        .arg(quoted(path))};
        return {std::nullopt,
                QStringLiteral("Не удалось прочитать файл %1: %2.").arg(quoted(path), reason(err))};
    }
    const std::optional<Format> format = formatOf(start, start.size() < kRecogniseBytes);
    if (!format)
        return {std::nullopt,
                QStringLiteral("Файл %1 не похож на данные: это ни список пар (в каждой строке не меньше "
                               "8 полей через «;»), ни преобразованный файл (строки «ID;наименование», "
                               "пустая строка, затем матрица расстояний).")
                    .arg(quoted(path))};
    return {format, QString()};
}

bool DataFolder::holds(const QString& path) const
{
    platform::FileEntries& fe = platform::fileEntries();
    const platform::EntryStatus chosen = fe.status(path);
    if (chosen.kind != platform::EntryStatus::File) return false;
    for (const QString& name : {RawMatrixFileName, FormatedMatrixFileName}) {
        const platform::EntryStatus here = fe.status(m_dir + name);
        if (here.kind == platform::EntryStatus::File && here.identity == chosen.identity) return true;
    }
    return false;
}

QString DataFolder::Placed::note() const
{
    QStringList parts;
    if (copied)
        parts << QStringLiteral("Ссылку на файл в папке данных создать не удалось, поэтому файл скопирован "
                                "туда; его дальнейшие изменения станут видны, когда его откроют снова.");
    if (!keptAside.isEmpty()) {
        QStringList names;
        for (const QString& name : keptAside)
            names << QStringLiteral("«%1»").arg(name);
        parts << QStringLiteral("Прежние файлы данных сохранены в папке данных под новыми именами: %1.")
                     .arg(names.join(QStringLiteral(", ")));
    }
    return parts.join(QLatin1Char(' '));
}

DataFolder::Placed DataFolder::place(const QString& chosen)
{
    Placed placed;
    const Recognised recognised = recognise(chosen);
    if (!recognised.format) {
        placed.problem = recognised.problem;
        return placed;
    }
    placed.format = recognised.format;
    const QString name = fileNameOf(*recognised.format);
    const QString otherName = name == RawMatrixFileName ? FormatedMatrixFileName : RawMatrixFileName;
    platform::FileEntries& fe = platform::fileEntries();
    if (holds(chosen) && fe.status(chosen).identity == fe.status(m_dir + name).identity) {
        placed.ok = true; // already the folder's data
        return placed;
    }
    // The chosen file itself in the folder under the other name: moving it aside would leave the
    // new link pointing nowhere.
    const platform::EntryStatus otherEntry = fe.status(m_dir + otherName, false);
    if (otherEntry.kind == platform::EntryStatus::File && otherEntry.identity == fe.status(chosen).identity) {
        placed.problem =
            QStringLiteral("Файл %1 уже лежит в папке данных, но по содержимому его имя должно быть "
                           "«%2». Переименуйте его.")
                .arg(quoted(chosen), name);
        return placed;
    }

    if (const int err = fe.makeFolders(m_dir); err != 0) {
        placed.problem = folderProblem(m_dir, err);
        return placed;
    }
    const QString newEntry = m_dir + kNewEntryName;
    fe.removeEntry(newEntry); // left by a start that was killed here
    const QString target = QFileInfo(chosen).absoluteFilePath();
    if (fe.makeLink(target, newEntry) != 0) {
        if (const int err = fe.copyFile(target, newEntry); err != 0) {
            placed.problem = folderProblem(m_dir, err);
            return placed;
        }
        placed.copied = true;
    }

    // The user's entries are moved aside first, so that a failure can put every one back before
    // anything of Kolvane's is gone.
    Record record = readRecord();
    QList<std::pair<QString, QString>> moved; // (aside, data name)
    QStringList ownEntries;
    for (const QString& dataName : {RawMatrixFileName, FormatedMatrixFileName}) {
        const platform::EntryStatus entry = fe.status(m_dir + dataName, false);
        if (entry.kind == platform::EntryStatus::Missing) continue;
        if (isKolvanes(record, dataName)) {
            ownEntries << dataName;
            continue;
        }
        const QString aside = asideName(dataName);
        if (const int err = fe.moveEntry(m_dir + dataName, m_dir + aside); err != 0) {
            for (const auto& [back, original] : moved)
                fe.moveEntry(m_dir + back, m_dir + original);
            fe.removeEntry(newEntry);
            placed.problem = folderProblem(m_dir, err);
            return placed;
        }
        moved << std::pair{aside, dataName};
        placed.keptAside << aside;
    }
    for (const QString& dataName : ownEntries)
        fe.removeEntry(m_dir + dataName);
    if (const int err = fe.moveEntry(newEntry, m_dir + name); err != 0) {
        for (const auto& [back, original] : moved)
            fe.moveEntry(m_dir + back, m_dir + original);
        fe.removeEntry(newEntry);
        placed.problem = folderProblem(m_dir, err);
        placed.keptAside.clear();
        return placed;
    }

    record.links.clear();
    record.made.clear();
    record.declined.reset();
    if (placed.copied)
        record.made[name] = Record::Made::of(fe.status(m_dir + name, false));
    else
        record.links[name] = target;
    writeRecord(record);
    placed.ok = true;
    return placed;
}

std::optional<DataFolder::Stale> DataFolder::staleness() const
{
    platform::FileEntries& fe = platform::fileEntries();
    const platform::EntryStatus pairList = fe.status(m_dir + RawMatrixFileName);
    const platform::EntryStatus converted = fe.status(m_dir + FormatedMatrixFileName);
    if (pairList.kind != platform::EntryStatus::File || converted.kind != platform::EntryStatus::File ||
        pairList.modifiedNs <= converted.modifiedNs)
        return std::nullopt;
    if (readRecord().declined == Record::Made::of(pairList)) return std::nullopt;
    return Stale{m_dir + RawMatrixFileName, m_dir + FormatedMatrixFileName};
}

bool DataFolder::declineReread()
{
    const platform::EntryStatus pairList = platform::fileEntries().status(m_dir + RawMatrixFileName);
    if (pairList.kind != platform::EntryStatus::File) return false;
    Record record = readRecord();
    record.declined = Record::Made::of(pairList);
    return writeRecord(record);
}

QString DataFolder::keepUsersConverted()
{
    platform::FileEntries& fe = platform::fileEntries();
    if (fe.status(m_dir + FormatedMatrixFileName, false).kind == platform::EntryStatus::Missing)
        return QString();
    if (isKolvanes(readRecord(), FormatedMatrixFileName)) return QString();
    const QString aside = asideName(FormatedMatrixFileName);
    if (const int err = fe.moveEntry(m_dir + FormatedMatrixFileName, m_dir + aside); err != 0)
        platform::throwOsError(err);
    return aside;
}

void DataFolder::noteConverted(bool always)
{
    Record record = readRecord();
    if (!record.exists && !always) return;
    const platform::EntryStatus s = platform::fileEntries().status(m_dir + FormatedMatrixFileName, false);
    if (s.kind != platform::EntryStatus::File) return;
    record.links.remove(FormatedMatrixFileName);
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
        if (platform::fileEntries().status(sample).kind == platform::EntryStatus::File) return sample;
    }
    return QString();
}

DataFolder::Record DataFolder::readRecord() const
{
    Record record;
    // Read without blocking, like any file whose place someone else may have taken.
    QByteArray bytes;
    if (platform::fileEntries().readStart(m_dir + RecordFileName, 1 << 16, bytes) != 0) return record;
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
    platform::FileEntries& fe = platform::fileEntries();
    const platform::EntryStatus entry = fe.status(m_dir + name, false);
    if (entry.kind == platform::EntryStatus::Link)
        return record.links.contains(name) && record.links[name] == fe.linkTarget(m_dir + name);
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
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    for (int n = 1;; ++n) {
        const QString aside = n == 1 ? QStringLiteral("%1 (сохранён %2).csv").arg(base, day)
                                     : QStringLiteral("%1 (сохранён %2, %3).csv").arg(base, day).arg(n);
        if (platform::fileEntries().status(m_dir + aside, false).kind == platform::EntryStatus::Missing)
            return aside;
    }
}
