/*
 * Shows a progress bar and gives the load a callback that moves it, runs pending events and
 * returns false after Cancel. The callback holds a plain pointer to the dialog, so it must not be
 * called once the LoadProgressWindow is gone.
 */
#include "LoadProgressWindow.h"

#include "Application.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressDialog>

namespace {

constexpr int kSteps = 1000;

} // namespace

LoadProgressWindow::LoadProgressWindow(const QString& fileName)
    : m_dialog(
          std::make_unique<QProgressDialog>(QStringLiteral("Загрузка %1").arg(QFileInfo(fileName).fileName()),
                                            QStringLiteral("Отмена"), 0, kSteps))
{
    m_dialog->setObjectName(QStringLiteral("LoadProgress"));
    m_dialog->setWindowTitle(Application::title());
    // Without this QProgressDialog would wait before showing itself.
    m_dialog->setMinimumDuration(0);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumWidth(360);
    m_dialog->setValue(0);
    m_dialog->show();
    QCoreApplication::processEvents();
}

// Defined here because unique_ptr needs the complete QProgressDialog to delete it.
LoadProgressWindow::~LoadProgressWindow() = default;

LoadProgress LoadProgressWindow::progress()
{
    QProgressDialog* dialog = m_dialog.get();
    return [dialog](uint64_t done, uint64_t total) {
        // 500 of 2000 bytes gives 250; done is capped at total, and a total of zero shows a full
        // bar.
        const int value = total ? int(std::min<uint64_t>(done, total) * kSteps / total) : kSteps;
        if (value != dialog->value()) dialog->setValue(value);
        QCoreApplication::processEvents();
        return !dialog->wasCanceled();
    };
}
