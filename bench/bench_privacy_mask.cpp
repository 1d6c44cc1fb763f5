// The privacy mask on one picture: applying the raster (what every camera picture pays), and
// making it (once per picture size). 640 x 480 and 1920 x 1080, 1 and 20 polygons, black and
// pixelated. Compare with the detection pass of bench_detection_pass at the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "privacy_mask.h"

namespace {

// One large polygon (about a quarter of the picture), or 20 of 5 to 8 points spread over it,
// each about 1/60 of the picture; seeded, so every run masks the same pixels.
PrivacyMasks BenchMasks(int w, int h, int count, int32_t mode)
{
    PrivacyMasks masks{w, h, {}};
    if (count == 1) {
        masks.polygons.push_back({{{w / 4, h / 4}, {3 * w / 4, h / 5}, {w * 2 / 3, 3 * h / 4}, {w / 5, 2 * h / 3}}, mode});
        return masks;
    }
    std::mt19937 rng(20);
    for (int k = 0; k < count; ++k) {
        const int cx = static_cast<int>(rng() % w), cy = static_cast<int>(rng() % h);
        const int r = w / 16;
        PrivacyPolygon p{{}, mode};
        const int n = 5 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            const double a = 6.2831853 * i / n;
            p.points.push_back({cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a))});
        }
        masks.polygons.push_back(std::move(p));
    }
    return masks;
}

void BM_ApplyPrivacyMask(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const PrivacyMasks masks = BenchMasks(w, h, static_cast<int>(state.range(2)), static_cast<int32_t>(state.range(3)));
    const PrivacyRaster raster(masks, w, h);
    std::vector<uint8_t> picture(3 * static_cast<size_t>(w) * h);
    std::mt19937 rng(1);
    for (uint8_t& b : picture)
        b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> original = picture;
    for (auto _ : state) {
        state.PauseTiming();
        picture = original;   // every pass masks a fresh camera picture
        state.ResumeTiming();
        raster.Apply(picture.data() + (h - 1) * 3 * static_cast<ptrdiff_t>(w), -3 * static_cast<ptrdiff_t>(w));
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    size_t masked = 0;
    for (uint8_t c : PrivacyCoverage(masks, w, h))
        masked += c != kCoverNone;
    state.counters["masked_share"] = static_cast<double>(masked) / (static_cast<double>(w) * h);
}

void BM_RasterisePrivacyMask(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const PrivacyMasks masks = BenchMasks(w, h, static_cast<int>(state.range(2)), static_cast<int32_t>(state.range(3)));
    for (auto _ : state) {
        PrivacyRaster raster(masks, w, h);
        benchmark::DoNotOptimize(&raster);
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"w", "h", "polygons", "mode"});
    for (const auto& size : {std::pair{640, 480}, std::pair{1920, 1080}})
        for (int polygons : {1, 20})
            for (int mode : {kPrivacyBlack, kPrivacyPixelated})
                b->Args({size.first, size.second, polygons, mode});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_ApplyPrivacyMask)->Apply(Sizes);
BENCHMARK(BM_RasterisePrivacyMask)->Apply(Sizes);
BENCHMARK_MAIN();
