// CoveredWatch: whether the X server says that a window is wholly covered by other windows.
// Qt counts a covered window as exposed; the X server tells each window's visibility
// (VisibilityNotify) to whoever asks for it. On other platforms nothing is ever covered.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <optional>

// From an xcb event: for a VisibilityNotify of window, whether it is now fully covered; else none.
std::optional<bool> CoveredByXcbEvent(const void* event, uint32_t window);

class CoveredWatch final : public QAbstractNativeEventFilter {
public:
    // changed: called on the user-interface thread when the covered state changes.
    explicit CoveredWatch(std::function<void()> changed);
    ~CoveredWatch() override;
    CoveredWatch(const CoveredWatch&) = delete;
    CoveredWatch& operator=(const CoveredWatch&) = delete;

    // Follows the native window of this handle (asks the X server to tell its visibility);
    // null: none. A new window starts uncovered.
    void Follow(QWindow* window);
    bool Covered() const { return m_covered; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_changed;
    uint32_t m_window = 0;
    bool m_covered = false;
    bool m_installed = false;
};
