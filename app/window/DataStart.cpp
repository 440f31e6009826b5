/*
 * Decides, around a load, which data the program works with, and asks the user where a choice is
 * needed. prepare takes in a file to open, offers the first-start dialog when the user's own
 * folder has no data, and otherwise checks whether the converted file is stale; afterLoad reports
 * a file that was set aside. Every question and message goes through prompts(), which answers with
 * dialogs unless a ScopedPrompts has installed something else.
 */
#include "DataStart.h"

#include "Application.h"
#include "DataService.h"
#include "DataTexts.h"
#include "FirstStartDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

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
    // Closing the box with Escape or its close button does not yield yesButton, so it counts as a
    // refusal.
    return box.clickedButton() == yesButton;
}

class DialogPrompts : public DataPrompts
{
public:
    void firstStart(const QString& dataDir, const QString& sample, const Choose& choose) override
    {
        // The dialog places data through choose while it is open; nothing is returned, so the
        // caller has to look at the folder afterwards.
        FirstStartDialog dialog(dataDir, sample, choose, Application::mainWindow());
        dialog.exec();
    }
    bool askReplace(const QString& file, const QString& dataDir) override
    {
        // Passing both values to one arg call matters: a folder name that itself contains %2 is
        // then not taken for a placeholder.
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

// The pointer does not own its target; whoever installs prompts must keep them alive until the
// scope ends.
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

// The previous pointer, null for the dialogs, is put back by the destructor, so nested scopes must
// end in reverse order.
ScopedPrompts::ScopedPrompts(DataPrompts& prompts) : m_before(std::exchange(installedPrompts(), &prompts)) {}

ScopedPrompts::~ScopedPrompts()
{
    installedPrompts() = m_before;
}

bool prepare(DataService& data, const QString& file, bool usersOwnFolder)
{
    DataFolder folder = data.folder();
    // This comes before the hasData check so that a file placed just now already counts as data.
    // With no file given, or one refused, opened stays false and the existing data is used.
    const bool opened = !file.isEmpty() && openFile(data, file);
    if (!folder.hasData()) {
        // Elsewhere a start without data stays as it always was: the load tells what is missing.
        if (!usersOwnFolder) return true;
        // The lambda holds folder by reference, which is sound as long as choose is called only
        // while the modal dialog runs.
        prompts().firstStart(folder.dir(), DataFolder::installedSample(),
                             [&folder](const QString& path) { return folder.place(path); });
        // The one way to get false from here: the user's own folder is still without data once the
        // dialog has closed.
        return folder.hasData();
    }
    // Staleness is asked about only when the data already there stays in use; after a successful
    // open the user has just made a choice. Declining is recorded through declineReread.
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

bool openFile(DataService& data, const QString& file, const std::function<void()>& letGo)
{
    DataFolder folder = data.folder();
    // A file the folder already holds needs no placing, and succeeds without a question.
    if (folder.holds(file)) return true;
    // A file that cannot be data is told before anything is asked.
    const DataFolder::Recognised recognised = DataFolder::recognise(file);
    if (!recognised.format) {
        prompts().tell(DataTexts::problemText(recognised.problem), true);
        return false;
    }
    const bool replacing = folder.hasData();
    // Up to this point nothing has been changed, so a refusal leaves both the folder and the
    // loaded data as they were.
    if (replacing && !prompts().askReplace(file, folder.dir())) return false;
    // Windows lets nobody remove or rename a file while it is loaded, Kolvane included: what was
    // loaded goes before its files are replaced, and the data is loaded anew whatever happens next.
    const bool letGoFirst = letGo && replacing;
    if (letGoFirst) letGo();
    const DataFolder::Placed placed = folder.place(file);
    if (!placed.ok) {
        prompts().tell(DataTexts::problemText(placed.problem), true);
        // True despite the failure when letGo has run: the loaded data is gone, so the caller must
        // load again. If nothing was let go, false tells it that nothing has changed.
        return letGoFirst;
    }
    if (const QString note = DataTexts::placedNote(placed); !note.isEmpty()) prompts().tell(note, false);
    return true;
}

} // namespace DataStart
