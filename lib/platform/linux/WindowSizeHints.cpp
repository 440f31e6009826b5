/*
 * Talks to the X server over Qt's own xcb connection, in device pixels, to read a window's frame
 * and size and to change its size and minimum. The window functions first go through connectionOf
 * and return false when it finds no connection. Reads wait for the server's reply, while changes
 * are queued and then flushed, so true from a change means it was sent, not that it took effect.
 */
#include "platform/WindowSizeHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// WM_NORMAL_HINTS as the ICCCM lays it out: 18 cardinals.
enum HintField
{
    Flags = 0,
    MinWidth = 5,
    MinHeight = 6,
    WidthInc = 9,
    HeightInc = 10,
    BaseWidth = 15,
    BaseHeight = 16
};
constexpr int kHintFields = 18;
constexpr uint32_t kMinSizeFlag = 16;
constexpr uint32_t kResizeIncFlag = 64;
constexpr uint32_t kBaseSizeFlag = 256;

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeReply
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connectionOf(const QWidget* window, xcb_window_t& id)
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The handle test must come before winId, which would otherwise create the native window as a
    // side effect.
    if (!x11 || !window || !window->windowHandle() || !window->windowHandle()->handle()) return nullptr;
    id = xcb_window_t(window->windowHandle()->winId());
    return x11->connection();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

bool deviceFrameExtents(const QWidget* window, QMargins& frame)
{
    xcb_window_t id = 0;
    xcb_connection_t* c = connectionOf(window, id);
    if (!c) return false;
    static const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // Four 32-bit values make 16 bytes; a missing or shorter property is refused here, before v[3]
    // is read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return false;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // QMargins takes left, top, right, bottom, so the values 1, 2, 30, 4 become QMargins(1, 30, 2,
    // 4).
    frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
    return true;
}

bool setDeviceMinimumClientSize(const QWidget* window, QSize minClient)
{
    xcb_window_t id = 0;
    xcb_connection_t* c = connectionOf(window, id);
    if (!c) return false;
    uint32_t hints[kHintFields] = {};
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kHintFields),
        nullptr));
    if (reply && reply->format == 32) {
        // A property of 60 bytes fills 15 fields and the rest stay zero; a longer one is capped at
        // 18.
        const int n = std::min(kHintFields, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints, xcb_get_property_value(reply.get()), size_t(n) * 4);
    }
    // Other flags and their fields survive the rewrite. For example, 80 (minimum size and
    // increment) becomes 16, so resizing no longer goes in steps.
    hints[Flags] = (hints[Flags] | kMinSizeFlag) & ~(kResizeIncFlag | kBaseSizeFlag);
    hints[MinWidth] = uint32_t(std::max(1, minClient.width()));
    hints[MinHeight] = uint32_t(std::max(1, minClient.height()));
    hints[WidthInc] = hints[HeightInc] = hints[BaseWidth] = hints[BaseHeight] = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kHintFields, hints);
    xcb_flush(c);
    return true;
}

bool resizeDeviceClient(const QWidget* window, QSize size)
{
    xcb_window_t id = 0;
    xcb_connection_t* c = connectionOf(window, id);
    if (!c) return false;
    const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
    // The window manager may intercept this request and change or delay it, so deviceClientSize
    // can still report the old size right afterwards.
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(c);
    return true;
}

bool deviceClientSize(const QWidget* window, QSize& size)
{
    xcb_window_t id = 0;
    xcb_connection_t* c = connectionOf(window, id);
    if (!c) return false;
    const Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!reply) return false;
    size = QSize(reply->width, reply->height);
    return true;
}

WindowManagerHold::WindowManagerHold(bool active)
{
    auto* x11 = active && qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The offscreen platform answers as X11 without a connection.
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    // Until the matching ungrab, the server leaves other clients' requests waiting, the window
    // manager's included.
    xcb_grab_server(c);
    m_connection = c;
}

WindowManagerHold::~WindowManagerHold()
{
    if (!m_connection) return;
    auto* c = static_cast<xcb_connection_t*>(m_connection);
    xcb_ungrab_server(c);
    // Without the flush the ungrab could stay in the output buffer and keep the other clients
    // blocked.
    xcb_flush(c);
}

} // namespace platform
