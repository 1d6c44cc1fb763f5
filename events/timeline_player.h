// The timeline's player: an event's clip played inside the window from a given moment, through
// a GStreamer playbin whose pictures come to an appsink and are painted by this widget, with the
// event's largest box drawn over them. Nothing of it waits on the user-interface thread: the
// clip prerolls, is sought and plays as the pipeline's messages come.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "win_types.h"

typedef struct _GstElement GstElement;

class TimelinePlayer : public QWidget {
public:
    enum class State { Idle, Starting, Playing, Paused, Ended, Failed };

    explicit TimelinePlayer(QWidget* parent = nullptr);
    ~TimelinePlayer() override;

    // Plays the clip at path from offsetMs on, with box (in the clip's picture) drawn over it.
    // False (and the state Failed) when GStreamer or its player cannot be had.
    bool Play(const std::string& path, int64_t offsetMs, std::optional<RECT> box);
    void Stop();
    void TogglePause();

    State CurrentState() const { return m_state; }
    const std::string& Clip() const { return m_clip; }
    // Where the clip plays now; nothing when nothing plays or the pipeline cannot say.
    std::optional<int64_t> PositionMs() const;
    // The last picture shown, and how many have come since Play.
    QImage Picture() const;
    int Pictures() const;
    const QString& Problem() const { return m_problem; }
    std::optional<RECT> Box() const { return m_box; }
    // Told on the user-interface thread whenever the state changes.
    void SetStateChanged(std::function<void()> changed) { m_changed = std::move(changed); }

    QSize sizeHint() const override { return {480, 270}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct PlayerTap;
    void OnMessage(int type, QString text, uint64_t serial);
    void SetState(State state);
    void Release();
    void TakePicture(QImage picture, uint64_t serial);

    GstElement* m_pipeline = nullptr;
    State m_state = State::Idle;
    std::string m_clip;
    int64_t m_offsetMs = 0;
    bool m_sought = false;
    std::optional<RECT> m_box;
    QString m_problem;
    std::function<void()> m_changed;
    uint64_t m_serial = 0;   // of the clip now played: messages of an earlier one are dropped
    mutable std::mutex m_mutex;   // the picture, written on the streaming thread's hand-over
    QImage m_picture;
    int m_pictures = 0;
};

inline constexpr const char* kTimelinePlayerFailed = "クリップを再生できません: %1";
inline constexpr const char* kTimelineNoPlayer = "GStreamer の再生部品（playbin）がないため、再生できません。";
