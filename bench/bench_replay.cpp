// The replay at 640 x 480 with the default settings: footage of the demo scene at 15 frames per
// second, as Motion-JPEG (what webcams record) and as raw BGR, replayed from the file.
// "realtime_x_cpu" is footage seconds per second of the process's CPU time (all its threads:
// the speed on one core); "realtime_x_wall" per second of wall time.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "demo_scene.h"
#include "replay.h"
#include "tone.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;
constexpr int kFrames = 20 * kFps;   // 20 s of footage

// Writes the demo scene through appsrc ! videoconvert ! encoder ! avimux ! filesink.
bool WriteFootage(const std::string& path, bool mjpeg)
{
    if (!EnsureGStreamer())
        return false;
    const std::string launch = std::string("appsrc name=src format=time ! videoconvert ! ") +
                               (mjpeg ? "video/x-raw,format=I420 ! jpegenc quality=85" : "video/x-raw,format=BGR") +
                               " ! mux.video_%u avimux name=mux ! filesink location=\"" + path + "\"";
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    if (!pipeline)
        return false;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT, kWidth,
                                        "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, kFps, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const size_t stride = 3 * kWidth;   // a multiple of 4 at this width
    for (int i = 0; i < kFrames; ++i) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * kHeight, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        RenderDemoFrameRgb(static_cast<uint64_t>(i), kWidth, kHeight, map.data, stride);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(static_cast<guint64>(i), GST_SECOND, kFps);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, kFps);
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// The footage folder, removed when the program ends.
struct FootageFolder {
    FootageFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "suvane-bench-replay.XXXXXX").string();
        if (const char* made = mkdtemp(pattern.data()))
            path = made;
    }
    ~FootageFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& Footage(bool mjpeg)
{
    static const FootageFolder footageFolder;
    const std::string& folder = footageFolder.path;
    static const std::string paths[2] = {folder + "/raw.avi", folder + "/mjpeg.avi"};
    static bool written[2] = {false, false};
    const int k = mjpeg ? 1 : 0;
    if (!written[k])
        written[k] = WriteFootage(paths[k], mjpeg);
    return paths[k];
}

void BM_ReplayDefaults(benchmark::State& state)
{
    const bool mjpeg = state.range(0) == 1;
    const std::string& path = Footage(mjpeg);
    ReplayOptions options;
    options.videoPath = path;
    int64_t passes = 0;
    double footageSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const ReplayResult result = RunReplay(options, [&](const PassReport& r) {
            benchmark::DoNotOptimize(r.rate);
            return true;
        });
        if (result.exitCode != 0) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        passes += result.summary.passes;
        footageSeconds += static_cast<double>(result.summary.footageMs) / 1000.0;
        wallSeconds += static_cast<double>(result.summary.wallMs) / 1000.0;
    }
    state.SetLabel(mjpeg ? "mjpeg 640x480 15 fps, 20 s" : "raw BGR 640x480 15 fps, 20 s");
    state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
    // Rates are divided by the measured CPU time, here the whole process's.
    state.counters["realtime_x_cpu"] = benchmark::Counter(footageSeconds, benchmark::Counter::kIsRate);
    state.counters["realtime_x_wall"] = wallSeconds > 0 ? footageSeconds / wallSeconds : 0;
}
BENCHMARK(BM_ReplayDefaults)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
