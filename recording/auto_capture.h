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
#include "clip_storage.h"
#include "ports.h"

// Longest capture file path of an automatic recording, in characters.
inline constexpr size_t kMaxAutoCapturePath = 259;
// The longest PreCaptureTime, in seconds.
inline constexpr int32_t kMaxPreCaptureSeconds = 10;

// Shown once per folder text whose joined path is too long to record under.
inline constexpr const char* kAutoCapturePathTooLongText =
    "自動録画の保存先のパスが長すぎるため、録画できません。\n保存先フォルダ(AutoCaptDir)を短くしてください。";

// Shown once each time the free space of the folder falls below MinFreeMB.
inline constexpr const char* kAutoCaptureLowSpaceText =
    "自動録画の保存先の空き容量が少なくなったため、自動録画を止めています。\n空き容量が戻ると自動録画を再開します。";
// Drawn into the picture while automatic recording waits for free space.
inline constexpr const char* kAutoCaptureLowSpacePictureText = "Disk space low: recording paused";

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
//
// Beyond that: the clip's extension follows the recording codec (".mkv" for H.264); with less
// than m_nMinFreeMB free on the folder's file system no clip starts (kAutoCaptureLowSpaceText
// once each time it falls low, LowSpace() while it lasts); with m_nMaxStorageMB set the oldest
// automatic clips of the folder are deleted first so that the new one fits (no other file is
// ever touched); with m_nPreCaptureTime the clip opens that many seconds before the trigger;
// with m_bExtendWhileMoving the trigger may extend it up to m_nMaxClipTime.
class AutoCapture : public AutoCaptureStarter {
public:
    AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                QWidget* messageOwner = nullptr, FreeSpaceProbe probe = FreeBytesOnDisk);

    void StartAutoCapture() override;
    void ExtendAutoCapture(uint32_t remainingMs) override;
    // Gives the capture window the pre-capture ring the settings ask for (none while automatic
    // recording is off). User-interface thread; after connecting and after the settings change.
    void ApplySettings();

    // The final path of the last clip started (empty before the first); user-interface thread.
    const std::wstring& LastPath() const { return m_lastPath; }
    // Whether automatic recording waits for free space; any thread.
    bool LowSpace() const { return m_lowSpace.load(); }
    // The path of the clip the last call started; empty when it started none (the path too
    // long, no capture window, or a clip still running). Written on the user-interface thread;
    // the worker reads it once StartAutoCapture has returned.
    const std::wstring& StartedPath() const { return m_startedPath; }

private:
    void Serve();
    // False when the free-space floor holds the clip back.
    bool MakeRoom(const std::wstring& folder);
    void ShowLater(const char* text);

    AppRecord& m_app;
    const CapHandle& m_window;                 // the view's m_hWndCap, read on the user-interface thread
    std::atomic<int32_t>& m_bAutoRecording;
    QPointer<QWidget> m_messageOwner;
    std::wstring m_lastPath;
    std::wstring m_startedPath;
    std::wstring m_refusedFolder;              // the too-long folder text already reported
    FreeSpaceFloor m_floor;
    std::atomic<bool> m_lowSpace{false};
};

// Repairs the unfinished clips a crash left in the automatic-recording folder (and in the
// current folder, where manual recordings go by default) before monitoring starts.
void RepairUnfinishedRecordings(const AppRecord& app);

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
