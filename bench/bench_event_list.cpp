// The event list with a log of 10,000 events, each with a picture: reading the log, opening
// the window until its first rows are painted with their thumbnails, and scrolling a page at a
// time through it (every page reads the thumbnails it shows).
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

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
        if (events.size() != kEvents)
            state.SkipWithError("the log lost events");
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

void BM_OpenList(benchmark::State& state)
{
    for (auto _ : state) {
        CEventListDlg dlg;
        dlg.SetFolder(Folder());
        dlg.show();
        QCoreApplication::processEvents();
        // The first page painted, thumbnails read: what the user waits for.
        benchmark::DoNotOptimize(dlg.List()->viewport()->grab());
        if (dlg.Model()->rowCount() != kEvents)
            state.SkipWithError("rows missing");
    }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond);

void BM_ScrollPage(benchmark::State& state)
{
    CEventListDlg dlg;
    dlg.SetFolder(Folder());
    dlg.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = dlg.List()->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value += bar->pageStep();
        if (value > bar->maximum())
            value = 0;
        bar->setValue(value);
        // Paints the rows now shown, reading their thumbnails.
        benchmark::DoNotOptimize(dlg.List()->viewport()->grab());
    }
    state.counters["rows_per_page"] =
        static_cast<double>(kEvents) * bar->pageStep() / std::max(bar->maximum() + bar->pageStep(), 1);
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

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
    return 0;
}
