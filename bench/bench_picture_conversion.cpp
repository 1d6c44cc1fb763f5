// The picture conversions of the capture and recording paths, the program's own against
// GStreamer's converter (the engine of videoconvert, same settings, one thread): the cameras'
// I420 (JPEG decoders, most video decoders), NV12 and YUY2 (USB cameras' raw pictures) to BGR, and
// BGR to the encoders' I420, at 640 x 480 and 1920 x 1080.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/video/video.h>

#include "frame_to_bgr.h"
#include "gst_init.h"

namespace {

// Each pair reaches a benchmark as range(0) = width and range(1) = height, so every conversion
// applied to it runs once per size.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480})->Args({1920, 1080});
}

// Setting the format resets the whole structure, so the frame rate has to be written after it. All
// layouts get the same rate because the GStreamer converter does not change frame rates and needs
// both sides to agree.
GstVideoInfo Info(GstVideoFormat format, int w, int h)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, w, h);
    GST_VIDEO_INFO_FPS_N(&info) = 15;
    return info;
}

// A mapped frame of noise, its buffer owned here.
struct Frame {
    // The noise is written through a plain mapping that ends before the frame mapping begins, so
    // the latter can be read-only or write-only as flags ask.
    Frame(const GstVideoInfo& layout, GstMapFlags flags) : info(layout)
    {
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (gsize i = 0; i < map.size; ++i)
            map.data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        gst_buffer_unmap(buffer, &map);
        gst_video_frame_map(&frame, &info, buffer, flags);
    }
    ~Frame()
    {
        // The mapping must end before the buffer's reference is dropped.
        gst_video_frame_unmap(&frame);
        gst_buffer_unref(buffer);
    }
    GstVideoInfo info;
    GstBuffer* buffer;
    GstVideoFrame frame;
};

void ToBgrOwn(benchmark::State& state, GstVideoFormat format)
{
    // Each benchmark body does this itself, since a filter may run any one of them alone.
    EnsureGStreamer();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Frame in(Info(format, w, h), GST_MAP_READ);
    std::vector<uint8_t> dib(3u * w * h);
    FrameToBgr converter;
    for (auto _ : state) {
        // Starts at the last row and steps backwards, giving a bottom-up picture: at 640 x 480 the
        // top row goes to byte 3 * 640 * 479 = 919680, each next one 1920 bytes lower, the bottom
        // row to byte 0.
        converter.Convert(in.frame, {dib.data() + 3 * w * (h - 1), -3 * w});
        benchmark::ClobberMemory();
    }
}

void ByGStreamer(benchmark::State& state, GstVideoFormat from, GstVideoFormat to)
{
    EnsureGStreamer();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Frame in(Info(from, w, h), GST_MAP_READ);
    Frame out(Info(to, w, h), GST_MAP_WRITE);
    GstStructure* oneThread = gst_structure_new("options", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr);
    // The converter takes ownership of the options structure, so only the converter is freed
    // below. It is built before the loop, which keeps its setup out of the measured time.
    GstVideoConverter* converter = gst_video_converter_new(&in.info, &out.info, oneThread);
    for (auto _ : state) {
        gst_video_converter_frame(converter, &in.frame, &out.frame);
        benchmark::ClobberMemory();
    }
    gst_video_converter_free(converter);
}

void BM_I420ToBgrOwn(benchmark::State& state) { ToBgrOwn(state, GST_VIDEO_FORMAT_I420); }
void BM_I420ToBgrGStreamer(benchmark::State& state) { ByGStreamer(state, GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_BGR); }
void BM_Nv12ToBgrOwn(benchmark::State& state) { ToBgrOwn(state, GST_VIDEO_FORMAT_NV12); }
void BM_Nv12ToBgrGStreamer(benchmark::State& state) { ByGStreamer(state, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_BGR); }
void BM_Yuy2ToBgrOwn(benchmark::State& state) { ToBgrOwn(state, GST_VIDEO_FORMAT_YUY2); }
void BM_Yuy2ToBgrGStreamer(benchmark::State& state) { ByGStreamer(state, GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_BGR); }
BENCHMARK(BM_I420ToBgrOwn)->Apply(Sizes);
BENCHMARK(BM_I420ToBgrGStreamer)->Apply(Sizes);
BENCHMARK(BM_Nv12ToBgrOwn)->Apply(Sizes);
BENCHMARK(BM_Nv12ToBgrGStreamer)->Apply(Sizes);
BENCHMARK(BM_Yuy2ToBgrOwn)->Apply(Sizes);
BENCHMARK(BM_Yuy2ToBgrGStreamer)->Apply(Sizes);

void BM_BgrToI420Own(benchmark::State& state)
{
    EnsureGStreamer();
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const GstVideoInfo bgr = Info(GST_VIDEO_FORMAT_BGR, w, h), i420 = Info(GST_VIDEO_FORMAT_I420, w, h);
    Frame in(bgr, GST_MAP_READ);
    for (auto _ : state) {
        // The result buffer is obtained and released within the timed loop, whereas ByGStreamer
        // writes into one output frame mapped beforehand.
        GstBuffer* out = BgrToI420Buffer(in.buffer, bgr, i420);
        gst_buffer_unref(out);
    }
}
void BM_BgrToI420GStreamer(benchmark::State& state) { ByGStreamer(state, GST_VIDEO_FORMAT_BGR, GST_VIDEO_FORMAT_I420); }
BENCHMARK(BM_BgrToI420Own)->Apply(Sizes);
BENCHMARK(BM_BgrToI420GStreamer)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
