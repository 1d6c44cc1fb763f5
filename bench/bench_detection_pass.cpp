// Benchmark of the detection pass: the pixel stage with the background renewal, the cell stage,
// the labelling and the boxes, as the worker runs them, at four frame sizes, for every method,
// with the averaged background off and on; beside each, its memory floor: plain memcpy moving
// the bytes the pass must at least read and write. Then the shift search of 20 objects against
// the straightforward search. A summary after the run gives each pass's ratio to its floor and
// the speed-up of the shift search, from medians when repetitions are asked for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_record.h"
#include "detection_pass.h"
#include "difference_method.h"
#include "pixel_kernels.h"
#include "reference/reference_engine.h"

namespace {

constexpr int kLattice = 8;

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
const char* const kMethodNames[] = {"BRIGHTNESS", "RGB", "SKIN", "HUE"};

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// A deterministic texture: every pixel its own grey-ish colour, hues of every kind.
uint8_t Texture(int x, int y, int c)
{
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<uint8_t>(60 + h % 90);
}

// The still scene with three skin-coloured blocks of w/11 x h/11, moved right by their own width
// from frame 0 to frame 1: the two frames differ on about 5 % of the cells.
void PaintScene(CDibImage& img, int frame)
{
    const int W = img.Width(), H = img.Height();
    const int bw = W / 11, bh = H / 11;
    const int xs[] = {W / 8, W / 2, W / 4}, ys[] = {H / 6, H / 3, (2 * H) / 3};
    for (int y = 0; y < H; ++y) {
        uint8_t* row = img.m_pBits + static_cast<size_t>(H - 1 - y) * W * 3;
        for (int x = 0; x < W; ++x) {
            bool block = false;
            for (int b = 0; b < 3; ++b) {
                const int x0 = xs[b] + frame * bw;
                block = block || (x >= x0 && x < x0 + bw && y >= ys[b] && y < ys[b] + bh);
            }
            const int t = Texture(x, y, 3) % 16;
            row[3 * x + 0] = block ? static_cast<uint8_t>(112 + t) : Texture(x, y, 0);
            row[3 * x + 1] = block ? static_cast<uint8_t>(142 + t) : Texture(x, y, 1);
            row[3 * x + 2] = block ? static_cast<uint8_t>(192 + t) : Texture(x, y, 2);
        }
    }
}

// Everything one pass needs, for one frame size; the frame alternates between two pictures.
struct PassScene {
    AppRecord app;
    CObjectAnalyzer analyzer{&app};
    FrameRing ring;
    PassState state;
    CDibImage frames[2];
    int W, H;
    int next = 0;

    PassScene(Size s, int method, bool ave) : W(s.w), H(s.h)
    {
        app.m_nLatticeSize = kLattice;
        app.m_nMethod = method;
        app.m_bAve = ave ? 1 : 0;
        app.m_bMotion = 1;
        CreateFrameBuffers(app, ring, W, H);
        for (uint32_t p = 0; p < app.m_imgMask.m_nBitsSize; p += 3)
            app.m_imgMask.m_pBits[p + 2] = 1;
        for (int f = 0; f < 2; ++f) {
            frames[f].Create(W, H);
            PaintScene(frames[f], f);
        }
        for (int i = 0; i < 12; ++i)   // fill the ring and the background: the steady state
            Pass();
    }

    // One pass as the worker runs it, without the lock and the triggers.
    void Pass()
    {
        app.m_imgFrame.m_pBits = frames[next].m_pBits;   // borrowed, as from the capture layer
        next ^= 1;
        RunPixelAndCellStages(app, ring, state, W, H);
        state.nLabelEnd = analyzer.LabelCells();
        RunBoxStage(app, state, W, H);
    }

    double CellCount() const { return double(W / kLattice) * double(H / kLattice); }
};

void BM_Pass(benchmark::State& st, Size size, int method, bool ave)
{
    PassScene scene(size, method, ave);
    for (auto _ : st) {
        scene.Pass();
        benchmark::DoNotOptimize(scene.app.m_pObjects.get());
        benchmark::ClobberMemory();
    }
    st.counters["moving%"] = 100.0 * scene.state.nMovingCells / scene.CellCount();
    st.counters["objects"] = scene.state.nLabelEnd - FIRST_LABEL;
    st.SetBytesProcessed(int64_t(st.iterations()) * 3 * size.w * size.h);
}

// The floor: F to D, B to a second buffer, M into one small buffer that stays in the first-level
// cache (read, never written to memory), and with Ave the replaced ring slot to a second buffer.
void BM_Floor(benchmark::State& st, Size size, bool ave)
{
    const size_t n = size_t{3} * size.w * size.h;
    std::vector<uint8_t> F(n, 1), B(n, 2), M(n, 3), D(n), B2(n), slot(n, 4), slot2(n);
    uint8_t scratch[4096];
    for (auto _ : st) {
        std::memcpy(D.data(), F.data(), n);
        std::memcpy(B2.data(), B.data(), n);
        for (size_t at = 0; at < n; at += sizeof scratch)
            std::memcpy(scratch, M.data() + at, std::min(sizeof scratch, n - at));
        if (ave)
            std::memcpy(slot2.data(), slot.data(), n);
        benchmark::DoNotOptimize(D.data());
        benchmark::DoNotOptimize(B2.data());
        benchmark::DoNotOptimize(scratch);
        benchmark::DoNotOptimize(slot2.data());
        benchmark::ClobberMemory();
    }
}

// The shift search: 20 objects of 6 x 4 cells, 10 % of a 640 x 480 frame.
struct TrackScene {
    static constexpr int W = 640, H = 480;
    AppRecord app;
    CObjectAnalyzer analyzer{&app};
    PassState state;
    reference::Picture refA, refB, refWork;
    reference::Grid refGrid;
    std::vector<DetectedObject> refObjects;

    TrackScene()
    {
        app.m_nLatticeSize = kLattice;
        app.m_imgFrame.Create(W, H);
        app.m_imgBackground.Create(W, H);
        PaintScene(app.m_imgFrame, 1);
        PaintScene(app.m_imgBackground, 0);
        AllocateCellGrid(app, W, H);
        const int cols = app.m_nCellCols;
        for (int k = 0; k < 20; ++k) {
            const int c0 = 2 + (k % 5) * 15, r0 = 2 + (k / 5) * 14;
            for (int r = r0; r < r0 + 4; ++r)
                for (int c = c0; c < c0 + 6; ++c)
                    app.m_pCells[static_cast<size_t>(r) * cols + c] = CELL_MOVING;
        }
        state.nLabelEnd = analyzer.LabelCells();
        RunBoxStage(app, state, W, H);

        refA = reference::Picture(W, H);
        refB = reference::Picture(W, H);
        std::memcpy(refA.bytes.data(), app.m_imgFrame.m_pBits, refA.bytes.size());
        std::memcpy(refB.bytes.data(), app.m_imgBackground.m_pBits, refB.bytes.size());
        refGrid.cols = cols;
        refGrid.rows = app.m_nCellRows;
        refGrid.cells.assign(app.m_pCells.get(), app.m_pCells.get() + size_t(cols) * app.m_nCellRows);
        refObjects.assign(app.m_pObjects.get(), app.m_pObjects.get() + (state.nLabelEnd - FIRST_LABEL));
    }
};

void BM_TrackEngine(benchmark::State& st)
{
    TrackScene scene;
    const int n = scene.state.nLabelEnd - FIRST_LABEL;
    for (auto _ : st) {
        scene.analyzer.TrackObjects(scene.app.m_imgFrame, scene.app.m_imgBackground, 5, 5, n);
        benchmark::DoNotOptimize(scene.app.m_pObjects.get());
        benchmark::ClobberMemory();
    }
    st.counters["objects"] = n;
}

void BM_TrackReference(benchmark::State& st)
{
    TrackScene scene;
    for (auto _ : st) {
        std::vector<DetectedObject> objects = scene.refObjects;
        reference::TrackObjects(scene.refA, scene.refB, scene.refGrid, kLattice, 5, 5, objects, scene.refWork);
        benchmark::DoNotOptimize(objects.data());
        benchmark::ClobberMemory();
    }
    st.counters["objects"] = static_cast<double>(scene.refObjects.size());
}

// Prints as the console does and keeps each benchmark's time (its median when there is one).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved report stays plain text.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                singles_[name] = run.GetAdjustedRealTime();
        }
    }

    // Microseconds of a benchmark, or a negative number when it did not run.
    double Time(const std::string& name) const
    {
        if (auto it = medians_.find(name); it != medians_.end())
            return it->second;
        if (auto it = singles_.find(name); it != singles_.end())
            return it->second;
        return -1;
    }

private:
    std::map<std::string, double> medians_, singles_;
};

std::string PassName(Size s, int method, bool ave)
{
    return "pass/" + SizeName(s) + "/" + kMethodNames[method] + (ave ? "/ave:on" : "/ave:off");
}
std::string FloorName(Size s, bool ave) { return "floor/" + SizeName(s) + (ave ? "/ave:on" : "/ave:off"); }

}  // namespace

int main(int argc, char** argv)
{
    for (const Size s : kSizes) {
        for (const bool ave : {false, true}) {
            benchmark::RegisterBenchmark(FloorName(s, ave).c_str(), BM_Floor, s, ave)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
            for (int method = METHOD_BRIGHTNESS; method <= METHOD_HUE; ++method)
                benchmark::RegisterBenchmark(PassName(s, method, ave).c_str(), BM_Pass, s, method, ave)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("track/engine", BM_TrackEngine)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("track/reference", BM_TrackReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nDetection pass against its memory floor (L = %d, kernels: %s; times in us)\n", kLattice,
                KernelPathName(ActiveKernelPath()));
    std::printf("%-10s %-11s %-4s %10s %10s %7s\n", "size", "method", "Ave", "pass", "floor", "ratio");
    for (const Size s : kSizes)
        for (const bool ave : {false, true}) {
            const double floor = reporter.Time(FloorName(s, ave));
            for (int method = METHOD_BRIGHTNESS; method <= METHOD_HUE; ++method) {
                const double pass = reporter.Time(PassName(s, method, ave));
                if (pass < 0 || floor <= 0)
                    continue;
                std::printf("%-10s %-11s %-4s %10.1f %10.1f %7.2f\n", SizeName(s).c_str(), kMethodNames[method],
                            ave ? "on" : "off", pass, floor, pass / floor);
            }
        }
    const double engine = reporter.Time("track/engine"), ref = reporter.Time("track/reference");
    if (engine > 0 && ref > 0)
        std::printf("\nShift search, 20 objects on 10%% of 640x480: engine %.1f us, reference %.1f us, %.1fx faster\n",
                    engine, ref, ref / engine);
    return 0;
}
