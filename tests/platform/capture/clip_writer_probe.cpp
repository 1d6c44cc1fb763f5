// A child process that writes a clip until it is killed: `clip_writer_probe PATH CODEC`
// (CODEC mjpeg, raw or h264). It offers the demo scene's frames at 15 a second, 160 x 120, to a
// recorder without a time limit, prints "recording" once the first frame is written, and goes
// on until a signal ends it. Used to kill a process in the middle of a clip.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "demo_scene.h"
#include "gst_init.h"
#include "sequence_recorder.h"

int main(int argc, char** argv)
{
    if (argc != 3 || !EnsureGStreamer())
        return 2;
    constexpr int kWidth = 160, kHeight = 120;
    SequenceSettings settings;
    settings.path = argv[1];
    settings.width = kWidth;
    settings.height = kHeight;
    settings.codec = CodecFromKeyword(argv[2]).value_or(CaptureCodec::MotionJpeg);
    SequenceRecorder recorder;
    std::string error;
    if (!recorder.Start(settings, {}, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, kWidth, kHeight);
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    bool told = false;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
        RenderDemoFrameRgb(n, kWidth, kHeight, rgb.data(), size_t{kWidth} * 3);
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        gst_buffer_map(frame, &map, GST_MAP_WRITE);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    map.data[y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + x * 3 + c] = rgb[(size_t(y) * kWidth + x) * 3 + 2 - c];
        gst_buffer_unmap(frame, &map);
        recorder.OfferFrame(frame, info);
        gst_buffer_unref(frame);
        if (!told && recorder.FramesWritten() > 0) {
            std::printf("recording\n");
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(66666) * (n + 1));
    }
}
