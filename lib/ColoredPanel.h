#pragma once
// ColoredPanel: panel helpers of the maker's library. GUI thread only.

class QMenu;
class QWidget;

namespace ColoredPanel {

// Opens menu with its top left corner at the lower left corner of control. Without a menu, a push
// button's own menu is used; with none at all nothing happens.
void PopupUnderControl(QMenu* menu, QWidget* control);

void start();
void finish();

} // namespace ColoredPanel
