/*
 * Each event stores a state and an absolute due time from the caller's clock, so the queries only
 * compare times and no timer runs here.
 */
#include "source_keeper.h"

#include <algorithm>

void SourceKeeper::Connected(int64_t nowMs)
{
    m_state = State::Live;
    m_everConnected = true;
    m_lastFrameMs = nowMs;
    m_waitMs = kFirstRetryMs;
}

bool SourceKeeper::TimedOut(int64_t nowMs, int32_t timeoutSeconds) const
{
    const int64_t limit = int64_t{1000} * std::max<int32_t>(timeoutSeconds, 1);
    return m_state == State::Live && nowMs - m_lastFrameMs >= limit;
}

void SourceKeeper::Lost(int64_t nowMs)
{
    // A repeated report must neither postpone the pending attempt nor reset the grown wait.
    if (m_state == State::Lost)
        return;
    m_state = State::Lost;
    m_waitMs = kFirstRetryMs;
    m_nextAttemptMs = nowMs + m_waitMs;
}

void SourceKeeper::AttemptFailed(int64_t nowMs)
{
    m_state = State::Lost;
    // From 16000 the doubled 32000 is cut to 30000.
    m_waitMs = std::min(m_waitMs * 2, kLongestRetryMs);
    m_nextAttemptMs = nowMs + m_waitMs;
}

int SourceKeeper::SecondsToNextAttempt(int64_t nowMs) const
{
    const int64_t left = m_nextAttemptMs - nowMs;
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}
