// CaptureSource: the part of a camera pipeline in front of the one conversion chain
// (videoconvert, BGR, appsink, repacking, hand-off; camera_session.h). A source is a chain of
// elements whose last one delivers raw video in any format videoconvert reads: a V4L2 camera
// with its format filter (and a JPEG decoder for a camera that offers only JPEG), or the demo
// camera's appsrc. Another kind of source (a network stream, a file) is one more subclass;
// nothing behind it changes.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "gst_chain.h"

struct CaptureDevice;

// The mode a connection asks its source for; zeros leave it to the source.
struct VideoRequest {
    int width = 0;              // with height: the frame size, 0: the source's choice
    int height = 0;
    int rateNumerator = 0;      // frame rate, 0: the source's choice (applies with a size)
    int rateDenominator = 1;

    friend bool operator==(const VideoRequest&, const VideoRequest&) = default;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // The source's elements, first to last. Called once, before the pipeline is built; an
    // element that cannot be made stands as null in the chain.
    virtual ElementChain TakeElements() = 0;
    // The pipeline plays: a source that feeds itself starts now.
    virtual void Start() {}
    // The pipeline is about to stop: a source that feeds itself stops now and joins its
    // thread. Idempotent.
    virtual void Stop() {}
    // Whether frames are to be shown at the source's own time stamps: a video file would
    // otherwise play as fast as it decodes, while a camera delivers in real time anyway.
    virtual bool PlaysOnClock() const { return false; }
    // Whether the source has an end of its own (a video file): reaching it is no failure.
    virtual bool HasEnd() const { return false; }
};

// The source for a driver of the list: a URI source (source_uri.h) through GStreamer's
// uridecodebin, its first video stream decoded to raw pictures; the demo camera at its options (the request's size
// when one is given), or the element the device monitor makes for a camera, asked for what
// ChooseCameraCaps chooses (Motion JPEG decoded by jpegdec).
std::unique_ptr<CaptureSource> MakeCaptureSource(const CaptureDevice& device, const VideoRequest& request);

// What a camera of the machine is asked for, of what it offers: the requested size (else
// 640 x 480 where offered) in the format that costs least to bring to BGR and still gives the
// preview's 15 pictures a second (or the requested rate): YUYV (the program's own
// conversion), else another raw format, else Motion JPEG (decoded by jpegdec). `jpeg` says
// whether the answer is Motion JPEG. The caps leave open what the camera is free to choose.
GstCaps* ChooseCameraCaps(const GstCaps* offered, const VideoRequest& request, bool* jpeg);
