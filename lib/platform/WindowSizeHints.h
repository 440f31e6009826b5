#pragma once
// A top-level window's sizes in device pixels, exactly: its smallest client size and its client
// size told to the window manager, and the frame the window manager draws around it.
//
// On X11 (linux/WindowSizeHints.cpp), Qt tells the window manager its limits in logical pixels
// scaled to whole device pixels, and at a scale above 1 it asks for resizing in steps of the scale
// rounded (2 device pixels at 1.5 and at 2), so a client area of an odd device height, or a smallest
// outer size that the frame makes odd, cannot be reached: at 1.5 a requested 591 becomes 590. These
// functions rewrite the hints after Qt and resize the window in device pixels. They do nothing, and
// return false, where the platform is not X11 or the window has no native window yet. On Windows
// (windows/WindowSizeHints.cpp) Qt's own sizes are exact already, and they all do nothing there.
// GUI thread only.

#include <QMargins>
#include <QSize>

class QWidget;

namespace platform {

// The window manager's frame around window in device pixels (_NET_FRAME_EXTENTS), or false when the
// window manager has not said (none runs, or the window is not managed yet).
bool deviceFrameExtents(const QWidget* window, QMargins& frame);

// Replaces the smallest client size of window's size hints by minClient (device pixels) and drops
// the resize steps, keeping every other hint Qt set.
bool setDeviceMinimumClientSize(const QWidget* window, QSize minClient);

// Asks for a client area of size device pixels.
bool resizeDeviceClient(const QWidget* window, QSize size);

// The client area's size in device pixels, as the X server has it.
bool deviceClientSize(const QWidget* window, QSize& size);

// While it lives, the X server serves this program alone (a server grab), so the window manager
// reads no size hint that Qt writes until the exact ones have replaced it. Does nothing where the
// platform is not X11 or when active is false. Keep it short: every other program waits.
class WindowManagerHold
{
public:
    explicit WindowManagerHold(bool active = true);
    ~WindowManagerHold();
    WindowManagerHold(const WindowManagerHold&) = delete;
    WindowManagerHold& operator=(const WindowManagerHold&) = delete;

private:
    void* m_connection = nullptr;
};

} // namespace platform
