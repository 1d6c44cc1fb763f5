// The alarm and the automatic-recording trigger, run after each pass with detection on.
#include <algorithm>
#include <cstring>

#include "detection_pass.h"
#include "false_alarm_guards.h"

void RunTriggers(const DetectionRecord& app, PassState& state, int32_t rate, TriggerPorts& ports)
{
    // A run longer than the passes needed keeps its count there, so it cannot overflow and
    // the alarm of a run sounds once.
    const int32_t needed = NeededMovingPasses(app);
    auto extend = [needed](int32_t run) {
        return static_cast<int32_t>(std::min<int64_t>({int64_t{run} + 1, int64_t{needed} + 1, INT32_MAX}));
    };

    // A light change and the passes that settle after it fire nothing and end every run.
    if (state.bLightChange) {
        state.nPrevRate = rate;
        state.nAlarmRun = 0;
        state.nRecordRun = 0;
        return;
    }

    // The alarm: the rate above 2 on `needed` passes in a row, the first right after a pass
    // with rate 0 (with one pass: the rate rising from 0 to above 2).
    state.nAlarmRun = rate > 2 && (state.nPrevRate == 0 || state.nAlarmRun > 0) ? extend(state.nAlarmRun) : 0;
    if (state.nAlarmRun == needed && app.m_bBeep.load(std::memory_order_relaxed) == 1)
        ports.alarm.StartAlarm();
    state.nPrevRate = rate;

    if (app.m_bAutoCapt.load(std::memory_order_relaxed) != 1)
        return;
    bool condition = false;
    switch (app.m_nAutoCaptMethod.load(std::memory_order_relaxed)) {
    case 0:
        condition = CountedObjects(app, state) >= app.m_nThresholdObjectNumber.load(std::memory_order_relaxed);
        break;
    case 1:
        condition = rate >= app.m_nThresholdRate.load(std::memory_order_relaxed);
        break;
    default:
        break;   // no other trigger exists
    }
    state.nRecordRun = condition ? extend(state.nRecordRun) : 0;
    if (state.nRecordRun < needed)
        return;
    // Bounded so that hand-edited lengths cannot wrap the signed tick comparisons.
    auto ms = [](int32_t seconds, int32_t plus) {
        return static_cast<uint32_t>(std::clamp<int64_t>((int64_t{seconds} + plus) * 1000, -(int64_t{1} << 30), int64_t{1} << 30));
    };
    const int32_t captureTime = app.m_nCaptureTime.load(std::memory_order_relaxed);
    const uint32_t now = ports.clock.GetTickCount();
    if (TickDiff(now, state.dwHoldUntil) > 1000) {
        ports.autoCapture.StartAutoCapture();
        state.dwClipStart = ports.clock.GetTickCount();
        state.dwClipEnd = state.dwClipStart + ms(captureTime, 0);
        state.bClipOpen = true;
        state.dwHoldUntil = state.dwClipStart + ms(captureTime, 3);
        return;
    }
    // While the trigger holds, the clip ends captureTime after the last pass that saw it, up to
    // MaxClipTime after its start; the hold-off runs from that real end.
    if (app.m_bExtendWhileMoving.load(std::memory_order_relaxed) != 1 || !state.bClipOpen ||
        TickDiff(now, state.dwClipEnd) >= 0)
        return;
    const uint32_t wanted = now + ms(captureTime, 0);
    const uint32_t longest = state.dwClipStart + ms(app.m_nMaxClipTime.load(std::memory_order_relaxed), 0);
    const uint32_t end = TickDiff(wanted, longest) > 0 ? longest : wanted;
    if (TickDiff(end, state.dwClipEnd) <= 0)
        return;
    ports.autoCapture.ExtendAutoCapture(end - now);
    state.dwClipEnd = end;
    state.dwHoldUntil = end + 3000;
}

void RestartBackgroundFromFrame(DetectionRecord& app, FrameRing& ring)
{
    const CDibImage& frame = app.m_imgFrame;
    if (!frame.m_pBits)
        return;
    auto copyInto = [&](CDibImage& image) {
        if (image.m_pBits && image.m_nBitsSize == frame.m_nBitsSize)
            std::memcpy(image.m_pBits, frame.m_pBits, frame.m_nBitsSize);
    };
    copyInto(app.m_imgBackground);
    for (int i = 0; i < FrameRing::kSlots; ++i)
        copyInto(ring.Slot(i));
}

PassOutcome RunDetectionPassIfDue(CObjectAnalyzer& analyzer, FrameRing& ring, int width, int height,
                                  PassState& state, SyncLock* frameLock, TriggerPorts& ports, FrameFeed* feed)
{
    DetectionRecord& app = *analyzer.m_pApp;
    if (!IsPassDue(state, ports.clock.GetTickCount(), app.m_nRefreshTime.load(std::memory_order_relaxed)))
        return PassOutcome::NotDue;
    const uint32_t lastDetect = state.dwLastDetect;
    state.dwLastDetect = ports.clock.GetTickCount();
    if (frameLock && !frameLock->Wait(INFINITE))
        return PassOutcome::LockFailed;
    auto release = [&] {
        if (frameLock)
            frameLock->Release();
    };

    // Before a camera delivered its first images there is nothing to compare with.
    if (!BuffersFitFrame(app, ring, width, height)) {
        release();
        return PassOutcome::NoPicture;
    }
    if (feed) {
        // Read under the frame lock: the number is that of the picture m_imgFrame shows.
        const uint64_t frame = feed->stored.load();
        if (frame == state.nPassFrame) {
            release();
            state.dwLastDetect = lastDetect;
            return PassOutcome::NoNewFrame;
        }
        state.nPassFrame = frame;
        uint64_t restart = feed->restartAfter.load();
        if (restart != 0 && frame >= restart) {
            RestartBackgroundFromFrame(app, ring);
            feed->restartAfter.compare_exchange_strong(restart, 0);   // a newer restart stays asked for
        }
    }

    if (app.m_bMotion.load(std::memory_order_relaxed) != 1) {
        RunPixelStage(app, ring, state, width, height);
        release();
        return PassOutcome::Ran;
    }
    RunPixelAndCellStages(app, ring, state, width, height);
    state.nLabelEnd = analyzer.LabelCells();
    RunBoxStage(app, state, width, height);
    RunLightChangeGuard(app, state, width, height);
    if (app.m_bTrace.load(std::memory_order_relaxed) == 1)
        analyzer.TrackObjects(app.m_imgFrame, app.m_imgBackground, 5, 5, state.nLabelEnd - FIRST_LABEL);
    release();

    const int32_t rate = MovingRate(app.m_nLatticeSize.load(std::memory_order_relaxed), state.nMovingCells,
                                    app.m_imgDiff.Width(), app.m_imgDiff.Height());
    RunTriggers(app, state, rate, ports);
    return PassOutcome::Ran;
}
