#include "platform/X11SizeHints.h"

// Windows has no X11 window manager to tell: the window's own minimum size is exact there.

namespace platform {

bool x11FrameExtents(const QWidget*, QMargins&)
{
    return false;
}

bool x11SetMinimumClientSize(const QWidget*, QSize)
{
    return false;
}

bool x11ResizeClient(const QWidget*, QSize)
{
    return false;
}

bool x11ClientSize(const QWidget*, QSize&)
{
    return false;
}

WindowManagerHold::WindowManagerHold(bool) {}

WindowManagerHold::~WindowManagerHold() = default;

} // namespace platform
