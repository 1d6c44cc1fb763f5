// The cost of confirming an event: one check of the regions around its moving objects by the
// built-in people detector, on the repository's crop of people walking pasted into a camera
// picture of each size. A running event is checked at most every kCheckIntervalMs, so the share
// of one core the detector takes while an event runs is the time of a check times the checks
// a second (the counter "core_share"). With nothing moving there is no region and no check:
// the "NothingMoves" case is what a pass then costs the confirmation (the copy of no crop).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <string>
#include <vector>

#include "fixture_pictures.h"
#include "object_check.h"

namespace {

struct Scene {
    std::vector<uint8_t> dib;
    BgrPicture picture;
    std::vector<RECT> boxes;   // the moving objects' boxes around the two people
};

Scene MakeScene(int width, int height)
{
    const QImage people = fixture_pictures::Load("person.jpg");
    Scene s;
    const int x = width / 3, y = height / 3;
    s.dib = fixture_pictures::PasteDib(people, x, y, width, height);
    s.picture = BgrPicture{s.dib.data(), width, height};
    s.boxes.push_back(RECT{x, y, x + people.width() / 2, y + people.height()});
    s.boxes.push_back(RECT{x + people.width() / 2, y, x + people.width(), y + people.height()});
    return s;
}

void BM_CheckWhileAnEventRuns(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string error;
    const auto detector = MakeObjectDetector(DetectorSettings{}, error);
    if (!detector) {
        state.SkipWithError(error.c_str());
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        const CheckJob job = MakeCheckJob(scene.picture, scene.boxes);
        const CheckDone done = RunCheck(*detector, job);
        found += done.found.size();
        benchmark::DoNotOptimize(done);
    }
    state.counters["found_per_check"] = benchmark::Counter(static_cast<double>(found) / state.iterations());
    // Checks a second while an event runs, times the time of one: the share of a core.
    // (kCheckIntervalMs / 1000 x iterations / seconds), inverted: seconds of checking a second.
    state.counters["core_share"] = benchmark::Counter(
        kCheckIntervalMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckWhileAnEventRuns)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NothingMoves(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<RECT> none;
    for (auto _ : state) {
        const CheckJob job = MakeCheckJob(scene.picture, none);
        benchmark::DoNotOptimize(job.crops.size());
    }
}
BENCHMARK(BM_NothingMoves)->Args({640, 480})->Args({1920, 1080});

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // QImage's JPEG reader for the fixture
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
