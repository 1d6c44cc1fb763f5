// Streaming capture to an AVI file: the capture window's sequence operation.
//
// A recorder runs one recording at a time on a thread and pipeline of its own:
//   appsrc (BGR) ! the recording chain of the codec (MakeRecordingChain)
// which is videoconvert ! I420 ! jpegenc ! avimux (pad video_%u) ! filesink for Motion JPEG,
// videoconvert ! BGR ! avimux ! filesink uncompressed, or
// videoconvert ! I420 ! x264enc ! h264parse ! matroskamux ! filesink for H.264. The capture
// window offers it every frame its camera delivers (OfferFrame, on the streaming thread); the
// recorder's thread writes one frame per microSecPerFrame, the newest one offered, so the clip
// keeps its frame rate whatever the camera's. Its clock starts with the first frame offered.
// With the time limit on, the clip holds exactly limitSeconds x 10^6 / microSecPerFrame frames
// (rounded), so its length is the limit to within a frame.
//
// The file is written under its unfinished name (clip_file.h) and written through to the kernel
// as it goes, synced to the disk every second, so a kill or a power cut loses at most the last
// second; the start-up repair (clip_repair.h) finishes such a file.
//
// Ending: the limit, Stop(), or a write failure. On the first two the file is finished with
// its index (the muxer's end of stream), synced and renamed to its final name. When a write
// fails (a full disk), what was written is made readable again in place and in bounded memory
// (RepairAvi), renamed when it holds a frame and removed when it holds none, and the failure is
// reported; a file under a final name is never empty or unreadable. A clip that got no frame at
// all (a camera that stalled before its first picture) is removed too, without an error: it
// would play nothing. A whole clip whose folder refuses its final name for now (made read-only
// while it recorded) keeps its unfinished name and is renamed as soon as the folder takes it
// (ClipNameRetry); its outcome says namePending, and it is told again once named
// (SetNamedLaterFn). What became of the clip is its outcome (LastOutcome), set before the end
// is told.
//
// Pre-capture: with a ring set (SetPreCapture) and usePreCapture in the settings, the clip
// starts with the ring's pictures of the seconds before Start, laid on the clip's frame clock,
// and goes on from the ring (which keeps being fed) so that the seconds after the trigger follow
// without a gap. The time limit counts from Start; Extend moves the end later while it runs.
//
// A Motion JPEG camera (the session offers each frame with the camera's own JPEG): the ring
// keeps the camera's pictures, and a Motion JPEG clip of the camera's size, started while the
// camera's pictures come as they are (no stage but the conversion changes them), takes them
// unchanged: appsrc (JPEG) ! avimux ! filesink, nothing decoded or encoded. A picture that comes
// without its JPEG meanwhile (a privacy mask switched on) is encoded at the clip's quality.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "avi_repair.h"
#include "clip_name_retry.h"
#include "gst_chain.h"
#include "gst_ref.h"
#include "precapture_ring.h"
#include "video_codec.h"

// Error numbers of a recording, passed to the capture window's error callback.
inline constexpr int32_t CAP_ERROR_FILE_CREATE = 1002;   // the capture file cannot be created
inline constexpr int32_t CAP_ERROR_FILE_WRITE = 1003;    // writing failed part-way (a full disk)

// What became of a recording once it ended.
struct RecordingOutcome {
    std::string path;            // the final path (UTF-8)
    bool kept = false;           // the clip stands under that name, with at least one frame
    bool namePending = false;    // it is whole, but its folder refused the name for now: it keeps
                                 // its unfinished name, and is told again (kept) once it has it
    uint32_t frames = 0;         // frames written
    int64_t endedMs = 0;         // wall time of its end (its last frame), ms since the epoch
    int64_t preCaptureMs = 0;    // how much of the clip lies before Start (pre-capture)
};

struct SequenceSettings {
    std::string path;                   // UTF-8; the final name (its extension follows the codec, PathForCodec)
    int width = 0;                      // the frames offered must have this size; others are skipped
    int height = 0;
    uint32_t microSecPerFrame = 66666;  // 0 counts as 66666
    bool limitEnabled = false;
    uint32_t limitSeconds = 0;
    CaptureCodec codec = CaptureCodec::MotionJpeg;
    int jpegQuality = 85;               // Motion JPEG quality, 1 to 100
    H264Quality h264Quality = kDefaultH264Quality;
    uint32_t maxSeconds = 0;            // how far Extend may take the limit; 0: limitSeconds
    bool usePreCapture = false;         // the clip opens with the ring's pictures
};

// The elements behind the recorder's appsrc for the settings: the conversion, the encoder of
// the codec, the muxer and the file. A new codec or container is a new case here. With
// jpegPictures (Motion JPEG only) the appsrc gives JPEG pictures that the muxer takes as they are.
ElementChain MakeRecordingChain(const SequenceSettings& settings, bool jpegPictures = false);

class SequenceRecorder {
public:
    // Called on the recorder's thread: an error (number, text) before the end, then the end.
    using ErrorFn = std::function<void(int32_t number, const std::string& text)>;
    using FinishedFn = std::function<void()>;

    SequenceRecorder() = default;
    ~SequenceRecorder();   // stops a running recording and finishes its file
    SequenceRecorder(const SequenceRecorder&) = delete;
    SequenceRecorder& operator=(const SequenceRecorder&) = delete;

    // Opens the file and starts the recording. False (nothing runs) when one already runs, the
    // settings are unusable or the file cannot be created; *error then says why.
    bool Start(const SequenceSettings& settings, ErrorFn onError, FinishedFn onFinished, std::string* error);
    // Ends the recording, finishes the file and returns when it is closed. Idempotent.
    void Stop();
    // Whether a recording runs (it may end by itself at any moment).
    bool Running() const { return m_running.load(); }
    // Frames written by the current or last recording.
    uint32_t FramesWritten() const { return m_framesWritten.load(); }
    // The outcome of the last recording that ended; any thread (onFinished may read it).
    RecordingOutcome LastOutcome() const;
    // Called on the rename retry's thread with the outcome (kept) of a clip whose name was
    // pending, once it has it. Once this returns, the function before is never called again.
    using NamedLaterFn = std::function<void(const RecordingOutcome&)>;
    void SetNamedLaterFn(NamedLaterFn fn);
    // The final name of the current or last recording's file (UTF-8); any thread.
    std::string FinalPath() const;
    // Ends the running clip no sooner than remainingMs from now (within maxSeconds of its start);
    // false when no clip with a time limit runs.
    bool Extend(uint32_t remainingMs);

    // The seconds before a trigger kept for the next clips (0: none), at microSecPerFrame.
    void SetPreCapture(uint32_t seconds, uint32_t microSecPerFrame = 66666);
    const PreCaptureRing& Ring() const { return m_ring; }

    // A frame of the camera, any thread; copied when a recording wants it, ignored otherwise.
    // `buffer` is BGR (info its layout); a Motion JPEG camera's session also gives the camera's
    // own JPEG of the picture (IsClipReadyJpeg), with `buffer` null where WantsBgr() was false
    // (info then gives the size).
    void OfferFrame(GstBuffer* buffer, const GstVideoInfo& info, GstBuffer* cameraJpeg = nullptr);
    // True while offered frames are used (a recording runs or the pre-capture ring keeps
    // pictures): cameras whose pictures need converting convert them for the tap only then.
    bool WantsFrames() const { return m_wanted.load() || m_ring.Enabled(); }
    // Whether a frame offered with its camera JPEG must come with its BGR picture too: while a
    // recording runs that encodes pictures itself. A Motion JPEG clip of a Motion JPEG camera's
    // pictures, and the pre-capture ring, take the camera's JPEG as it is.
    bool WantsBgr() const { return m_wanted.load() && !m_jpegPictures.load(); }
    // Whether the running (or last) clip holds the camera's JPEG pictures unchanged.
    bool CameraPicturesUnchanged() const { return m_jpegPictures.load(); }

private:
    struct SlotSource;

    void OfferCameraJpeg(GstBuffer* jpeg, int width, int height);
    void Run();
    bool Finish(bool failed, std::string& failure);
    void ReleasePipeline();
    // After the end: the file under its final name, or removed when nothing of it plays.
    bool SettleFile(bool failed, std::string& failure);

    SequenceSettings m_settings;
    ErrorFn m_onError;
    FinishedFn m_onFinished;
    GstObjectPtr<GstElement> m_pipeline;
    GstElement* m_appsrc = nullptr;     // owned by the pipeline
    GstObjectPtr<GstBus> m_bus;
    GstVideoInfo m_info{};              // layout of the frames offered and kept (BGR)
    bool m_pushI420 = false;            // the encoder's I420 is made here, not by videoconvert
    std::atomic<bool> m_jpegPictures{false};   // the clip is fed JPEG pictures (the camera's)
    std::atomic<uint64_t> m_cameraJpegSize{0}; // width << 32 | height of the last frame offered
                                               // with its camera JPEG; 0 after one without
    GstVideoInfo m_pushInfo{};          // layout of the frames pushed
    std::thread m_thread;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_wanted{false};  // frames are copied only while this is set
    std::atomic<uint32_t> m_framesWritten{0};
    std::atomic<uint64_t> m_limitFrames{0};        // slots of the current clip; grows by Extend
    uint64_t m_maxFrames = 0;                      // the most Extend may give
    std::chrono::steady_clock::time_point m_startedAt;   // when Start was called
    std::atomic<uint64_t> m_preSlots{0};                 // slots of the clip before Start
    std::string m_unfinishedPath;
    int m_syncFd = -1;                            // the file being written, for the periodic sync
    PreCaptureRing m_ring;

    mutable std::mutex m_mutex;         // guards the five below
    std::condition_variable m_wake;
    GstVideoInfo m_frameInfo{};         // layout of the frames wanted, for OfferFrame
    GstBuffer* m_latest = nullptr;      // newest frame offered, owned
    bool m_latestJpeg = false;          // m_latest is the camera's JPEG, not BGR
    bool m_stop = false;
    std::string m_finalPath;
    RecordingOutcome m_outcome;
    bool m_named = false;               // the last clip got its final name (recorder's thread)
    bool m_namePending = false;         // its folder refused the name for now
    std::mutex m_namedLaterMutex;       // held while m_namedLater runs
    NamedLaterFn m_namedLater;
    ClipNameRetry m_nameRetry;          // renames clips whose folder refused their names
};
