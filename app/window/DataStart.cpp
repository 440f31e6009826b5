#include "DataStart.h"

#include "Application.h"
#include "DataService.h"
#include "FirstStartDialog.h"
#include "platform/OsError.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

namespace {

// Asks with two buttons named for what they do; the safe one is the default.
bool askWithButtons(const QString& text, const QString& informative, const QString& yes, const QString& no)
{
    QMessageBox box(QMessageBox::Question, Application::title(), text, QMessageBox::NoButton,
                    Application::mainWindow());
    box.setInformativeText(informative);
    QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(noButton);
    box.exec();
    return box.clickedButton() == yesButton;
}

class DialogPrompts : public DataPrompts
{
public:
    void firstStart(const QString& dataDir, const QString& sample, const Choose& choose) override
    {
        FirstStartDialog dialog(dataDir, sample, choose, Application::mainWindow());
        dialog.exec();
    }
    bool askReplace(const QString& file, const QString& dataDir) override
    {
        return askWithButtons(
            QStringLiteral("В папке данных «%1» уже есть данные. Заменить их файлом «%2»?")
                .arg(QDir::toNativeSeparators(dataDir), QFileInfo(file).fileName()),
            QStringLiteral("Ссылки и преобразованный файл, которые сделала программа, будут удалены. "
                           "Ваши собственные файлы останутся в папке данных под новыми именами."),
            QStringLiteral("Заменить"), QStringLiteral("Оставить прежние"));
    }
    bool askReread(const QString& pairList, const QString& converted) override
    {
        return askWithButtons(
            QStringLiteral("Список пар «%1» изменён после того, как был записан преобразованный файл «%2», "
                           "а расстояния читаются из преобразованного файла.")
                .arg(QFileInfo(pairList).fileName(), QFileInfo(converted).fileName()),
            QStringLiteral("Прочитать список пар заново? Если нет, вопрос не повторится, пока список "
                           "пар не изменится снова."),
            QStringLiteral("Прочитать заново"), QStringLiteral("Оставить как есть"));
    }
    void tell(const QString& message, bool problem) override
    {
        QMessageBox box(problem ? QMessageBox::Warning : QMessageBox::Information, Application::title(),
                        message, QMessageBox::Ok, Application::mainWindow());
        box.exec();
    }
};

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
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

DataPrompts*& installedPrompts()
{
    static DataPrompts* installed = nullptr;
    return installed;
}

} // namespace

namespace DataStart {

DataPrompts& prompts()
{
    static DialogPrompts dialogs;
    return installedPrompts() ? *installedPrompts() : dialogs;
}

void setPrompts(DataPrompts* prompts)
{
    installedPrompts() = prompts;
}

bool prepare(DataService& data, const QString& file, bool usersOwnFolder)
{
    DataFolder folder = data.folder();
    const bool opened = !file.isEmpty() && openFile(data, file);
    if (!folder.hasData()) {
        // Elsewhere a start without data stays as it always was: the load tells what is missing.
        if (!usersOwnFolder) return true;
        prompts().firstStart(folder.dir(), DataFolder::installedSample(),
                             [&folder](const QString& path) { return folder.place(path); });
        return folder.hasData();
    }
    if (!opened) {
        if (const std::optional<DataFolder::Stale> stale = folder.staleness()) {
            if (prompts().askReread(stale->pairList, stale->converted))
                data.rereadPairList();
            else
                folder.declineReread();
        }
    }
    return true;
}

void afterLoad(const DataService& data)
{
    if (data.keptAside().isEmpty()) return;
    prompts().tell(
        QStringLiteral("Ваш файл FormatedVardel.csv сохранён в папке данных как «%1»; преобразованный "
                       "файл записан заново из списка пар.")
            .arg(data.keptAside()),
        false);
}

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
        return QStringLiteral("Не удалось записать в папку данных «%1»: %2. В папке ничего не изменено.")
            .arg(QDir::toNativeSeparators(problem.path), reason(problem.error));
    }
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
    return parts.join(QLatin1Char(' '));
}

bool openFile(DataService& data, const QString& file)
{
    DataFolder folder = data.folder();
    if (folder.holds(file)) return true;
    // A file that cannot be data is told before anything is asked.
    const DataFolder::Recognised recognised = DataFolder::recognise(file);
    if (!recognised.format) {
        prompts().tell(problemText(recognised.problem), true);
        return false;
    }
    if (folder.hasData() && !prompts().askReplace(file, folder.dir())) return false;
    const DataFolder::Placed placed = folder.place(file);
    if (!placed.ok) {
        prompts().tell(problemText(placed.problem), true);
        return false;
    }
    if (const QString note = placedNote(placed); !note.isEmpty()) prompts().tell(note, false);
    return true;
}

} // namespace DataStart
