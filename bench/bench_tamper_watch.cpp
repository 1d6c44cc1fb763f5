// The running program's tamper watch on one detection pass (LiveTamper::Observe, as the worker
// calls it under the frame lock): the grid's sums over the whole picture, the look against the
// reference and the reference's update, at 640 x 480, 1280 x 720 and 1920 x 1080, on the demo
// scene moving from pass to pass; and with the watch off (TamperAlarm=0), what every pass pays
// then. Compare with the detection pass of suvane_bench at the same size.
#include <benchmark/benchmark.h>

#include <vector>

#include "app_record.h"
#include "demo_scene.h"
#include "event_hub.h"
#include "live_tamper.h"

namespace {

void BM_LiveTamperPass(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    AppRecord app;
    app.m_bTamperAlarm = static_cast<int32_t>(state.range(2));
    app.m_nTamperTime = 5;
    EventHub hub;   // no sink: nothing is published while the scene is normal anyway
    LiveTamper tamper(app, hub);
    // A few frames of the scene, each a camera picture as the frame store keeps it.
    constexpr int kFrames = 8;
    std::vector<CDibImage> frames(kFrames);
    for (int k = 0; k < kFrames; ++k) {
        frames[k].Create(w, h);
        RenderDemoFrameRgb(static_cast<uint64_t>(k) * 4, w, h, frames[k].m_pBits, static_cast<size_t>(w) * 3);
    }
    PassFacts facts;
    facts.width = w;
    facts.height = h;
    uint32_t tick = 0;
    int k = 0;
    for (auto _ : state) {
        facts.tick = tick += 100;
        facts.frame = &frames[k];
        k = (k + 1) % kFrames;
        benchmark::DoNotOptimize(tamper.Observe(facts, 1766400000000 + tick));
    }
    state.counters["tampers"] = static_cast<double>(tamper.Current() != TamperKind::None);
}

}  // namespace

BENCHMARK(BM_LiveTamperPass)
    ->ArgNames({"w", "h", "alarm"})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Args({640, 480, 0})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
