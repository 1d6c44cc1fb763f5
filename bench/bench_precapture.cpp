// The pre-capture ring's cost on the demo scene: bytes a picture takes kept as JPEG of quality 90
// against raw BGR, and the time to encode one (on the camera's streaming thread) and decode it
// (on the recorder's). Counters: jpeg_bytes and raw_bytes per picture, ring_MB_10s for the ten
// seconds at 15 pictures per second that PreCaptureTime=10 keeps.
#include <benchmark/benchmark.h>

#include <vector>

#include "demo_scene.h"
#include "precapture_ring.h"

namespace {

std::vector<uint8_t> DemoBgr(uint64_t n, int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    RenderDemoFrameRgb(n, w, h, rgb.data(), size_t(w) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

void BM_RingEncode(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<std::vector<uint8_t>> frames;
    for (uint64_t n = 0; n < 30; ++n)
        frames.push_back(DemoBgr(n * 5, w, h));
    size_t bytes = 0, count = 0, i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> jpeg = EncodeBgrJpeg(frames[i++ % frames.size()].data(), w, h, size_t(w) * 3, 90);
        bytes += jpeg.size();
        ++count;
        benchmark::DoNotOptimize(jpeg.data());
    }
    const double perPicture = double(bytes) / double(count);
    state.counters["jpeg_bytes"] = perPicture;
    state.counters["raw_bytes"] = double(w) * h * 3;
    state.counters["ring_MB_10s"] = perPicture * 150 / 1e6;
    state.counters["raw_ring_MB_10s"] = double(w) * h * 3 * 150 / 1e6;
}

void BM_RingDecode(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<uint8_t> jpeg = EncodeBgrJpeg(DemoBgr(7, w, h).data(), w, h, size_t(w) * 3, 90);
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeJpegBgr(jpeg, w, h, out.data(), size_t(w) * 3));
}

}  // namespace

BENCHMARK(BM_RingEncode)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingDecode)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
