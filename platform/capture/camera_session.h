// CameraSession: one connection to a capture source, the pipeline
//   source part (capture_source.h) ! videoconvert ! capsfilter raw (BGR, I420, YUY2, NV12 first) ! appsink
// (videoconvert stands aside for raw frames) whose frames pass the frame stages (frame_stages.h:
// the conversion, then the owner's) on the appsink's streaming thread straight into the hand-off
// pool, paced to the preview rate, so that only the frames shown or recorded are converted, and
// each of them once. It knows nothing of windows: what happens on GStreamer's threads reaches
// its owner through the events, which must not block (the capture window queues them to the
// user-interface thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "capture_source.h"
#include "frame_format.h"
#include "frame_handoff.h"
#include "frame_stages.h"
#include "frame_to_bgr.h"
#include "gst_ref.h"
#include "source_failure.h"

class CameraSession {
public:
    // Called on GStreamer's threads, never after Close has returned.
    struct Events {
        // Every frame the camera delivers, before the preview's pacing (a recording's tap), as
        // BGR that has passed the stages: frames of other formats are converted for it while
        // tapWanted says so (always when tapWanted is empty). The hand-off gets the same picture.
        // A Motion JPEG camera's frame that no stage but the conversion changes comes to the tap
        // every time with the camera's own JPEG of it (cameraJpeg, else null), and converted to
        // BGR only while tapWantsBgr says so (always when it is empty): `buffer` is null then and
        // `info` gives the frame's size.
        std::function<void(GstBuffer* buffer, const GstVideoInfo& info, GstBuffer* cameraJpeg)> tap;
        std::function<bool()> tapWanted;
        std::function<bool()> tapWantsBgr;
        // A frame waits in the pool; not again until PickedUp.
        std::function<void()> frameReady;
        // The stream failed or ended (also while Open waits: the owner tells that apart); once.
        std::function<void(const std::string& text)> failed;
        // A source with an end of its own (a video file) reached it; the last frame stays.
        std::function<void()> ended;
    };

    // `stages` run after the conversion on every picture the hand-off or the tap receives.
    CameraSession(std::unique_ptr<CaptureSource> source, FrameHandoff& handoff, Events events,
                  const FrameStages& stages = {});
    ~CameraSession();   // Close
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Builds and plays the pipeline and waits up to 10 s for its first frame. False when the
    // pipeline cannot be built, the source fails or gives no picture; *error then says why
    // (the source's own text where it gave one). The session is closed then.
    bool Open(bool preview, int32_t previewRateMs, std::string* error);
    // The stages every picture passes, in order (the conversion first).
    std::vector<std::string> StageNames() const { return m_stages.Names(); }
    // GStreamer's error that failed the session (the first one), for a reason a user can act
    // on (source_failure.h); an empty domain when none was posted.
    SourceError LastError() const;
    // The factory names of the pipeline's elements, inside bins too, in no particular order
    // (empty when no pipeline runs). Any thread.
    std::vector<std::string> ElementFactories() const;
    // The factory name of the decoder that decodes the camera's video or pictures (avdec_h264,
    // vah264dec, jpegdec...), empty when the source gives raw video or no pipeline runs.
    std::string VideoDecoder() const;
    // The negotiated frame size (after a successful Open).
    int Width() const;
    int Height() const;

    // While the preview is off the newest picture still goes to the hand-off, unannounced;
    // turning it on announces it, so that a source that delivers nothing more (a video file at
    // its end) still shows its last picture.
    void SetPreview(bool on);
    void SetPreviewRate(int32_t intervalMs) { m_previewRateMs.store(intervalMs); }
    // The frame announced by frameReady has been taken: the next one is announced again.
    void PickedUp() { m_pickupPending.store(false); }

    // Any thread: an Open that is waiting gives up now (false, "Cancelled."). For a probe that
    // is no longer wanted.
    void Abort();

    // Plays a source with an end from its beginning again (after ended). User-interface thread.
    bool Rewind();

    // Stops the source and the pipeline, joining every streaming thread. Idempotent.
    void Close();

    // Test hook: posts an error message on the bus of the running pipeline, as an element that
    // fails would. False when no pipeline runs.
    bool PostErrorForTest(const std::string& text);

private:
    static GstFlowReturn NewSample(GstAppSink* sink, gpointer user);
    static GstBusSyncReply BusMessage(GstBus* bus, GstMessage* message, gpointer user);
    // A JPEG decoder joined the pipeline: what it is given is kept for the tap.
    static void ElementAdded(GstBin* bin, GstElement* element, gpointer user);
    static void DeepElementAdded(GstBin* bin, GstBin* sub, GstElement* element, gpointer user);
    static GstPadProbeReturn JpegArrived(GstPad* pad, GstPadProbeInfo* info, gpointer user);
    // The camera's JPEG of the frame just decoded, when it is a whole picture of that size.
    GstBuffer* TakeCameraJpeg(int width, int height);
    bool Build(std::string* error);
    // The frame's picture as a new BGR buffer that has passed every stage (the frame itself when
    // it is BGR and the conversion is the only stage); nullptr when a stage fails.
    GstBuffer* StagedBuffer(GstBuffer* buffer, const GstVideoInfo& info, int64_t timeMs, GstVideoInfo* staged);

    std::unique_ptr<CaptureSource> m_source;
    FrameHandoff& m_handoff;                    // the owner's pool, outlives the session
    Events m_events;
    GstObjectPtr<GstElement> m_pipeline;
    GstObjectPtr<GstBus> m_bus;

    /* shared with the streaming threads */
    std::atomic<bool> m_preview{false};
    std::atomic<int32_t> m_previewRateMs{66};
    std::atomic<bool> m_pickupPending{false};   // frameReady sent, the frame not yet taken
    std::atomic<bool> m_closing{false};         // Close started: no more events
    std::atomic<uint32_t> m_startMs{0};         // clock origin for frames without a time stamp

    mutable std::mutex m_mutex;                 // guards the fields below
    std::condition_variable m_changed;          // Open waits here for a format or an error
    int m_width = 0;                            // negotiated frame size, 0 before the first frame
    int m_height = 0;
    bool m_failed = false;
    std::string m_error;
    SourceError m_sourceError;                  // with m_error, when an element posted it

    std::mutex m_jpegMutex;                     // guards m_jpeg
    GstBuffer* m_jpeg = nullptr;                // the last picture a JPEG decoder was given, owned

    PreviewPacer m_pacer;                       // the appsink's streaming thread only
    FrameToBgr m_toBgr;                         // the appsink's streaming thread only
    FrameStages m_stages;                       // the conversion, then the owner's; fixed at construction
};
