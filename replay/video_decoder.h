// Decodes a video file with uridecodebin into frames of packed BGR, one frame at a time, on
// the caller's thread, each picture passed through the decoder's frame stages (frame_stages.h)
// before detection or a clip sees it. Frame times count from the first decoded frame.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "frame_stages.h"
#include "frame_to_bgr.h"
#include "gst_ref.h"

struct DecodedFrame {
    int64_t index = -1;          // from 0, in decoding order
    int64_t ptsNs = 0;           // presentation time from the first frame, never decreasing
    int64_t durationNs = -1;     // -1 when neither the buffer nor the frame rate tells
    int width = 0;
    int height = 0;
    GstMiniPtr<GstSample> sample;   // the decoded picture (BGR, GStreamer's padded rows)

    // Writes the picture as bottom-up rows of exactly 3 x width bytes into dst.
    bool CopyToDib(uint8_t* dst) const;
    GstBuffer* Buffer() const { return sample ? gst_sample_get_buffer(sample.get()) : nullptr; }
    GstCaps* Caps() const { return sample ? gst_sample_get_caps(sample.get()) : nullptr; }
};

// Empty when path names what the replay can decode, else the reason. Only regular files are
// taken: a FIFO or a device would block the decoder or stream for ever. Found out without
// opening anything.
std::string VideoInputProblem(const std::string& path);

enum class DecodeStatus {
    Frame,    // out holds the next frame
    End,      // the stream ended normally
    Failed,   // error holds the reason
    Stopped,  // the stop flag was raised while waiting
};

class VideoDecoder {
public:
    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Checks that path names a readable file (VideoInputProblem) and starts decoding it. False
    // with the reason.
    bool Open(const std::string& path, std::string& error);

    // The next frame. Fails when GStreamer reports an error, when the file turns out to have
    // no video stream, and when the stream ends clearly before the length its container
    // declares (a cut file whose demuxer stops quietly).
    DecodeStatus Next(DecodedFrame& out, std::string& error);

    // A flag that, once not 0, ends a wait for the next frame (a signal's handler raises it).
    void SetStopFlag(const std::atomic<int>* stop) { m_stop = stop; }
    // Appends a stage that every decoded picture passes (after videoconvert has made it BGR),
    // as the live program's pictures pass theirs after their conversion.
    void AddStage(std::string name, FrameStage stage) { m_stages.Add(std::move(name), std::move(stage)); }

    int64_t FramesDecoded() const { return m_frames; }
    // End of the last frame from the first one's start, ns.
    int64_t DecodedEndNs() const { return m_endNs; }

private:
    static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement* decodebin, gpointer self);
    bool PollBus(std::string& error, bool& eos);
    // The sample with its picture passed through the stages (a copy of the buffer where the
    // decoder still holds it); nullptr when a stage fails.
    GstSample* Staged(GstSample* sample, const GstVideoInfo& info, int64_t timeNs) const;
    // The sample's raw picture as a BGR sample made by the live program's conversion, *info
    // then its layout; nullptr when it cannot be converted.
    GstSample* ToBgrSample(GstSample* sample, GstVideoInfo* info);
    void Close();

    GstObjectPtr<GstElement> m_pipeline;
    GstElement* m_convert = nullptr;     // owned by the pipeline
    GstElement* m_sink = nullptr;        // owned by the pipeline
    GstObjectPtr<GstBus> m_bus;
    const std::atomic<int>* m_stop = nullptr;
    FrameStages m_stages;                // what every decoded picture passes; none by default
    FrameToBgr m_toBgr;                  // the decoder's pictures to BGR, as the live program's
    gint m_videoLinked = 0;              // atomic: set on a streaming thread
    gint m_noMorePads = 0;               // atomic
    gint m_otherStreams = 0;             // atomic: the file has streams besides the video
    int64_t m_frames = 0;
    int64_t m_firstPtsNs = -1;
    int64_t m_lastPtsNs = -1;
    int64_t m_endNs = 0;
    int64_t m_frameNs = -1;              // one frame at the stream's frame rate, -1 unknown
    int64_t m_declaredNs = -1;           // the video stream's length as the file states it
    int64_t m_fileBytes = 0;
    int64_t m_declaredBytes = 0;         // a RIFF file's declared size when beyond the file, else 0
};
