#pragma once
// The window that shows how a long load goes, before the main window opens: the file's name, a bar
// by bytes done, and Cancel. GUI thread only.

#include "store/LoadProgress.h"

#include <QString>

#include <memory>

class QProgressDialog;

class LoadProgressWindow
{
public:
    // Shows the window at once for fileName.
    explicit LoadProgressWindow(const QString& fileName);
    ~LoadProgressWindow();
    LoadProgressWindow(const LoadProgressWindow&) = delete;
    LoadProgressWindow& operator=(const LoadProgressWindow&) = delete;

    // The progress to hand to the load: it moves the bar, lets the window handle its events, and asks
    // the load to stop once the user has chosen Cancel (or closed the window).
    LoadProgress progress();

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};
