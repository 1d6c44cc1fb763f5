// Desktop notifications of events through the freedesktop notification service on the session
// bus. Every call is asynchronous; without a session bus or a service nothing happens at all.
//
// Each event's end replaces its own start's notification, and only on the very service that
// showed it: the end is sent to that service's unique bus name, so after the service ended and
// another one (or the same program again) took its place, no id of the old one is used; the end
// is then a notification of its own. An end that comes before the service has answered the
// start waits for that answer.
#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>

class DesktopNotifier : public QObject {
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // "動きを検出しました" with the event's start time as the event list shows it; startMs (ms
    // since the epoch) names the event.
    void EventStarted(int64_t startMs);
    // The event's start notification replaced by "動きの記録が終わりました" with body (the
    // event's time and figures) and its picture (a file path; empty: none).
    void EventEnded(int64_t startMs, const QString& body, const QString& picturePath);
    // The event is taken back (its clip could not be kept): its start's notification is closed on
    // the service that showed it, once that service has answered. Nothing when none was shown.
    void EventWithdrawn(int64_t startMs);
    // A notification of its own, replacing none: body (the first line says what happened) and
    // a picture (a file path; empty: none). For what is not a motion event: a camera lost or
    // back, a camera covered or turned.
    void Tell(const QString& body, const QString& picturePath = {});
    // Waits up to timeoutMs, without the event loop, for the answers still due, so that an end
    // or a withdrawal that waits for its start's answer is sent (the program is ending).
    void Flush(int timeoutMs);

private:
    struct End {
        QString body;
        QString picturePath;
    };
    struct Shown {
        bool answered = false;   // the service has answered the start (or failed to)
        uint id = 0;             // the start's id on server; 0: not shown
        QString server;          // the unique bus name of the service that showed it
        bool endWaiting = false; // the end came before the answer
        bool withdrawWaiting = false;   // so did the withdrawal
        End end;
    };
    // Sends a notification to service (a bus name); done gets the id and the answering service's
    // unique name, or 0 and empty when the call failed.
    template <class Done>
    void Notify(const QString& service, const QString& body, const QString& picturePath, uint replaces, Done done);
    void SendEnd(const Shown& shown, const End& end);
    void Close(const Shown& shown);
    // Watches call; done gets the reply when it comes.
    template <class Done>
    void Watch(const QDBusPendingCall& call, Done done);

    std::map<int64_t, Shown> m_shown;   // the events whose end has not come yet, by start
};

inline constexpr const char* kNotifyStartText = "動きを検出しました";
inline constexpr const char* kNotifyEndText = "動きの記録が終わりました";

// The file URI of a local path as a notification hint carries it: percent-encoded (blanks,
// '#', '?', '%', non-ASCII).
QString NotificationImageUri(const QString& path);
