// A camera lost and back as events of the hub. The view says when the camera it watches is
// lost and when it delivers again; this publishes the loss at once (its line in the log), that
// it is told once it has lasted tellAfterMs (the notification and the command: a camera away
// for a moment is told only in the log), and its return with how long it was away. One loss is
// one event whatever the attempts in between; a camera that was never connected is awaited,
// not lost.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

class EventHub;

class CameraHealth : public QObject {
public:
    // folder: where the log of the camera's events is (that of the automatic clips);
    // tellAfterMs: how long a loss lasts before it is told (read at each loss).
    CameraHealth(EventHub& hub, std::function<std::string()> folder, std::function<int32_t()> tellAfterMs,
                 QObject* parent = nullptr);

    void SetCamera(std::string name) { m_camera = std::move(name); }
    // Whether the copy is disarmed now: a loss that begins while it is disarmed is kept in the
    // log only, and so is its return (nothing notifies or runs while disarmed).
    void SetDisarmed(std::function<bool()> disarmed) { m_disarmed = std::move(disarmed); }
    // The camera is lost (again calls while it is away change nothing).
    void Lost();
    // The camera delivers again (nothing when it was not lost).
    void Back();
    bool Away() const { return m_away; }

private:
    void Tell();
    uint64_t m_event = 0;
    EventHub& m_hub;
    std::function<std::string()> m_folder;
    std::function<int32_t()> m_tellAfterMs;
    std::function<bool()> m_disarmed;
    std::string m_camera;
    std::string m_lostFolder;   // the folder of the loss's line: its return goes beside it
    bool m_away = false;
    bool m_waited = false;      // the loss lasted its wait: told, unless disarmed then
    bool m_lostDisarmed = false;   // the copy was disarmed when the camera was lost
    bool m_told = false;
    int64_t m_lostMs = 0;       // ms since the epoch
    QElapsedTimer m_awayFor;
    QTimer m_tell;
};
