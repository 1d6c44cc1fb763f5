/*
 * Passes a capture window's errors to its callback, at once or through the event loop, and can
 * hold one back until a callback is attached.
 */
#include "capture_errors.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "capture_window.h"

void CaptureErrors::SetCallback(CapErrorCallback callback)
{
    m_callback = std::move(callback);
    if (m_callback && m_heldPending)
        DeliverHeldLater();
}

void CaptureErrors::Report(int32_t number, const std::string& text)
{
    if (m_quiet)
        return;
    CapErrorCallback callback = m_callback;   // the callback may detach itself
    if (callback) {
        callback(m_window.Handle(), number, QString::fromStdString(text).toStdWString());
    } else if (m_holdUnheard) {
        // There is one slot, so a later error replaces the one held.
        m_heldPending = true;
        m_heldNumber = number;
        m_heldText = text;
    }
}

void CaptureErrors::ReportLater(int32_t number, const std::string& text)
{
    QPointer<CaptureWindow> window(&m_window);
    QMetaObject::invokeMethod(
        &m_window, [window, number, text] { if (window) window->Errors().Report(number, text); },
        Qt::QueuedConnection);
}

void CaptureErrors::DeliverHeldLater()
{
    // Later, from the event loop: the one attaching the callback may not expect it at once.
    m_heldPending = false;
    // Goes through Report again, so a callback detached before then is not called.
    ReportLater(m_heldNumber, m_heldText);
}
