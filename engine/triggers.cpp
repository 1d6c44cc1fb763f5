// The alarm and the automatic-recording trigger, run after each pass with detection on.
#include <algorithm>

#include "detection_pass.h"

void RunTriggers(const DetectionRecord& app, PassState& state, int32_t rate, TriggerPorts& ports)
{
    if (state.nPrevRate == 0 && rate > 2 && app.m_bBeep.load(std::memory_order_relaxed) == 1)
        ports.alarm.StartAlarm();
    state.nPrevRate = rate;

    if (app.m_bAutoCapt.load(std::memory_order_relaxed) != 1)
        return;
    bool fire = false;
    switch (app.m_nAutoCaptMethod.load(std::memory_order_relaxed)) {
    case 0:
        fire = state.nLabelEnd - FIRST_LABEL >= app.m_nThresholdObjectNumber.load(std::memory_order_relaxed);
        break;
    case 1:
        fire = rate >= app.m_nThresholdRate.load(std::memory_order_relaxed);
        break;
    default:
        break;   // no other trigger exists
    }
    if (fire && TickDiff(ports.clock.GetTickCount(), state.dwHoldUntil) > 1000) {
        ports.autoCapture.StartAutoCapture();
        // Bounded so that a hand-edited recording length cannot wrap the signed tick comparison.
        const int64_t hold = (int64_t{app.m_nCaptureTime.load(std::memory_order_relaxed)} + 3) * 1000;
        const int64_t bounded = std::clamp<int64_t>(hold, -(int64_t{1} << 30), int64_t{1} << 30);
        state.dwHoldUntil = ports.clock.GetTickCount() + static_cast<uint32_t>(bounded);
    }
}

PassOutcome RunDetectionPassIfDue(CObjectAnalyzer& analyzer, FrameRing& ring, int width, int height,
                                  PassState& state, SyncLock* frameLock, TriggerPorts& ports)
{
    DetectionRecord& app = *analyzer.m_pApp;
    if (!IsPassDue(state, ports.clock.GetTickCount(), app.m_nRefreshTime.load(std::memory_order_relaxed)))
        return PassOutcome::NotDue;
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

    if (app.m_bMotion.load(std::memory_order_relaxed) != 1) {
        RunPixelStage(app, ring, state, width, height);
        release();
        return PassOutcome::Ran;
    }
    RunPixelAndCellStages(app, ring, state, width, height);
    state.nLabelEnd = analyzer.LabelCells();
    RunBoxStage(app, state, width, height);
    if (app.m_bTrace.load(std::memory_order_relaxed) == 1)
        analyzer.TrackObjects(app.m_imgFrame, app.m_imgBackground, 5, 5, state.nLabelEnd - FIRST_LABEL);
    release();

    const int32_t rate = MovingRate(app.m_nLatticeSize.load(std::memory_order_relaxed), state.nMovingCells,
                                    app.m_imgDiff.Width(), app.m_imgDiff.Height());
    RunTriggers(app, state, rate, ports);
    return PassOutcome::Ran;
}
