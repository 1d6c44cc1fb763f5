// Desktop notifications of events through the freedesktop notification service on the session
// bus. Every call is asynchronous; without a session bus or a service nothing happens at all.
#pragma once

#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // "動きを検出しました" with the start time.
    void EventStarted(const QString& startTime);
    // The same notification replaced by one with the event's picture (a file path; empty:
    // none) and its figures.
    void EventEnded(const QString& startTime, const QString& body, const QString& picturePath);

private:
    void Notify(const QString& body, const QString& picturePath, uint replaces);

    uint m_lastId = 0;   // the service's id of the last start, replaced by its end
};

inline constexpr const char* kNotifyStartText = "動きを検出しました";
inline constexpr const char* kNotifyEndText = "動きの記録が終わりました";
