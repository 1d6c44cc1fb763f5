// The start-up reads of a profile with a large detection area: the settings and the area points
// from one snapshot of the file, against reading key by key (every read opens the file again).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "area_mask.h"
#include "detection_pass.h"
#include "profile_load.h"

namespace {

// A profile of the default settings and points area points, in a folder of its own.
class AreaProfile {
public:
    explicit AreaProfile(int points)
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("suvane-bench-profile-" + std::to_string(::getpid()) + "-" + std::to_string(points));
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "Suvane.ini").string();
        std::ofstream out(m_path);
        out << "[Config]\nLatticeSize=8\nRefleshTime=100\nSensitivity=20\nMethod=1\n"
            << "Width=320\nHeight=240\nDetectAreaNum=" << points << "\n";
        for (int i = 0; i < points; ++i)
            out << AreaPointKeyX(i) << "=" << i % 320 << "\n" << AreaPointKeyY(i) << "=" << i % 240 << "\n";
        out << "[Window]\nX=100\nY=100\nDiff=0\nBack=0\n";
    }
    ~AreaProfile() { std::filesystem::remove_all(m_dir); }
    const std::string& Path() const { return m_path; }

private:
    std::filesystem::path m_dir;
    std::string m_path;
};

void BM_StartupRead(benchmark::State& state)
{
    const AreaProfile file(static_cast<int>(state.range(0)));
    const ProfileFile profile(file.Path());
    AppRecord app;
    for (auto _ : state) {
        const ProfileSnapshot snapshot = profile.Read();
        LoadSettings(app, snapshot);
        LoadDetectionArea(app, snapshot, 640, 480);
        benchmark::DoNotOptimize(app.m_areaPoints.data());
    }
    state.counters["points"] = static_cast<double>(app.m_areaPoints.size());
}
BENCHMARK(BM_StartupRead)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same with the mask built from the area at 640 x 480, as the start goes on.
void BM_StartupReadAndMask(benchmark::State& state)
{
    const AreaProfile file(static_cast<int>(state.range(0)));
    const ProfileFile profile(file.Path());
    AppRecord app;
    FrameRing ring;
    CreateFrameBuffers(app, ring, 640, 480);
    for (auto _ : state) {
        const ProfileSnapshot snapshot = profile.Read();
        LoadSettings(app, snapshot);
        LoadDetectionArea(app, snapshot, 640, 480);
        RebuildAreaMask(app);
        benchmark::DoNotOptimize(app.m_imgMask.m_pBits);
    }
}
BENCHMARK(BM_StartupReadAndMask)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each point's two keys read from the file, as the reads went before the snapshot.
void BM_KeyByKeyRead(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const AreaProfile file(points);
    const ProfileFile profile(file.Path());
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < points; ++i)
            sum += profile.GetInt("Config", AreaPointKeyX(i), 0) + profile.GetInt("Config", AreaPointKeyY(i), 0);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_KeyByKeyRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
