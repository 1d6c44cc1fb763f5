// Automatic recording and the alarm tone, started by the detection worker's triggers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "capture_window.h"
#include "app_record.h"
#include "clip_repair.h"
#include "clip_storage.h"
#include "condition_notices.h"
#include "event_storage.h"
#include "ports.h"

// Longest capture file path of an automatic recording, in characters.
inline constexpr size_t kMaxAutoCapturePath = 259;
// The longest PreCaptureTime, in seconds.
inline constexpr int32_t kMaxPreCaptureSeconds = 10;

// Shown when the folder text makes a joined path too long to record under.
inline constexpr const char* kAutoCapturePathTooLongText =
    "自動録画の保存先のパスが長すぎるため、録画できません。\n保存先フォルダ(AutoCaptDir)を短くしてください。";

// Shown once each time the free space of the folder falls below MinFreeMB.
inline constexpr const char* kAutoCaptureLowSpaceText =
    "自動録画の保存先の空き容量が少なくなったため、自動録画を止めています。\n空き容量が戻ると自動録画を再開します。";
// Drawn into the picture while automatic recording waits for free space.
inline constexpr const char* kAutoCaptureLowSpacePictureText = "Disk space low: recording paused";
// Put before the driver's own text when an automatic recording cannot be written.
inline constexpr const char* kAutoCaptureFailedText =
    "自動録画のファイルを書き込めません。保存先フォルダ(AutoCaptDir)を確かめてください。\n"
    "監視と自動録画は続けます。同じ原因の間、このメッセージは再び表示しません。\n\n";

// The conditions of automatic recording (see ConditionNotices) and their lines in the picture:
// clips that cannot be written (or a path too long), and a folder short of free space.
inline constexpr const char* kAutoRecordingCondition = "auto recording";
inline constexpr const char* kAutoRecordingFailedLine = "Recording failed: folder not writable";
inline constexpr const char* kAutoRecordingPathTooLongLine = "Recording failed: folder path too long";
inline constexpr const char* kAutoRecordingLowSpaceCondition = "auto recording free space";

// StartAutoCapture for the view. Called on the worker thread, it is served on the
// user-interface thread (the caller waits for it, so that thread must keep serving its events
// while it waits for the worker), and returns once the recording runs:
//   the flag set to 1; the name MakeTimestampName(".avi") joined to m_strAutoCaptDir, and a
//   relative result resolved against filesFolder (when given), so that clips never follow the
//   process's current folder; the sequence set-up read, its fields set for m_nCaptureTime
//   seconds, preview rate 66, preview and overlay on, the set-up written back, the capture
//   file set and the sequence started, each operation only while the capture window exists.
// A joined path longer than kMaxAutoCapturePath characters is never cut (it would name another
// file, maybe in another folder): nothing is recorded.
// Failures are conditions of notices: a path too long, or a clip that could not be written
// (RecordingFailed, from the driver's error) are kAutoRecordingCondition, told once per cause
// and kept in the picture until a clip is recorded again or the folder text changes; meanwhile
// every trigger tries again.
//
// Beyond that: the clip's extension follows the recording codec (".mkv" for H.264); with less
// than m_nMinFreeMB free on the folder's file system no clip starts (kAutoCaptureLowSpaceText
// once each time it falls low, kAutoCaptureLowSpacePictureText in the picture and LowSpace()
// while it lasts); with m_nMaxStorageMB set the oldest events of the folder are deleted first so
// that the new clip fits, each event's clip, picture and log line together, the pictures
// counting in the limit (no other file is ever touched); with m_nPreCaptureTime the
// clip opens that many seconds before the trigger; with m_bExtendWhileMoving the trigger may
// extend it up to m_nMaxClipTime.
class AutoCapture : public AutoCaptureStarter {
public:
    // notices: where failures are told (none: a ConditionNotices of the recorder's own).
    AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                ConditionNotices* notices = nullptr, FreeSpaceProbe probe = FreeBytesOnDisk,
                std::wstring filesFolder = {});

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
    // Whether a recording error about file concerns the clip of this recorder.
    bool OwnsRecordingFile(const std::wstring& file) const { return !m_lastPath.empty() && file == m_lastPath; }
    // The driver could not write the last clip: message is its error as the view shows it.
    void RecordingFailed(int32_t number, const QString& message);
    // Returns once the storage limit's deletions asked so far are done.
    void WaitForStorage() { m_pruner.Wait(); }

private:
    void Serve();
    // False when the free-space floor holds the clip back.
    bool MakeRoom(const std::wstring& folder);
    ConditionNotices& Notices() { return m_notices ? *m_notices : m_ownNotices; }
    // Looks at the free space every kSpaceWatchMs while automatic recording waits for it.
    void WatchForSpace(const std::string& dir);
    static constexpr int kSpaceWatchMs = 5000;

    AppRecord& m_app;
    const CapHandle& m_window;                 // the view's m_hWndCap, read on the user-interface thread
    std::atomic<int32_t>& m_bAutoRecording;
    ConditionNotices* m_notices;
    ConditionNotices m_ownNotices;
    std::unique_ptr<QTimer> m_spaceWatch;      // runs while the space is low
    std::wstring m_filesFolder;
    std::wstring m_lastPath;
    std::wstring m_startedPath;
    std::wstring m_lastFolder;                 // the folder text of the last trigger
    bool m_lastStarted = false;                // the last trigger's clip runs or ran
    bool m_lastFailed = false;                 // and failed
    FreeSpaceFloor m_floor;
    std::atomic<bool> m_lowSpace{false};
    StoragePruner m_pruner;                    // last: its thread ends first
};

// Repairs the unfinished clips a crash left in the automatic-recording folder (relative folder
// texts taken from filesFolder) and in filesFolder itself, where manual recordings go by
// default (empty: the current folder), before monitoring starts. What it found under a clip's
// unfinished name but left alone (a link, a file with other names, no regular file) is told
// once through notices (kClipsLeftAloneText, when notices are given). Each automatic clip
// repaired gets its event line back (EventOfRepairedClip), so that every clip is in the event
// list. Gives every clip looked at.
inline constexpr const char* kClipsLeftAloneCondition = "clips left alone";
inline constexpr const char* kClipsLeftAloneText =
    "録画フォルダに、録画途中のファイルと同じ名前のリンクまたは通常のファイルでないものがあります。\n"
    "録画フォルダの外のファイルを変えないよう、修復せずにそのままにしました:\n";
std::vector<RepairedClip> RepairUnfinishedRecordings(const AppRecord& app, const std::wstring& filesFolder = {},
                                                     ConditionNotices* notices = nullptr);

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
