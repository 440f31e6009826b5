#include "platform/WindowSizeHints.h"

// Windows keeps a window's minimum size exactly as Qt sets it, in device pixels: there is no window
// manager to tell, so each of these answers that it did nothing.

namespace platform {

// Windows draws the frame itself and Qt's frame geometry has it.
bool deviceFrameExtents(const QWidget*, QMargins&)
{
    return false;
}

// Qt's own minimum size is exact on Windows.
bool setDeviceMinimumClientSize(const QWidget*, QSize)
{
    return false;
}

// Qt's own resize is exact on Windows.
bool resizeDeviceClient(const QWidget*, QSize)
{
    return false;
}

// Qt's own client size is exact on Windows.
bool deviceClientSize(const QWidget*, QSize&)
{
    return false;
}

// No window manager reads hints on Windows, so nothing is held.
WindowManagerHold::WindowManagerHold(bool) {}

WindowManagerHold::~WindowManagerHold() = default;

} // namespace platform
