// The capture layer's work per frame on the streaming thread: the repack of padded GStreamer
// rows into the program's layout, the hand-off through the buffer pool, and the demo camera's
// rendering of one frame, at the sizes the demo camera offers.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "demo_scene.h"
#include "frame_format.h"
#include "frame_handoff.h"

namespace {

void Sizes(benchmark::internal::Benchmark* b)
{
    for (auto [w, h] : {std::pair{320, 240}, {174, 130}, {640, 480}, {1280, 720}, {1920, 1080}})
        b->Args({w, h});
}

void BM_RepackToDib(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const size_t stride = (3u * w + 3u) & ~size_t{3};
    std::vector<uint8_t> src(stride * h, 77), dst(3u * w * h);
    for (auto _ : state) {
        RepackToDib(src.data(), stride, w, h, dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * w * h);
}
BENCHMARK(BM_RepackToDib)->Apply(Sizes);

// One frame through the pool as the streaming and user-interface threads pass it: write,
// publish, take, hand over (single-threaded, so only the pool's own cost is measured).
void BM_HandoffCycle(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const size_t stride = (3u * w + 3u) & ~size_t{3};
    std::vector<uint8_t> src(stride * h, 77);
    FrameHandoff pool;
    for (auto _ : state) {
        HandoffFrame f = pool.BeginWrite(3u * w * h);
        RepackToDib(src.data(), stride, w, h, f.data);
        pool.EndWrite(w, h, 0);
        benchmark::DoNotOptimize(pool.Acquire().data);
        pool.Complete();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * w * h);
}
BENCHMARK(BM_HandoffCycle)->Apply(Sizes);

// The demo camera renders one frame per 66.7 ms on its own thread.
void BM_RenderDemoFrame(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const size_t stride = (3u * w + 3u) & ~size_t{3};
    std::vector<uint8_t> dst(stride * h);
    uint64_t n = 0;
    for (auto _ : state) {
        RenderDemoFrameRgb(n++, w, h, dst.data(), stride);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RenderDemoFrame)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
