// The timeline with 100,000 events over 30 days on 4 cameras (25,000 a camera, their clips
// there, a tenth of them "person"; today holds a whole day's share, up to now, whatever the
// hour): opening the window on today (until its first picture is painted; with the times until
// today's marks and every mark are read), opening it until the first picture that holds today's
// marks, zooming one notch of the wheel and panning by a drag step, each with the repaint it
// causes, and the memory of the marks. Run: build/bench/bench/bench_timeline (offscreen).
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "event_log.h"
#include "profile_file.h"
#include "timeline_view.h"
#include "timeline_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCameras = 4;
constexpr int kPerCamera = 25'000;
constexpr int kDays = 30;

double StatusMb(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    return 0;
}

fs::path Root() { return fs::temp_directory_path() / "suvane-bench-timeline"; }

// The folders, made once: events spread over the 29 days before today and over today up to
// now (as many as on another day), 3 to 60 s long, in time order.
const std::vector<std::string>& Folders()
{
    static const std::vector<std::string> folders = [] {
        fs::remove_all(Root());
        std::vector<std::string> out;
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        const QDate today = QDate::currentDate();
        for (int c = 0; c < kCameras; ++c) {
            const fs::path dir = Root() / ("cam" + std::to_string(c + 1));
            fs::create_directories(dir);
            std::ofstream log(dir / kEventLogName);
            for (int k = 0; k < kPerCamera; ++k) {
                const int day = static_cast<int>(int64_t{k} * kDays / kPerCamera);
                const int firstOfDay = static_cast<int>((int64_t{day} * kPerCamera + kDays - 1) / kDays);
                const int ofDay = static_cast<int>((int64_t{day + 1} * kPerCamera + kDays - 1) / kDays) - firstOfDay;
                const QDate date = today.addDays(day - (kDays - 1));
                const int64_t dayStart = QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
                const int64_t dayEnd = QDateTime(date.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
                const int64_t span = date == today ? std::max<int64_t>(now - dayStart, 60'000) : dayEnd - dayStart;
                const int64_t step = std::max<int64_t>(span / ofDay, 2);
                EventRecord r;
                r.startMs = dayStart + (k - firstOfDay) * step + (k * 7919 + c * 104729) % (step / 2);
                r.endMs = r.startMs + 3'000 + (k * 31 + c) % 57'000;
                r.clip = "clip-" + std::to_string(k) + ".avi";
                r.picture = "clip-" + std::to_string(k) + ".jpg";
                r.peakObjects = 1 + k % 5;
                r.hasBox = true;
                r.largestBox = RECT{10, 10, 100, 90};
                std::string line = FormatEventLine(r);
                if (k % 10 == 0)
                    line.insert(1, "\"kind\":\"person\",");
                log << line << '\n';
                std::ofstream(dir / r.clip);
            }
            out.push_back(dir.string());
        }
        return out;
    }();
    return folders;
}

// The window as it opens: its folders from the profile.
std::unique_ptr<TimelineWindow> MakeWindow()
{
    static const ProfileFile profile = [] {
        ProfileFile p((Root() / "Suvane.ini").string());
        WriteTimelineFolders(p, Folders());
        return p;
    }();
    auto window = std::make_unique<TimelineWindow>(&profile, Folders()[0]);
    window->resize(1400, 800);
    return window;
}

bool AllRead(const TimelineView* view)
{
    for (int k = 0; k < view->Cameras(); ++k)
        if (!view->CameraAt(k).row.Complete())
            return false;
    return view->Cameras() == kCameras;
}

// Whether every camera has its marks of today (the newest come first).
bool TodayRead(const TimelineView* view, int64_t dayStart)
{
    for (int k = 0; k < view->Cameras(); ++k) {
        const auto& marks = view->CameraAt(k).row.Marks();
        if (view->CameraAt(k).row.Complete())
            continue;
        if (marks.empty() || marks.front().startMs > dayStart)
            return false;
    }
    return view->Cameras() == kCameras;
}

void Wait(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_OpenOnToday(benchmark::State& state)
{
    Folders();
    double today = 0, whole = 0, rss = 0, marksMb = 0;
    for (auto _ : state) {
        const double rssBefore = StatusMb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        auto window = MakeWindow();
        window->show();
        window->View()->repaint();   // the first picture of the window, on today
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        const int64_t dayStart = window->View()->DayStartMs();
        Wait([&] { return TodayRead(window->View(), dayStart); });
        today += clock.elapsed();
        Wait([&] { return AllRead(window->View()); });
        whole += clock.elapsed();
        size_t marks = 0;
        for (int k = 0; k < window->View()->Cameras(); ++k)
            marks += window->View()->CameraAt(k).row.Marks().size();
        if (marks != size_t{kCameras} * kPerCamera)
            state.SkipWithError("not every event was read");
        marksMb += static_cast<double>(marks * sizeof(TimelineMark)) / (1024.0 * 1024.0);
        rss += StatusMb("VmRSS:") - rssBefore;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["today_marks_ms"] = today / n;
    state.counters["all_marks_ms"] = whole / n;
    state.counters["marks_mb"] = marksMb / n;
    state.counters["rss_growth_mb"] = rss / n;
}
BENCHMARK(BM_OpenOnToday)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// From making the window to the first picture that holds every camera's marks of today: the
// window opened and painted, the events taken as they come, and painted again once they are
// all there (the window is closed then, with the rest of the logs still being read).
void BM_OpenToTodaysMarksPainted(benchmark::State& state)
{
    Folders();
    double longest = 0, firstPicture = 0;
    size_t today = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto window = MakeWindow();
        window->show();
        window->View()->repaint();
        firstPicture += clock.nsecsElapsed() / 1e6;
        const int64_t dayStart = window->View()->DayStartMs();
        while (!TodayRead(window->View(), dayStart) && clock.elapsed() < 120'000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        window->View()->repaint();
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1e3);
        longest = std::max(longest, ms);
        for (int k = 0; k < window->View()->Cameras(); ++k)
            today += window->View()->CameraAt(k).row.Near(dayStart, window->View()->DayEndMs()).size();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_picture_ms"] = firstPicture / n;
    state.counters["longest_ms"] = longest;
    state.counters["today_marks"] = static_cast<double>(today) / n;
}
BENCHMARK(BM_OpenToTodaysMarksPainted)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One window, read whole, kept for the zoom and pan benchmarks.
std::unique_ptr<TimelineWindow> g_loaded;   // gone before the application

TimelineWindow* Loaded()
{
    if (!g_loaded) {
        g_loaded = MakeWindow();
        g_loaded->show();
        Wait([&] { return AllRead(g_loaded->View()); });
    }
    return g_loaded.get();
}

// One notch of the wheel in or out about the middle (24 h down to a minute and back), repainted.
void BM_Zoom(benchmark::State& state)
{
    TimelineView* view = Loaded()->View();
    view->ShowRange(view->DayStartMs(), view->DayEndMs() - view->DayStartMs());
    bool in = true;
    double longest = 0;
    const int x = view->PlotRect().center().x();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        view->ZoomAt(x, in ? 0.8 : 1.25);
        view->repaint();
        const double ms = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1e3);
        if (view->SpanMs() == TimelineView::kMinSpanMs)
            in = false;
        else if (view->SpanMs() == view->DayEndMs() - view->DayStartMs())
            in = true;
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_Zoom)->UseManualTime()->Iterations(640)->Unit(benchmark::kMillisecond);

// A drag step of 40 pixels across today at the span given (minutes), back and forth, repainted.
void BM_Pan(benchmark::State& state)
{
    TimelineView* view = Loaded()->View();
    const int64_t span = state.range(0) * 60'000;
    view->ShowRange(view->DayStartMs(), span);
    int direction = -1;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const int64_t before = view->ViewStartMs();
        view->PanBy(40 * direction);
        view->repaint();
        const double ms = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1e3);
        if (view->ViewStartMs() == before)
            direction = -direction;
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_Pan)->Arg(24 * 60 / 4)->Arg(60)->Arg(1)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_loaded.reset();
    fs::remove_all(Root());
    return 0;
}
