// The event list with a log of 10,000 events, each with a picture: reading the log, opening
// the window until its first rows are painted with their thumbnails, and scrolling a page at a
// time through it (every page reads the thumbnails it shows). BM_LargeLog/N: a log of N events
// (10^6: 230 MB, 10^7: 2.3 GB): the time to the first rows, to the whole index, to a new event's
// row, the longest the user-interface thread was kept from its events meanwhile, and memory.
#include <QApplication>
#include <QImage>
#include <QAbstractItemView>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "event_files.h"
#include "event_list_dlg.h"
#include "event_log.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEvents = 10000;

// A folder with kEvents events, each with a clip file and a 320 x 240 picture, made once.
const std::string& Folder()
{
    static const std::string folder = [] {
        const fs::path dir = fs::temp_directory_path() / "suvane-bench-event-list";
        fs::remove_all(dir);
        fs::create_directories(dir);
        QImage picture(320, 240, QImage::Format_RGB888);
        picture.fill(QColor(90, 110, 80));
        const std::string jpeg = EncodeEventPicture(picture);
        std::ofstream log(EventLogPath(dir.string()));
        for (int n = 0; n < kEvents; ++n) {
            EventRecord e;
            e.startMs = 1766400000000 + int64_t{n} * 60000;
            e.endMs = e.startMs + 3000;
            e.clip = "event-" + std::to_string(n) + ".avi";
            e.picture = PictureNameForClip(e.clip);
            e.peakObjects = n % 9;
            e.hasBox = true;
            e.largestBox = RECT{n % 200, 10, n % 200 + 40, 60};
            log << FormatEventLine(e) << '\n';
            std::ofstream(dir / e.picture, std::ios::binary) << jpeg;
        }
        return dir.string();
    }();
    return folder;
}

void BM_ReadLog(benchmark::State& state)
{
    const std::string log = EventLogPath(Folder());
    for (auto _ : state) {
        const std::vector<EventRecord> events = ReadEventLog(log);
        if (events.size() != static_cast<size_t>(kEvents))
            state.SkipWithError("the log lost events");
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

// Runs the event loop until done (or 10 minutes).
template <class F>
bool Until(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 600000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_OpenList(benchmark::State& state)
{
    for (auto _ : state) {
        CEventListDlg dlg;
        dlg.SetFolder(Folder());
        dlg.show();
        Until([&] { return dlg.Model()->Complete(); });
        // The first page painted, thumbnails read: what the user waits for.
        benchmark::DoNotOptimize(dlg.List()->viewport()->grab());
        if (dlg.Model()->rowCount() != kEvents)
            state.SkipWithError("rows missing");
    }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond);

// A folder of 25,000 clips (empty files) and a log of their events, made once.
const std::string& ClipFolder()
{
    static const std::string folder = [] {
        const fs::path dir = fs::temp_directory_path() / "suvane-bench-event-list-clips";
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream log(EventLogPath(dir.string()));
        for (int n = 0; n < 25000; ++n) {
            EventRecord e;
            e.startMs = 1766400000000 + int64_t{n} * 60000;
            e.endMs = e.startMs + 3000;
            e.clip = "event-" + std::to_string(n) + ".avi";
            log << FormatEventLine(e) << '\n';
            std::ofstream(dir / e.clip, std::ios::binary);
        }
        return dir.string();
    }();
    return folder;
}

// How long the window's thread is held by the list's opening on a folder of 25,000 clips: the
// call that gives it its folder (the rows are read on the reader's thread meanwhile).
void BM_OpenFolderOfManyClips(benchmark::State& state)
{
    const std::string& folder = ClipFolder();
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = std::make_unique<CEventListDlg>();
        state.ResumeTiming();
        dlg->SetFolder(folder);
        state.PauseTiming();
        Until([&] { return dlg->Model()->Complete(); });
        if (dlg->Model()->rowCount() != 25000)
            state.SkipWithError("rows missing");
        dlg.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFolderOfManyClips)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ScrollPage(benchmark::State& state)
{
    CEventListDlg dlg;
    dlg.SetFolder(Folder());
    dlg.show();
    Until([&] { return dlg.Model()->Complete(); });
    QScrollBar* bar = dlg.List()->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value += bar->pageStep();
        if (value > bar->maximum())
            value = 0;
        bar->setValue(value);
        // Paints the rows now shown and waits for their thumbnails.
        benchmark::DoNotOptimize(dlg.List()->viewport()->grab());
        Until([&] { return dlg.Model()->ThumbnailsPending() == 0; });
        benchmark::DoNotOptimize(dlg.List()->viewport()->grab());
    }
    state.counters["rows_per_page"] =
        static_cast<double>(kEvents) * bar->pageStep() / std::max(bar->maximum() + bar->pageStep(), 1);
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

// kB of a field of /proc/self/status (VmRSS, VmHWM).
double StatusMb(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    return 0;
}

// A log of count events, written fast from one formatted line; the newest 50 have pictures.
std::string LargeFolder(int64_t count)
{
    const fs::path dir = fs::temp_directory_path() / ("suvane-bench-event-log-" + std::to_string(count));
    fs::create_directories(dir);
    const std::string log = EventLogPath(dir.string());
    std::error_code ec;
    if (fs::exists(log) && fs::file_size(log, ec) > uint64_t(count) * 100)
        return dir.string();
    EventRecord e;
    e.startMs = 1766400000000;
    e.endMs = e.startMs + 7000;
    e.clip = "e#########.avi";
    e.picture = "e#########.jpg";
    e.peakObjects = 3;
    e.hasBox = true;
    e.largestBox = RECT{10, 10, 60, 60};
    const std::string line = FormatEventLine(e) + "\n";
    const size_t first = line.find("#########"), second = line.find("#########", first + 9);
    std::FILE* out = std::fopen(log.c_str(), "wb");
    std::string block;
    for (int64_t n = 0; n < count; ++n) {
        std::string l = line;
        char digits[24];
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(n));
        l.replace(first, 9, digits);
        l.replace(second, 9, digits);
        block += l;
        if (block.size() > (8 << 20)) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    QImage picture(320, 240, QImage::Format_RGB888);
    picture.fill(QColor(90, 110, 80));
    const std::string jpeg = EncodeEventPicture(picture);
    for (int64_t n = std::max<int64_t>(0, count - 50); n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "e%09lld.jpg", static_cast<long long>(n));
        std::ofstream(dir / name, std::ios::binary) << jpeg;
    }
    return dir.string();
}

void BM_LargeLog(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const std::string folder = LargeFolder(count);
    const double rssBefore = StatusMb("VmRSS:");
    // The longest the event loop went without running a 10 ms timer: what the window and the
    // recording (whose frames pass the user-interface thread) would have waited.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    for (auto _ : state) {
        CEventListDlg dlg;
        QElapsedTimer t;
        t.start();
        sinceTick.start();
        ticker.start();
        dlg.SetFolder(folder);
        dlg.show();
        Until([&] { return dlg.Model()->rowCount() > 0; });
        dlg.List()->doItemsLayout();
        dlg.List()->viewport()->grab();
        const double firstRows = t.nsecsElapsed() / 1e6;
        Until([&] { return dlg.Model()->ThumbnailsPending() == 0; });
        const double firstThumbs = t.nsecsElapsed() / 1e6;
        Until([&] { return dlg.Model()->Complete(); });
        const double whole = t.nsecsElapsed() / 1e6;
        if (dlg.Model()->rowCount() != count)
            state.SkipWithError("rows missing");
        const double rssIndexed = StatusMb("VmRSS:");
        // A new event, as the writer thread appends it and tells the window.
        std::vector<double> follows;
        for (int k = 0; k < 20; ++k) {
            EventRecord e;
            e.startMs = 1766400000000 + k;
            e.endMs = e.startMs + 7000;
            e.clip = "new-" + std::to_string(k) + ".avi";
            const int rows = dlg.Model()->rowCount();
            QElapsedTimer a;
            a.start();
            std::string error;
            AppendEvent(EventLogPath(folder), e, error);
            dlg.Reload();
            Until([&] { return dlg.Model()->rowCount() == rows + 1; });
            follows.push_back(a.nsecsElapsed() / 1e6);
        }
        ticker.stop();
        std::sort(follows.begin(), follows.end());
        state.counters["first_rows_ms"] = firstRows;
        state.counters["first_thumbnails_ms"] = firstThumbs;
        state.counters["whole_index_ms"] = whole;
        state.counters["append_median_ms"] = follows[follows.size() / 2];
        state.counters["append_max_ms"] = follows.back();
        state.counters["ui_longest_wait_ms"] = static_cast<double>(longestGap);
        state.counters["rss_index_mb"] = rssIndexed - rssBefore;
        state.counters["rss_peak_mb"] = StatusMb("VmHWM:");
        // The appended lines go, so the next run starts from the same log.
        const uint64_t size = fs::file_size(EventLogPath(folder));
        std::string tail;
        for (int k = 0; k < 20; ++k) {
            EventRecord e;
            e.startMs = 1766400000000 + k;
            e.endMs = e.startMs + 7000;
            e.clip = "new-" + std::to_string(k) + ".avi";
            tail += FormatEventLine(e) + "\n";
        }
        fs::resize_file(EventLogPath(folder), size - tail.size());
    }
}
BENCHMARK(BM_LargeLog)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(fs::temp_directory_path() / "suvane-bench-event-list");
    // The large logs are kept for the next run unless SUVANE_BENCH_KEEP_LOGS=0.
    if (qgetenv("SUVANE_BENCH_KEEP_LOGS") == "0")
        for (const char* n : {"1000000", "10000000"})
            fs::remove_all(fs::temp_directory_path() / (std::string("suvane-bench-event-log-") + n));
    return 0;
}
