// The off-screen surface's share of a display cycle: the 1:1 picture copy, cell frames,
// object markers, the texts, and the front copy with its conversion to the window's format.
#include <cstdint>
#include <vector>

#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "memory_surface.h"
#include "pixel_convert.h"

namespace {

std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> bits(static_cast<size_t>(3) * w * h);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    return bits;
}

void BM_StretchOneToOne(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bits = Picture(w, h);
    MemorySurface s(w, h);
    for (auto _ : state) {
        s.StretchDIBits(0, 0, w, h, w, h, bits.data(), 3 * w);
        benchmark::DoNotOptimize(s.Bits());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * w * h);
}
BENCHMARK(BM_StretchOneToOne)->Args({174, 144})->Args({320, 240})->Args({640, 480})->Args({1920, 1080});

void BM_StretchHalf(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    const std::vector<uint8_t> bits = Picture(w, h);
    MemorySurface s(w / 2, h / 2);
    for (auto _ : state) {
        s.StretchDIBits(0, 0, w / 2, h / 2, w, h, bits.data(), 3 * w);
        benchmark::DoNotOptimize(s.Bits());
    }
}
BENCHMARK(BM_StretchHalf);

// Every cell of a 320 x 240 picture with L = 8 framed: the worst case of the cell frames.
void BM_AllCellFrames(benchmark::State& state)
{
    MemorySurface s(320, 240);
    for (auto _ : state) {
        for (int r = 0; r <= 30; ++r)
            for (int c = 0; c <= 40; ++c)
                s.FrameRect({c * 8, r * 8, (c + 1) * 8 + 1, (r + 1) * 8 + 1}, {255, 255, 0});
        benchmark::DoNotOptimize(s.Bits());
    }
}
BENCHMARK(BM_AllCellFrames);

void BM_ObjectMarker(benchmark::State& state)
{
    MemorySurface s(320, 240);
    s.SelectPen(1, {0, 255, 0});
    const int cx = 160, cy = 120;
    for (auto _ : state) {
        s.Arc(cx - 15, cy - 15, cx + 15, cy + 15, cx + 15, cy + 15, cx + 15, cy + 15);
        s.MoveTo(cx - 20, cy);
        s.LineTo(cx + 20, cy);
        s.MoveTo(cx, cy - 20);
        s.LineTo(cx, cy + 20);
        s.MoveTo(cx, cy - 20);
        s.LineTo(cx + 20, cy - 25);
        benchmark::DoNotOptimize(s.Bits());
    }
}
BENCHMARK(BM_ObjectMarker);

void BM_BannerText(benchmark::State& state)
{
    MemorySurface s(320, 240);
    s.SelectFont({15, "ＭＳ Ｐゴシック"});
    s.SetTextColor({0, 255, 0});
    s.SetBkTransparent(true);
    for (auto _ : state) {
        s.TextOut(82, 115, "Moving Object Detected");
        benchmark::DoNotOptimize(s.Bits());
    }
}
BENCHMARK(BM_BannerText);

// The labels of one object: the display selects the small font for them and the large one
// again at the next cycle.
void BM_MarkerLabelsWithFontSwitch(benchmark::State& state)
{
    MemorySurface s(320, 240);
    s.SetTextColor({0, 255, 0});
    s.SetBkTransparent(true);
    for (auto _ : state) {
        s.SelectFont({15, "ＭＳ Ｐゴシック"});
        s.SelectFont({8, "ＭＳ Ｐゴシック"});
        s.TextOut(183, 92, "(160, 120)");
        s.TextOut(183, 100, "12");
        benchmark::DoNotOptimize(s.Bits());
    }
}
BENCHMARK(BM_MarkerLabelsWithFontSwitch);

}  // namespace

// The front copy: the composed 24-bit picture converted to the backing store's 32-bit format.
void BM_CopyToFront(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bits = Picture(w, h);
    MemorySurface s(w, h);
    s.StretchDIBits(0, 0, w, h, w, h, bits.data(), 3 * w);
    QImage front;
    for (auto _ : state) {
        s.CopyTo(front);
        benchmark::DoNotOptimize(front.constBits());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * w * h);
}
BENCHMARK(BM_CopyToFront)->Args({640, 480})->Args({1920, 1080});

// The conversion kernels alone, a 640-pixel row: one pixel at a time and the shuffle.
void BM_BgrRowToXrgb(benchmark::State& state)
{
    const bool vector = state.range(0) != 0;
    const int w = 640;
    const std::vector<uint8_t> row = Picture(w, 1);
    std::vector<uint32_t> out(w);
    if (vector && !BgrRowToXrgbVector(row.data(), out.data(), w)) {
        state.SkipWithError("no vector form on this processor");
        return;
    }
    for (auto _ : state) {
        if (vector)
            BgrRowToXrgbVector(row.data(), out.data(), w);
        else
            BgrRowToXrgbScalar(row.data(), out.data(), w);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * w);
}
BENCHMARK(BM_BgrRowToXrgb)->ArgName("vector")->Arg(0)->Arg(1);

// Qt painting the picture onto a 32-bit backing store, from the old 24-bit front and from the
// 32-bit one.
void BM_PaintFront(benchmark::State& state)
{
    const int w = 640, h = 480;
    const std::vector<uint8_t> bits = Picture(w, h);
    MemorySurface s(w, h);
    s.StretchDIBits(0, 0, w, h, w, h, bits.data(), 3 * w);
    QImage front = state.range(0) ? QImage() : s.Image();
    if (state.range(0))
        s.CopyTo(front);
    QImage store(w, h, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&store);
        painter.drawImage(0, 0, front);
        painter.end();
        benchmark::DoNotOptimize(store.constBits());
    }
}
BENCHMARK(BM_PaintFront)->ArgName("rgb32")->Arg(0)->Arg(1);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    InstallFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
