// SourceKeeper: whether the camera is there, and when to try it again once it is not. A
// camera that fails while running (network error, end of a live stream, a pulled cable, no
// frame for the source time-out) and a camera named in the profile that is not there at the
// start are one state, lost; the program goes on, and tries again after 1, 2, 4, ... seconds,
// at most every 30 s, for ever. Plain logic on a millisecond clock, so it is tested apart.
#pragma once

#include <cstdint>

class SourceKeeper {
public:
    enum class State {
        None,    // no camera chosen
        Live,    // frames arrive
        Lost,    // gone (or not there yet): waiting for the next attempt
    };
    static constexpr int64_t kFirstRetryMs = 1000;
    static constexpr int64_t kLongestRetryMs = 30000;

    State Current() const { return m_state; }
    bool IsLost() const { return m_state == State::Lost; }
    // Whether the camera ever delivered since the keeper was made (else it is still awaited).
    bool EverConnected() const { return m_everConnected; }

    // A connection that delivers: live, the time-out counted from now.
    void Connected(int64_t nowMs);
    void FrameSeen(int64_t nowMs) { m_lastFrameMs = nowMs; }
    // Live, but no frame for timeoutSeconds (at least 1).
    bool TimedOut(int64_t nowMs, int32_t timeoutSeconds) const;

    // The camera is gone, or is not there at the start: the first attempt follows after
    // kFirstRetryMs. Being lost already changes nothing.
    void Lost(int64_t nowMs);
    // An attempt failed: the next one after twice the last wait, at most kLongestRetryMs.
    void AttemptFailed(int64_t nowMs);
    bool AttemptDue(int64_t nowMs) const { return m_state == State::Lost && nowMs >= m_nextAttemptMs; }
    int64_t NextAttemptMs() const { return m_nextAttemptMs; }
    // Seconds to the next attempt, rounded up (0 when due).
    int SecondsToNextAttempt(int64_t nowMs) const;

private:
    State m_state = State::None;
    bool m_everConnected = false;
    int64_t m_lastFrameMs = 0;
    int64_t m_waitMs = kFirstRetryMs;
    int64_t m_nextAttemptMs = 0;
};
