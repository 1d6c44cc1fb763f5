/*
 * Asks the X server for a window's visibility events and keeps a flag for whether it is fully
 * obscured. Follow picks the window and installs the event filter once; nativeEventFilter then
 * reads the events and calls the callback only when the flag flips.
 */
#include "covered_watch.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

#include <xcb/xcb.h>

std::optional<bool> CoveredByXcbEvent(const void* event, uint32_t window)
{
    xcb_visibility_notify_event_t notify;
    std::memcpy(&notify, event, sizeof notify);   // a generic event is 32 bytes, this one fewer
    // The top bit marks an event sent by a client with SendEvent, so it is masked off before the
    // type is compared.
    if ((notify.response_type & ~0x80) != XCB_VISIBILITY_NOTIFY || notify.window != window)
        return std::nullopt;
    return notify.state == XCB_VISIBILITY_FULLY_OBSCURED;
}

CoveredWatch::CoveredWatch(std::function<void()> changed) : m_changed(std::move(changed)) {}

CoveredWatch::~CoveredWatch()
{
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void CoveredWatch::Follow(QWindow* window)
{
    // Reset without calling m_changed: a caller that needs the new state reads Covered()
    // afterwards.
    m_covered = false;
    m_window = 0;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection())
        return;
    m_window = static_cast<uint32_t>(window->winId());
    // The window's own events as Qt asks for them, and its visibility besides.
    xcb_connection_t* c = x11->connection();
    const auto attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_window), nullptr);
    if (!attributes)
        return;
    // The mask set below replaces this client's whole mask, so without the bits already there Qt
    // would lose its own events for the window.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(c, m_window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    if (!m_installed) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_installed = true;
    }
}

bool CoveredWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_window == 0 || eventType != "xcb_generic_event_t")
        return false;
    if (const std::optional<bool> covered = CoveredByXcbEvent(message, m_window); covered && *covered != m_covered) {
        m_covered = *covered;
        if (m_changed)
            m_changed();
    }
    // False lets Qt handle the event too.
    return false;
}
