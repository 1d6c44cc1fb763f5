// Writes one clip of decoded frames as a Motion-JPEG AVI file, or H.264 in Matroska. The file
// is written under a temporary name in the same folder and gets its own name only once it is
// complete.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "gst_ref.h"
#include "video_codec.h"

struct ClipCodec {
    CaptureCodec codec = CaptureCodec::MotionJpeg;   // raw footage is written as Motion JPEG too
    H264Quality h264Quality = kDefaultH264Quality;
    int jpegQuality = 85;   // Motion JPEG, 1 to 100, as the program records
};

class ClipWriter {
public:
    ClipWriter() = default;
    ~ClipWriter();   // an unfinished clip is removed
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // Starts a clip that will be named path; frames come with sourceCaps (raw video).
    bool Start(const std::string& path, GstCaps* sourceCaps, std::string& error) { return Start(path, sourceCaps, {}, error); }
    bool Start(const std::string& path, GstCaps* sourceCaps, const ClipCodec& codec, std::string& error);
    // Adds a frame at ptsNs from the clip's start, lasting durationNs (-1: unknown).
    bool Push(GstBuffer* frame, int64_t ptsNs, int64_t durationNs, std::string& error);
    // Ends the stream, waits for the file to be written and gives it its name.
    bool Finish(std::string& error);
    // Stops and removes the temporary file.
    void Abort();

    bool Active() const { return static_cast<bool>(m_pipeline); }
    const std::string& Path() const { return m_path; }
    static std::string TemporaryPath(const std::string& path);

private:
    // Takes the pipeline to the null state (which closes the file) and lets it go.
    void Stop();

    bool TakeError(std::string& error);

    GstObjectPtr<GstElement> m_pipeline;
    GstElement* m_src = nullptr;   // owned by the pipeline
    GstObjectPtr<GstBus> m_bus;
    std::string m_path;
    std::string m_tempPath;
    int64_t m_lastPtsNs = -1;
};
