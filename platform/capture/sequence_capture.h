// SequenceCapture: the capture window's streaming capture into an AVI file. It owns the
// recorder (sequence_recorder.h), the file of the next recording, the codec, and the key or
// mouse button that ends a recording from any window of the program.
//
// The sequence set-up in force when Start is called applies: frames every
// dwRequestMicroSecPerFrame, the time limit wTimeLimit seconds when fLimitEnabled, the key
// vKeyAbort (a virtual-key code: 27 is Esc) and, when fAbortLeftMouse / fAbortRightMouse are
// set, that mouse button pressed in any window of the program ends it early. With fYield set
// Start returns once the recording runs; without it, it returns when the recording has ended,
// serving events meanwhile. No confirmation is asked (fMakeUserHitOKToCapture is not looked
// at), no sound is recorded. Errors (the file cannot be created: CAP_ERROR_FILE_CREATE; a
// write fails later, a full disk: CAP_ERROR_FILE_WRITE) are reported after the call, from the
// event loop, so a caller that waits for the sequence never waits for the message about it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

#include "sequence_recorder.h"
#include "vfw_types.h"

class SequenceCapture : public QObject {
public:
    // Errors go to reportLater (callable from any thread).
    using ReportFn = std::function<void(int32_t number, const std::string& text)>;

    SequenceCapture(QObject* parent, ReportFn reportLater);
    ~SequenceCapture() override;   // ends a recording and finishes its file

    // The file of the next recording; empty paths are refused (false).
    bool SetFile(const std::filesystem::path& path);
    const std::filesystem::path& File() const { return m_file; }

    // Records frames of width x height (those offered through Offer) into the file, as parms
    // says. False when a recording runs already or it cannot start.
    bool Start(int width, int height, const CAPTUREPARMS& parms);
    // Ends a recording; true when one ran. The file is finished with its index.
    bool Stop();
    bool Running() const { return m_recorder.Running(); }
    // Frames written by the current or last recording.
    uint32_t FramesWritten() const { return m_recorder.FramesWritten(); }

    // A frame of the camera, any thread (the camera session's tap).
    void Offer(GstBuffer* buffer, const GstVideoInfo& info, GstBuffer* cameraJpeg = nullptr)
    {
        m_recorder.OfferFrame(buffer, info, cameraJpeg);
    }
    bool WantsFrames() const { return m_recorder.WantsFrames(); }
    bool WantsBgr() const { return m_recorder.WantsBgr(); }

    // The codec of later recordings (Motion JPEG unless the compression dialog says otherwise).
    void SetCodec(CaptureCodec codec) { m_codec = codec; }
    CaptureCodec Codec() const { return m_codec; }
    // The final name of the current or last recording's file (its extension follows the
    // codec's container); empty before the first.
    std::filesystem::path FinalFile() const;
    // For the next Start only: open with the pre-capture ring's pictures; let Extend take the
    // clip up to maxSeconds (0: its limit).
    void SetNextExtras(bool usePreCapture, uint32_t maxSeconds);
    // The running clip ends no sooner than remainingMs from now; false when none runs.
    bool Extend(uint32_t remainingMs) { return m_recorder.Extend(remainingMs); }
    // The seconds before a trigger kept for the clips that ask for them (0: none).
    void SetPreCapture(uint32_t seconds) { m_recorder.SetPreCapture(seconds); }
    // Called on the recorder's thread each time a recording has ended, with its outcome, and
    // once more (kept) on the rename retry's thread for a clip whose name was pending. Once
    // this returns, the hook before is never called again (also when set to nothing).
    using EndedHook = std::function<void(const RecordingOutcome&)>;
    void SetEndedHook(EndedHook hook);

private:
    void Ended(uint64_t recording);
    void RemoveAbortFilter();

    ReportFn m_reportLater;
    SequenceRecorder m_recorder;
    std::filesystem::path m_file = "capture.avi";
    CaptureCodec m_codec = CaptureCodec::MotionJpeg;
    bool m_nextPreCapture = false;        // SetNextExtras, for one Start
    uint32_t m_nextMaxSeconds = 0;
    uint64_t m_recording = 0;             // numbers the recordings, so stale queued calls are ignored
    QObject* m_abortFilter = nullptr;     // the application's event filter while recording
    std::mutex m_hookMutex;               // held while the hook runs
    EndedHook m_endedHook;
};
