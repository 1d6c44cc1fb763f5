// A child process that writes a clip of the demo scene:
//   clip_writer_probe PATH CODEC [WIDTH HEIGHT SECONDS]
// (CODEC mjpeg, raw or h264). It offers the demo scene's frames at 15 a second (160 x 120 by
// default) to a recorder, prints "recording" once the first frame is written, and goes on until
// a signal ends it (used to kill a process in the middle of a clip), or, with SECONDS, until
// the clip of that length is finished (footage for scripts/measure-codecs.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "demo_scene.h"
#include "gst_init.h"
#include "sequence_recorder.h"

int main(int argc, char** argv)
{
    if ((argc != 3 && argc != 6) || !EnsureGStreamer())
        return 2;
    const int width = argc == 6 ? std::atoi(argv[3]) : 160;
    const int height = argc == 6 ? std::atoi(argv[4]) : 120;
    const uint32_t seconds = argc == 6 ? static_cast<uint32_t>(std::atoi(argv[5])) : 0;
    SequenceSettings settings;
    settings.limitEnabled = seconds > 0;
    settings.limitSeconds = seconds;
    settings.path = argv[1];
    settings.width = width;
    settings.height = height;
    settings.codec = CodecFromKeyword(argv[2]).value_or(CaptureCodec::MotionJpeg);
    SequenceRecorder recorder;
    std::string error;
    if (!recorder.Start(settings, {}, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, width, height);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    bool told = false;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
        RenderDemoFrameRgb(n, width, height, rgb.data(), size_t(width) * 3);
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        gst_buffer_map(frame, &map, GST_MAP_WRITE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    map.data[y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + x * 3 + c] = rgb[(size_t(y) * width + x) * 3 + 2 - c];
        gst_buffer_unmap(frame, &map);
        recorder.OfferFrame(frame, info);
        gst_buffer_unref(frame);
        if (told && !recorder.Running())
            return 0;   // the time limit was reached
        if (!told && recorder.FramesWritten() > 0) {
            std::printf("recording\n");
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(66666) * (n + 1));
    }
}
