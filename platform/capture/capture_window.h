// The capture window: a 1 x 1 child widget that stands for one capture driver, reached
// through CapHandle (cap_handle.h). It holds the connection (the driver chosen, the mode asked
// for, the negotiated format, the preview), hands frames to the frame callback, and leaves
// each of its other jobs to one owner:
//   CameraSession     the pipeline of the current connection (camera_session.h)
//   CaptureErrors     where errors go, and the error kept while nobody listens
//   SequenceCapture   the recording into an AVI file, with its abort key (sequence_capture.h)
//   driver_dialogs    the driver's own dialogs (driver_dialogs.h)
//
// Threads. Both callbacks run on the user-interface thread from its event loop. Frames arrive
// on GStreamer's streaming thread, are repacked there into a pool of three buffers owned by
// the window and handed over with a queued call; bus messages take the same queued route.
//
// Frames. lpData of the VIDEOHDR holds bottom-up BGR rows of exactly 3 x width bytes, for any
// width. A frame the callback keeps (it answers nonzero) stays untouched until the callback has
// kept a newer one; a frame it does not keep (0) goes back to the pool at once, and the one
// kept before stays untouched. The buffers live as long as the window, also after a
// disconnection, so a picture that points at one never dangles.
//
// Sources. Whatever MakeCaptureSource makes for the driver (capture_source.h): the demo camera,
// or the element the device monitor makes for a camera. Either way: videoconvert to BGR,
// appsink, repacking, hand-off.
//
// Errors to the error callback: IDS_CAP_DRIVER_ERROR (418) when the device cannot be opened, is
// busy or gives no picture while connecting (called before DriverConnect returns 0);
// CAP_ERROR_STREAM_LOST when the device fails or ends while streaming (frames then stop, the
// driver stays connected with its last format until DriverDisconnect or a new DriverConnect);
// the recording's errors (sequence_capture.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "cap_handle.h"
#include "camera_session.h"
#include "capture_errors.h"
#include "capture_source.h"
#include "frame_handoff.h"
#include "sequence_capture.h"
#include "vfw_types.h"
#include "win_types.h"

struct CaptureDevice;

class CaptureWindow : public QWidget {
public:
    CaptureWindow(QWidget* parent, int id);
    ~CaptureWindow() override;

    LRESULT DriverConnect(int index);
    LRESULT DriverDisconnect();
    LRESULT DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size);
    LRESULT GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size);
    // Asks the connected driver for frames of biWidth x biHeight; only 24-bit BI_RGB bottom-up
    // (biHeight > 0) is accepted. The driver reconnects at that size; nonzero when it now
    // delivers it. When the device refuses, the previous size is restored and 0 returned,
    // without a call to the error callback. Callbacks, preview and rate stay as they were.
    LRESULT SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size);
    // Frame sizes the connected driver offers, smallest first; empty when not connected.
    std::vector<std::pair<int, int>> OfferedSizes() const;
    LRESULT SetPreview(bool on);
    LRESULT SetOverlay(bool on);
    LRESULT SetPreviewRate(int32_t intervalMs);
    LRESULT GetStatus(CAPSTATUS* status, uint32_t size);
    LRESULT GetSequenceSetup(CAPTUREPARMS* parms, uint32_t size);
    LRESULT SetSequenceSetup(const CAPTUREPARMS* parms, uint32_t size);
    // Appends a stage that every picture passes after its conversion, for the display, the
    // recordings and the pre-capture ring alike (frame_stages.h); from the next connection on.
    void AddFrameStage(std::string name, FrameStage stage, StageIdle idle = {})
    {
        m_frameStages.Add(std::move(name), std::move(stage), std::move(idle));
    }
    LRESULT SetCallbackFrame(CapFrameCallback callback);
    LRESULT SetCallbackError(CapErrorCallback callback);

    // Streaming capture (sequence_capture.h) with the sequence set-up in force. Sequence gives
    // 0 when not connected, when a recording runs already, or when the file cannot be created.
    // Preview and its frame callback go on during a recording. Disconnecting (also a new video
    // format) ends the recording.
    LRESULT FileSetCaptureFile(const std::wstring& path);
    // The file of the next recording, as it was named.
    std::wstring CaptureFile() const { return m_sequence.File().wstring(); }
    LRESULT Sequence();
    LRESULT Stop();
    bool IsCapturing() const { return m_sequence.Running(); }
    // Frames written by the current or last recording.
    uint32_t CapturedFrames() const { return m_sequence.FramesWritten(); }
    // The codec of later recordings (Motion JPEG unless the compression dialog says otherwise).
    void SetCaptureCodec(CaptureCodec codec) { m_sequence.SetCodec(codec); }
    CaptureCodec GetCaptureCodec() const { return m_sequence.Codec(); }
    // The final name of the current or last recording's file: the capture file with the
    // extension of the codec's container (PathForCodec); empty before the first.
    std::wstring CapturedFile() const { return m_sequence.FinalFile().wstring(); }
    // For the next Sequence only: open the clip with the pre-capture ring's pictures, and let
    // ExtendSequence take it up to maxSeconds (0: no longer than its limit).
    void SetNextSequenceExtras(bool usePreCapture, uint32_t maxSeconds) { m_sequence.SetNextExtras(usePreCapture, maxSeconds); }
    // Ends the running recording no sooner than remainingMs from now; 0 when none runs.
    LRESULT ExtendSequence(uint32_t remainingMs) { return m_sequence.Extend(remainingMs) ? 1 : 0; }
    // The seconds before a trigger kept for recordings that ask for them (0: none).
    void SetPreCapture(uint32_t seconds) { m_sequence.SetPreCapture(seconds); }
    // Told on the recorder's thread what became of each recording as it ends (sequence_capture.h).
    void SetRecordingEndedHook(SequenceCapture::EndedHook hook) { m_sequence.SetEndedHook(std::move(hook)); }

    /* the driver's own dialogs (driver_dialogs.h); modal, over the window's top-level window */
    // The camera's picture controls; 0 when the driver has none (fHasDlgVideoSource 0).
    LRESULT DlgVideoSource();
    // Sizes and frame rates; nonzero when confirmed (RunVideoFormatDialog).
    LRESULT DlgVideoFormat();
    // 0: no driver here has a display dialog (fHasDlgVideoDisplay 0).
    LRESULT DlgVideoDisplay();
    // The codec of the following recordings; nonzero when it ran.
    LRESULT DlgVideoCompression();
    // Reconnects at width x height and the frame rate (0: the source's choice); nonzero when
    // the camera now delivers that size. When it refuses, the previous mode is restored.
    LRESULT ApplyVideoMode(int width, int height, int rateNumerator, int rateDenominator);

    CapHandle Handle() { return CapHandle(this); }
    int Id() const { return m_id; }
    bool IsConnected() const { return m_session != nullptr; }
    // The driver list entry of the connection, or null when not connected.
    const CaptureDevice* ConnectedDevice() const;
    // The factory name of the decoder the connected stream got (avdec_h264, vah264dec, jpegdec...),
    // empty for raw video, while not connected or while the stream is lost.
    std::string VideoDecoder() const { return m_session && !m_streamLost ? m_decoder : std::string(); }
    // The negotiated frame size, 0 when not connected.
    int FrameWidth() const { return m_format.biWidth; }
    int FrameHeight() const { return m_format.biHeight; }
    // The mode asked of the connected driver (zeros: its own choice).
    const VideoRequest& Requested() const { return m_request; }
    CaptureErrors& Errors() { return m_errors; }
    // Whether a video file plays again from its beginning at its end (else its last picture
    // stays). On by default; turned on at the end of a file, the file plays again at once.
    void SetLoopFiles(bool on);
    // Whether the connected video file has reached its end and stays on its last picture.
    bool SourceEnded() const { return m_sourceEnded; }

    // Test hook: posts an error message on the bus of the running pipeline, as an element that
    // fails would. False when no pipeline runs.
    bool PostStreamErrorForTest(const std::string& text);

private:
    LRESULT Connect(int index, std::shared_ptr<const std::vector<CaptureDevice>> devices);
    // Connects again at request; on failure back to the request that worked (reported then).
    bool Reconnect(const VideoRequest& request);
    CameraSession::Events SessionEvents(uint64_t generation);
    void DeliverFrame(uint64_t generation);
    void HandleStreamFailure(uint64_t generation, const std::string& text);

    int m_id = 0;
    CaptureErrors m_errors{*this};
    SequenceCapture m_sequence;             // offered every frame of the camera

    /* the connection; user-interface thread */
    FrameHandoff m_handoff;                 // frame buffers, shared with the streaming thread; outlives every session
    std::unique_ptr<CameraSession> m_session;
    FrameStages m_frameStages;              // given to every session, after its conversion
    uint64_t m_generation = 0;              // numbers the connections, so stale queued calls are ignored
    std::shared_ptr<const std::vector<CaptureDevice>> m_devices;   // the driver list the index refers to
    int m_driverIndex = -1;
    VideoRequest m_request;                 // the mode asked of driver m_requestIndex
    int m_requestIndex = -1;
    alignas(4) BITMAPINFOHEADER m_format{}; // the format of the connection (aligned: its fields are read by reference)
    bool m_streamLost = false;              // the stream failed after connecting
    bool m_loopFiles = true;
    bool m_sourceEnded = false;
    qint64 m_connectedAtMs = 0;
    std::string m_decoder;   // the connected stream's decoder, from its first picture on
    bool m_preview = false;
    int32_t m_previewRateMs = 66;
    CAPTUREPARMS m_parms;                   // the sequence set-up

    /* frames to the frame callback */
    CapFrameCallback m_frameCallback;
    bool m_inFrameCallback = false;
    uint32_t m_framesDelivered = 0;
};
