// Automatic recording and the alarm tone, started by the detection worker's triggers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QPointer>
#include <QWidget>

#include "capture_window.h"
#include "app_record.h"
#include "ports.h"

// Longest capture file path of an automatic recording, in characters.
inline constexpr size_t kMaxAutoCapturePath = 259;

// Shown once per folder text whose joined path is too long to record under.
inline constexpr const char* kAutoCapturePathTooLongText =
    "自動録画の保存先のパスが長すぎるため、録画できません。\n保存先フォルダ(AutoCaptDir)を短くしてください。";

// StartAutoCapture for the view. Called on the worker thread, it is served on the
// user-interface thread (the caller waits for it, so that thread must keep serving its events
// while it waits for the worker), and returns once the recording runs:
//   the flag set to 1; the name MakeTimestampName(".avi") joined to m_strAutoCaptDir; the
//   sequence set-up read, its fields set for m_nCaptureTime seconds, preview rate 66, preview
//   and overlay on, the set-up written back, the capture file set and the sequence started,
//   each operation only while the capture window exists and none of their answers looked at.
// A joined path longer than kMaxAutoCapturePath characters is never cut (it would name another
// file, maybe in another folder): nothing is recorded, and kAutoCapturePathTooLongText is shown
// once for that folder text, after the call has returned, in a box owned by messageOwner.
class AutoCapture : public AutoCaptureStarter {
public:
    AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                QWidget* messageOwner = nullptr);

    void StartAutoCapture() override;

    // The path of the last clip started (empty before the first); user-interface thread.
    const std::wstring& LastPath() const { return m_lastPath; }

private:
    void Serve();

    AppRecord& m_app;
    const CapHandle& m_window;                 // the view's m_hWndCap, read on the user-interface thread
    std::atomic<int32_t>& m_bAutoRecording;
    QPointer<QWidget> m_messageOwner;
    std::wstring m_lastPath;
    std::wstring m_refusedFolder;              // the too-long folder text already reported
};

// The alarm thread's procedure: 1000 Hz for 100 ms, 150 ms of silence, 1000 Hz for 100 ms, on
// the audio output (PlayAlarm). The parameter is not used; returns 0.
uint32_t BeepThreadProc(void* param);

// Starts each alarm on a thread of its own, returning at once; alarms close together overlap.
// The threads are not waited for; the state they share is their own (what a play function
// given here captures must outlive them: WaitIdle, or the destructor, waits for them).
class AlarmThreads : public AlarmStarter {
public:
    // play: what one alarm thread runs (default: BeepThreadProc).
    explicit AlarmThreads(std::function<void()> play = {});
    ~AlarmThreads() override;   // waits up to 2 s for alarms still playing

    void StartAlarm() override;
    // Waits up to timeoutMs for every alarm started so far to finish; true when none plays.
    bool WaitIdle(uint32_t timeoutMs);
    int Started() const { return m_started.load(); }

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::function<void()> m_play;
    std::atomic<int> m_started{0};
};
