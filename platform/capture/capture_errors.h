// CaptureErrors: where the errors of a capture window go. An error reaches the error callback
// attached now; with none attached while the format dialog runs, the last one is kept and
// reaches the next callback attached (from the event loop, after SetCallback has returned);
// otherwise it is dropped. While a frame size is being tried, connection errors are not
// reported at all (the window goes back to the size that worked).
#pragma once

#include <cstdint>
#include <string>

#include "cap_handle.h"

class CaptureErrors {
public:
    // window: the owner, handed to the callback and the context of the queued reports.
    explicit CaptureErrors(CaptureWindow& window) : m_window(window) {}

    // Attaches the callback (empty: detaches it); a kept error follows from the event loop.
    void SetCallback(CapErrorCallback callback);
    // User-interface thread: the error to the callback now (text in UTF-8).
    void Report(int32_t number, const std::string& text);
    // Any thread: the error to the callback from the event loop.
    void ReportLater(int32_t number, const std::string& text);

    // While set, errors nobody listens to are kept (the format dialog runs).
    void SetHoldingWhileUnheard(bool on) { m_holdUnheard = on; }
    // While set, errors are dropped (a size being tried).
    void SetQuiet(bool on) { m_quiet = on; }

private:
    void DeliverHeldLater();

    CaptureWindow& m_window;
    CapErrorCallback m_callback;
    bool m_holdUnheard = false;
    bool m_quiet = false;
    bool m_heldPending = false;   // an error kept for the next callback
    int32_t m_heldNumber = 0;
    std::string m_heldText;
};
