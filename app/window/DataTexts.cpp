/*
 * Turns a DataFolder problem or placement result into Russian text for the user. problemText picks
 * a sentence by the problem's kind and, for kinds that carry a system error number, adds the
 * reason. placedNote joins its sentences into one note; FirstStartDialog closes at once when that
 * note is empty. No state is kept.
 */
#include "DataTexts.h"

#include "platform/OsError.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

namespace {

// Keeps only the last part of the path, so "/data/a.csv" gives «a.csv»; a path ending in a slash
// gives empty quotes.
QString quoted(const QString& path)
{
    return QStringLiteral("«%1»").arg(QFileInfo(path).fileName());
}

// Why the system refused, in the window's language.
QString reason(int err)
{
    switch (platform::osErrorKind(err)) {
    case platform::OsErrorKind::ReadOnly:
        return QStringLiteral("носитель доступен только для чтения");
    case platform::OsErrorKind::NoRights:
        return QStringLiteral("нет прав");
    case platform::OsErrorKind::DiskFull:
        return QStringLiteral("нет места на диске");
    case platform::OsErrorKind::NotFound:
        return QStringLiteral("путь не найден");
    default:
        // strerror answers in the encoding of the C locale, hence the conversion from local 8-bit
        // text.
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

} // namespace

namespace DataTexts {

QString problemText(const DataFolder::Problem& problem)
{
    using P = DataFolder::Problem;
    const QString file = quoted(problem.path);
    switch (problem.kind) {
    case P::None:
        return QString();
    case P::NotFound:
        return QStringLiteral("Файл %1 не найден.").arg(file);
    case P::Unreachable:
        // Both values go into one arg call: chained calls would take a "%2" inside the file's name
        // for a placeholder.
        return QStringLiteral("Файл %1 недоступен: %2.").arg(file, reason(problem.error));
    case P::IsFolder:
        return QStringLiteral("%1 — это папка, а не файл данных.").arg(file);
    case P::NotRegular:
        return QStringLiteral("%1 — не обычный файл (именованный канал, устройство или сокет): такой файл "
                              "нельзя прочитать как данные.")
            .arg(file);
    case P::Empty:
        return QStringLiteral("Файл %1 пуст.").arg(file);
    case P::NoReadRights:
        return QStringLiteral("Нет прав на чтение файла %1.").arg(file);
    case P::OpenedNotRegular:
        return QStringLiteral("%1 — не обычный файл: такой файл нельзя прочитать как данные.").arg(file);
    case P::ReadFailed:
        return QStringLiteral("Не удалось прочитать файл %1: %2.").arg(file, reason(problem.error));
    case P::NotData:
        return QStringLiteral("Файл %1 не похож на данные: это ни список пар (в каждой строке не меньше 8 "
                              "полей через «;»), ни преобразованный файл (строки «ID;наименование», пустая "
                              "строка, затем матрица расстояний).")
            .arg(file);
    case P::UnderOtherName:
        return QStringLiteral("Файл %1 уже лежит в папке данных, но по содержимому его имя должно быть «%2». "
                              "Переименуйте его.")
            .arg(file, problem.name);
    case P::FolderNotWritable:
        // Here path is the folder itself, so it is shown whole instead of through quoted.
        return QStringLiteral("Не удалось записать в папку данных «%1»: %2. В папке ничего не изменено.")
            .arg(QDir::toNativeSeparators(problem.path), reason(problem.error));
    }
    // Reached only by a kind without a case; with no default label a compiler can warn when a kind
    // is added.
    return QString();
}

QString placedNote(const DataFolder::Placed& placed)
{
    QStringList parts;
    if (placed.copied)
        parts << QStringLiteral("Ссылку на файл в папке данных создать не удалось, поэтому файл скопирован "
                                "туда; его дальнейшие изменения станут видны, когда его откроют снова.");
    if (!placed.keptAside.isEmpty()) {
        QStringList names;
        for (const QString& name : placed.keptAside)
            names << QStringLiteral("«%1»").arg(name);
        parts << QStringLiteral("Прежние файлы данных сохранены в папке данных под новыми именами: %1.")
                     .arg(names.join(QStringLiteral(", ")));
    }
    // A copy that also moved files aside gives two sentences with a space between; an empty list
    // joins to an empty string.
    return parts.join(QLatin1Char(' '));
}

} // namespace DataTexts
