/*
 * Opens a menu just below a control, taking the menu from the button itself when the caller passes
 * none.
 */
#include "ColoredPanel.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace ColoredPanel {

void PopupUnderControl(QMenu* menu, QWidget* control)
{
    if (!control) return;
    if (!menu) {
        if (auto* push = qobject_cast<QPushButton*>(control))
            menu = push->menu();
        else if (auto* tool = qobject_cast<QToolButton*>(control))
            menu = tool->menu();
    }
    if (!menu) return;
    // popup() returns at once, without waiting for a choice.
    menu->popup(control->mapToGlobal(QPoint(0, control->height())));
}

void start() {}
void finish() {}

} // namespace ColoredPanel
