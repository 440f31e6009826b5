#pragma once
// The dialog of a first start without data: the installed sample, a file of the user's choice (also
// dropped onto the dialog), or the empty window. A choice that cannot be data says why in the dialog,
// which stays open for another; a placed choice that needs a word (a copy instead of a link, files
// moved aside) says it before the dialog closes. GUI thread only.

#include "DataFolder.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

class FirstStartDialog : public QDialog
{
public:
    // Places a chosen file as the folder's data and says what happened (DataFolder::place).
    using Choose = std::function<DataFolder::Placed(const QString& path)>;

    FirstStartDialog(const QString& dataDir, const QString& sample, Choose choose, QWidget* parent = nullptr);

    // How a file is picked: the file dialog, unless a test put another in. Empty when cancelled.
    std::function<QString()> pickFile;
    // True once a choice was placed.
    bool placed() const { return m_placed; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void tryPlace(const QString& path);

    Choose m_choose;
    bool m_placed = false;
    QLabel* m_message = nullptr;
    QPushButton* m_sample = nullptr;
    QPushButton* m_pick = nullptr;
    QPushButton* m_leave = nullptr;
    QPushButton* m_continue = nullptr;
};
