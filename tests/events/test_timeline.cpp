// The timeline window on real logs of two cameras over two days: the painted marks at their
// times at three zoom levels, zooming and panning, the hover, a click playing the right clip at
// the right offset through a real playbin, a line appended appearing, clips and folders that go
// away, cut and foreign lines, the folders kept in the profile.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gst/gst.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "event_list_dlg.h"
#include "event_log.h"
#include "gst_init.h"
#include "profile_file.h"
#include "timeline_marks.h"
#include "timeline_player.h"
#include "timeline_view.h"
#include "timeline_window.h"

namespace fs = std::filesystem;

namespace {

const QDate kDay1(2025, 3, 10);
const QDate kDay2(2025, 3, 11);

int64_t At(QDate day, int h, int m, int s = 0) { return QDateTime(day, QTime(h, m, s)).toMSecsSinceEpoch(); }

// A real clip of 30 s at 5 pictures a second, made once for the whole program; its folder
// goes when the program ends.
struct SampleClipFolder {
    std::string folder;
    std::string clip;
    ~SampleClipFolder()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const std::string& SampleClip()
{
    static const SampleClipFolder sample = [] {
        std::string dir = (fs::temp_directory_path() / "suvane-timeline-clip.XXXXXX").string();
        const std::string folder = mkdtemp(dir.data());
        const std::string clip = folder + "/sample.avi";
        EXPECT_TRUE(EnsureGStreamer());
        GError* error = nullptr;
        const std::string launch = "videotestsrc num-buffers=150 pattern=ball ! video/x-raw,width=160,height=120,framerate=5/1 "
                                   "! videoconvert ! video/x-raw,format=I420 ! jpegenc ! avimux ! filesink location=" + clip;
        GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
        EXPECT_TRUE(pipeline) << (error ? error->message : "");
        g_clear_error(&error);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* done = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_TRUE(done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS);
        if (done)
            gst_message_unref(done);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return SampleClipFolder{folder, clip};
    }();
    return sample.clip;
}

struct FixtureEvent {
    int camera;        // 0: camA, 1: camB
    int64_t startMs;
    int64_t endMs;
    const char* kind;  // the line's "kind", or null for none
    bool clip;         // whether its clip is there
    int64_t clipStartMs = 0;
    MarkKind shown = MarkKind::Motion;
};

class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "suvane-timeline.XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        for (const char* cam : {"camA", "camB"})
            fs::create_directories(m_root / cam);
        events = {
            {0, At(kDay1, 8, 0), At(kDay1, 8, 0, 30), nullptr, true},
            {0, At(kDay2, 9, 0), At(kDay2, 9, 10), nullptr, true},
            {0, At(kDay2, 12, 0), At(kDay2, 12, 0, 20), "person", true, At(kDay2, 11, 59, 57), MarkKind::Person},
            {0, At(kDay2, 12, 0, 40), At(kDay2, 12, 0, 50), "tamper", true, 0, MarkKind::Tamper},
            {1, At(kDay2, 9, 30), At(kDay2, 9, 30, 40), "camera-lost", true, 0, MarkKind::CameraLost},
            {1, At(kDay2, 15, 0), At(kDay2, 15, 20), nullptr, false},
            {1, At(kDay2, 20, 0), At(kDay2, 20, 0, 10), "something-new", true},
            {1, At(kDay1, 23, 0), At(kDay1, 23, 0, 30), "object", true, 0, MarkKind::Object},
        };
        for (size_t k = 0; k < events.size(); ++k) {
            // A cut line and a foreign line among the events of camA.
            if (k == 2)
                Append(0, "{\"start\":\"2025-03-11T10:00:00.000+00:00\",\"end\":");
            if (k == 3)
                Append(0, "something else entirely");
            WriteLine(static_cast<int>(k));
        }
    }
    void TearDown() override
    {
        window.reset();
        fs::remove_all(m_root);
    }

    std::string Folder(int camera) const { return (m_root / (camera == 0 ? "camA" : "camB")).string(); }
    std::string ClipOf(int k) const { return "clip-" + std::to_string(k) + ".avi"; }
    std::string ClipPath(int k) const { return Folder(events[static_cast<size_t>(k)].camera) + "/" + ClipOf(k); }

    void Append(int camera, const std::string& line)
    {
        std::ofstream(EventLogPath(Folder(camera)), std::ios::app) << line << "\n";
    }
    void WriteLine(int k)
    {
        const FixtureEvent& f = events[static_cast<size_t>(k)];
        EventRecord r;
        r.startMs = f.startMs;
        r.endMs = f.endMs;
        r.clipStartMs = f.clipStartMs;
        r.clip = ClipOf(k);
        r.hasBox = true;
        r.largestBox = RECT{10, 20, 60, 80};
        std::string line = FormatEventLine(r);
        if (f.kind)
            line.insert(1, std::string("\"kind\":\"") + f.kind + "\",");
        if (f.clip)
            fs::copy_file(SampleClip(), ClipPath(k), fs::copy_options::overwrite_existing);
        Append(f.camera, line);
    }

    void Open(const ProfileFile* profile = nullptr)
    {
        window = std::make_unique<TimelineWindow>(profile, Folder(0));
        if (!profile)
            window->AddFolder(Folder(1));
        window->resize(1200, 720);
        window->show();
        window->DateEdit()->setDate(kDay2);
        const int cameras = profile ? 1 : 2;
        ASSERT_TRUE(ProcessEventsUntil(
            [&] {
                for (int k = 0; k < view()->Cameras(); ++k)
                    if (!view()->CameraAt(k).row.Complete())
                        return false;
                return view()->Cameras() == cameras;
            },
            20000));
    }
    TimelineView* view() const { return window->View(); }

    QPoint PointAt(int row, int64_t ms) const
    {
        // Computed from the plot's edges and the range shown, not from the view's own mapping.
        const QRect plot = view()->PlotRect();
        const double x = plot.left() + static_cast<double>(ms - view()->ViewStartMs()) * plot.width() / view()->SpanMs();
        return QPoint(static_cast<int>(x), view()->RowBand(row).center().y());
    }
    QColor PixelAt(const QImage& image, int row, int64_t ms) const { return image.pixelColor(PointAt(row, ms)); }
    QImage Paint() const { return view()->grab().toImage(); }
    int64_t Mid(int k) const { return (events[static_cast<size_t>(k)].startMs + events[static_cast<size_t>(k)].endMs) / 2; }

    fs::path m_root;
    std::vector<FixtureEvent> events;
    std::unique_ptr<TimelineWindow> window;
};

// At the whole day, one hour and one minute: each event shown has its kind's colour at its
// middle in its own camera's row, and nothing is drawn where no event of that day and camera is.
TEST_F(TimelineTest, MarksArePaintedAtTheirTimesAtThreeZoomLevels)
{
    Open();
    struct Zoom {
        const char* what;
        int64_t start;
        int64_t span;
    };
    const Zoom zooms[] = {
        {"whole day", At(kDay2, 0, 0), At(kDay2, 0, 0) - At(kDay1, 0, 0)},
        {"one hour", At(kDay2, 11, 30), 3'600'000},
        {"one minute", At(kDay2, 12, 0), 60'000},
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.what);
        view()->ShowRange(z.start, z.span);
        ASSERT_EQ(view()->ViewStartMs(), z.start);
        ASSERT_EQ(view()->SpanMs(), z.span);
        const QImage image = Paint();
        int checked = 0;
        for (size_t k = 0; k < events.size(); ++k) {
            const FixtureEvent& e = events[k];
            const int64_t mid = Mid(static_cast<int>(k));
            if (mid < z.start || mid >= z.start + z.span)
                continue;
            // Marks that share pixels at this zoom (the one drawn last is seen) are looked at closer.
            const int64_t pixels = 3 * z.span / view()->PlotRect().width();
            const bool crowded = std::any_of(events.begin(), events.end(), [&](const FixtureEvent& o) {
                return &o != &e && o.camera == e.camera && o.endMs >= mid - pixels && o.startMs <= mid + pixels;
            });
            if (crowded)
                continue;
            const QColor expected = MarkColour(e.shown);
            if (e.clip) {
                EXPECT_EQ(PixelAt(image, e.camera, mid), expected) << "event " << k;
                ++checked;
            }
            // The other camera's row has nothing there.
            EXPECT_EQ(PixelAt(image, 1 - e.camera, mid), RowBackground(1 - e.camera)) << "event " << k;
        }
        EXPECT_GT(checked, 0);
    }
    // Day 1's events are not on day 2, and the gaps between marks are empty.
    view()->ShowRange(At(kDay2, 0, 0), At(kDay2, 0, 0) - At(kDay1, 0, 0));
    QImage image = Paint();
    EXPECT_EQ(PixelAt(image, 0, Mid(0) + 86'400'000), RowBackground(0));
    EXPECT_EQ(PixelAt(image, 1, At(kDay2, 23, 0, 15)), RowBackground(1));
    view()->ShowRange(At(kDay2, 12, 0), 60'000);
    image = Paint();
    EXPECT_EQ(PixelAt(image, 0, At(kDay2, 12, 0, 30)), RowBackground(0));
    EXPECT_EQ(PixelAt(image, 0, At(kDay2, 12, 0, 55)), RowBackground(0));
    // On day 1, only day 1's.
    window->DateEdit()->setDate(kDay1);
    view()->ShowRange(At(kDay1, 0, 0), At(kDay2, 0, 0) - At(kDay1, 0, 0));
    image = Paint();
    EXPECT_EQ(PixelAt(image, 0, Mid(0)), MarkColour(MarkKind::Motion));
    EXPECT_EQ(PixelAt(image, 1, Mid(7)), MarkColour(MarkKind::Object));
    EXPECT_EQ(PixelAt(image, 0, Mid(1) - 86'400'000), RowBackground(0));
}

// A clip that is not there is drawn hatched (the kind's colour and the row's between), one that
// is there solid; the hover says so; a clip removed while shown is marked when it is clicked.
TEST_F(TimelineTest, MissingClipsAreMarked)
{
    Open();
    view()->ShowRange(At(kDay2, 14, 50), 3'600'000);
    const auto sample = [&](int row, int64_t from, int64_t to) {
        const QImage image = Paint();
        const QRect band = view()->RowBand(row);
        int kind = 0, background = 0;
        for (int x = PointAt(row, from).x() + 3; x < PointAt(row, to).x() - 3; ++x)
            for (int y = band.top() + 2; y < band.bottom() - 2; ++y) {
                const QColor c = image.pixelColor(x, y);
                kind += c == MarkColour(MarkKind::Motion);
                background += c == RowBackground(row);
            }
        return std::pair(kind, background);
    };
    const auto [missingKind, missingBackground] = sample(1, events[5].startMs, events[5].endMs);
    EXPECT_GT(missingKind, 0);
    EXPECT_GT(missingBackground, 0);

    // The hover of the missing one.
    QTest::mouseMove(view(), PointAt(1, Mid(5)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Hover()->isVisible(); }, 5000));
    EXPECT_TRUE(window->HoverText()->text().contains(QString::fromUtf8(kTimelineHoverMissing)));
    EXPECT_TRUE(window->HoverText()->text().contains(QStringLiteral("15:20:00")));

    // A clip there: solid; removed, then clicked: hatched, said, nothing played.
    view()->ShowRange(At(kDay2, 8, 55), 3'600'000);
    const auto [presentKind, presentBackground] = sample(0, events[1].startMs, events[1].endMs);
    EXPECT_GT(presentKind, 0);
    EXPECT_EQ(presentBackground, 0);
    fs::remove(ClipPath(1));
    QTest::mouseClick(view(), Qt::LeftButton, {}, PointAt(0, Mid(1)));
    EXPECT_TRUE(window->Status()->text().contains(QString::fromUtf8(kEventClipMissing)));
    EXPECT_EQ(window->Player()->CurrentState(), TimelinePlayer::State::Idle);
    EXPECT_GT(sample(0, events[1].startMs, events[1].endMs).second, 0);
}

// A click plays that event's clip inside the window from the moment clicked (the clip's own
// start counted, pre-capture included), with the event's box.
TEST_F(TimelineTest, ClickPlaysTheRightClipFromTheMomentClicked)
{
    Open();
    struct Case {
        int event;
        int64_t viewStart;
        int64_t span;
        int64_t clickAt;
        int64_t offsetMs;   // into the clip
    };
    const Case cases[] = {
        {2, At(kDay2, 12, 0), 60'000, At(kDay2, 12, 0, 12), 15'000},   // 3 s of pre-capture
        {1, At(kDay2, 9, 0), 60'000, At(kDay2, 9, 0, 5), 5'000},
        {4, At(kDay2, 9, 30), 60'000, At(kDay2, 9, 30, 24), 24'000},
        {1, At(kDay2, 9, 4, 30), 60'000, At(kDay2, 9, 5), 29'000},   // past the 30 s clip: its last second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        view()->ShowRange(c.viewStart, c.span);
        const int row = events[static_cast<size_t>(c.event)].camera;
        QTest::mouseClick(view(), Qt::LeftButton, {}, PointAt(row, c.clickAt));
        TimelinePlayer* player = window->Player();
        EXPECT_EQ(player->Clip(), ClipPath(c.event));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] {
                const auto state = player->CurrentState();
                return (state == TimelinePlayer::State::Playing || state == TimelinePlayer::State::Ended) &&
                       player->Pictures() > 0;
            },
            20000))
            << player->Problem().toStdString();
        const std::optional<int64_t> position = player->PositionMs();
        ASSERT_TRUE(position);
        // One pixel of a minute is about 60 ms; the picture may have played on a little.
        EXPECT_GE(*position, c.offsetMs - 250);
        EXPECT_LE(*position, c.offsetMs + 3000);
        EXPECT_EQ(player->Picture().size(), QSize(160, 120));
        ASSERT_TRUE(player->Box());
        EXPECT_EQ(player->Box()->left, 10);
        EXPECT_EQ(player->Box()->bottom, 80);
        // The box is drawn over the picture in red.
        const QImage shown = player->grab().toImage();
        const QSize fitted = QSize(160, 120).scaled(player->size(), Qt::KeepAspectRatio);
        const QPoint origin((player->width() - fitted.width()) / 2, (player->height() - fitted.height()) / 2);
        const double scale = fitted.width() / 160.0;
        const QPoint onBox(origin.x() + static_cast<int>(10 * scale), origin.y() + static_cast<int>(50 * scale));
        EXPECT_EQ(shown.pixelColor(onBox), QColor(255, 0, 0));
    }
    window->Player()->Stop();
}

// A line appended to a log is shown without anything asked; a folder that goes away empties its
// row and says so; neither stops the other camera.
TEST_F(TimelineTest, FollowsTheLogsLive)
{
    Open();
    view()->ShowRange(At(kDay2, 0, 0), At(kDay2, 0, 0) - At(kDay1, 0, 0));
    const int64_t mid = At(kDay2, 18, 2, 30);
    EXPECT_EQ(PixelAt(Paint(), 1, mid), RowBackground(1));
    events.push_back({1, At(kDay2, 18, 0), At(kDay2, 18, 5), "person", true, 0, MarkKind::Person});
    WriteLine(static_cast<int>(events.size()) - 1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return PixelAt(Paint(), 1, mid) == MarkColour(MarkKind::Person); }, 20000));

    fs::remove_all(Folder(1));
    EXPECT_TRUE(ProcessEventsUntil([&] { return view()->CameraAt(1).row.FolderMissing(); }, 20000));
    EXPECT_TRUE(view()->CameraAt(1).row.Marks().empty());
    const QImage image = Paint();
    EXPECT_EQ(PixelAt(image, 1, mid), RowBackground(1));
    EXPECT_EQ(PixelAt(image, 0, Mid(1)), MarkColour(MarkKind::Motion));
    // Hovering and clicking where its marks were does nothing.
    QTest::mouseClick(view(), Qt::LeftButton, {}, PointAt(1, mid));
    EXPECT_TRUE(window->Player()->Clip().empty());
}

// The wheel zooms about the pointer from the day to one minute, the slider follows and sets the
// span, dragging pans within the day.
TEST_F(TimelineTest, ZoomAndPan)
{
    Open();
    const int64_t day = At(kDay2, 0, 0) - At(kDay1, 0, 0);
    const auto wheel = [&](QPoint at, int notches) {
        QWheelEvent event(at, view()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &event);
    };
    const QPoint at = PointAt(0, At(kDay2, 12, 0));
    const int64_t under = view()->TimeAtX(at.x());
    wheel(at, 1);
    EXPECT_NEAR(static_cast<double>(view()->SpanMs()), 0.8 * day, 2.0);
    EXPECT_NEAR(static_cast<double>(view()->TimeAtX(at.x())), static_cast<double>(under), day / 1000.0);
    for (int k = 0; k < 60; ++k)
        wheel(at, 1);
    EXPECT_EQ(view()->SpanMs(), TimelineView::kMinSpanMs);
    EXPECT_EQ(window->ZoomSlider()->value(), TimelineWindow::kZoomSteps);
    for (int k = 0; k < 60; ++k)
        wheel(at, -1);
    EXPECT_EQ(view()->SpanMs(), day);
    EXPECT_EQ(window->ZoomSlider()->value(), 0);

    struct Step {
        int slider;
        int64_t span;
    };
    for (const Step s : {Step{TimelineWindow::kZoomSteps, 60'000}, Step{0, day}, Step{TimelineWindow::kZoomSteps / 2, 0}}) {
        window->ZoomSlider()->setValue(s.slider);
        const int64_t expected = s.span ? s.span : static_cast<int64_t>(std::sqrt(60'000.0 * day));
        EXPECT_NEAR(static_cast<double>(view()->SpanMs()), static_cast<double>(expected), expected * 0.01) << s.slider;
    }

    // Dragging by a tenth of the plot moves the range by a tenth of the span, and stops at the day's ends.
    view()->ShowRange(At(kDay2, 12, 0), 3'600'000);
    const QRect plot = view()->PlotRect();
    const auto drag = [&](int dx) {
        const QPoint from(plot.center().x(), plot.top() + 5);
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view(), from + QPoint(dx / 2, 0));
        QTest::mouseMove(view(), from + QPoint(dx, 0));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, from + QPoint(dx, 0));
    };
    drag(plot.width() / 10);
    EXPECT_NEAR(static_cast<double>(view()->ViewStartMs()), static_cast<double>(At(kDay2, 11, 54)), 3'600'000 / plot.width() + 1.0);
    drag(-plot.width() / 5);
    EXPECT_NEAR(static_cast<double>(view()->ViewStartMs()), static_cast<double>(At(kDay2, 12, 6)), 2.0 * 3'600'000 / plot.width() + 1.0);
    view()->ShowRange(At(kDay2, 0, 10), 3'600'000);
    drag(plot.width() / 2);
    EXPECT_EQ(view()->ViewStartMs(), At(kDay2, 0, 0));
    view()->ShowRange(At(kDay2, 22, 50), 3'600'000);
    drag(-plot.width() / 2);
    EXPECT_EQ(view()->ViewStartMs(), At(kDay2, 23, 0));
    EXPECT_TRUE(window->Player()->Clip().empty());   // a drag plays nothing
}

// The folders are kept in the profile; the running copy's own folder is added by itself, once.
TEST_F(TimelineTest, FoldersAreKeptInTheProfile)
{
    const std::string path = (m_root / "Suvane.ini").string();
    ProfileFile profile(path);
    Open(&profile);
    ASSERT_EQ(window->Folders(), std::vector<std::string>{TimelineFolderKey(Folder(0))});
    EXPECT_EQ(profile.GetInt(kTimelineSection, "Count", 0), 1);
    EXPECT_TRUE(window->AddFolder(Folder(1)));
    EXPECT_FALSE(window->AddFolder(Folder(1) + "/"));
    EXPECT_FALSE(window->AddFolder(Folder(1) + "/../camB"));
    EXPECT_FALSE(window->RemoveFolder(0));   // this copy's own
    window.reset();

    const std::vector<std::string> kept = ReadTimelineFolders(ProfileFile(path));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], TimelineFolderKey(Folder(1)));
    // Opened again with the own folder given another way: the same two rows.
    window = std::make_unique<TimelineWindow>(&profile, Folder(0) + "/.");
    EXPECT_EQ(window->View()->Cameras(), 2);
    EXPECT_EQ(window->View()->CameraAt(1).name, QStringLiteral("camB"));
    EXPECT_TRUE(window->RemoveFolder(1));
    EXPECT_EQ(ReadTimelineFolders(ProfileFile(path)).size(), 1u);
}

TEST(TimelineLines, KindsAreReadAndUnknownOnesAreMotion)
{
    EventRecord r;
    r.startMs = 1741600000000;
    r.endMs = r.startMs + 1000;
    r.clip = "a.avi";
    const std::string plain = FormatEventLine(r);
    struct Case {
        std::string line;
        std::optional<MarkKind> kind;   // nothing: not an event
    };
    const auto with = [&](const std::string& field) { return "{" + field + "," + plain.substr(1); };
    const auto camera = [&](const char* kind) {
        EventRecord c;
        c.kind = kind;
        c.camera = "玄関";
        c.startMs = r.startMs;
        c.awayMs = 3000;
        c.endMs = c.startMs + c.awayMs;
        return c;
    };
    const Case cases[] = {
        {plain, MarkKind::Motion},
        {with("\"kind\":\"motion\""), MarkKind::Motion},
        {with("\"kind\":\"person\""), MarkKind::Person},
        {with("\"kind\":\"object\""), MarkKind::Object},
        {with("\"kind\":\"camera-lost\""), MarkKind::CameraLost},
        {with("\"kind\":\"tamper\""), MarkKind::Tamper},
        {with("\"kind\":\"Person\""), MarkKind::Motion},
        {with("\"kind\":\"dragon\""), MarkKind::Motion},
        {with("\"kind\":7"), MarkKind::Motion},
        {plain.substr(0, plain.size() / 2), std::nullopt},
        {"{\"kind\":\"person\"}", std::nullopt},
        // The lines of a camera's health, with no clip.
        {FormatEventLine(camera(kKindCameraLost)), MarkKind::CameraLost},
        {FormatEventLine(camera(kKindCameraBack)), MarkKind::CameraLost},
        {FormatEventLine(camera(kKindCameraCovered)), MarkKind::Tamper},
        {FormatEventLine(camera(kKindCameraMoved)), MarkKind::Tamper},
        {"{\"kind\":\"camera-back\",\"camera\":\"a\",\"start\":\"2025-03-10T10:00:00.000+00:00\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TimelineEvent> e = ParseTimelineLine(c.line);
        ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.line;
        if (e)
            EXPECT_EQ(e->kind, *c.kind) << c.line;
    }
}

// The row's search against every mark looked at one by one, on marks that come in pieces, out
// of order and overlapping.
TEST(TimelineRowSearch, NearAndAtFindWhatAWalkOverEveryMarkFinds)
{
    std::mt19937 random(7);
    TimelineRow row;
    std::vector<TimelineMark> all;
    for (int batchNo = 0; batchNo < 20; ++batchNo) {
        TimelineBatch batch;
        batch.reset = batchNo == 0;
        for (int k = 0; k < 50; ++k) {
            TimelineMark m;
            m.startMs = std::uniform_int_distribution<int64_t>(0, 1'000'000)(random);
            m.endMs = m.startMs + std::uniform_int_distribution<int64_t>(0, batchNo == 7 ? 200'000 : 5'000)(random);
            m.offset = static_cast<uint64_t>(all.size());
            all.push_back(m);
            batch.marks.push_back(m);
        }
        row.Apply(std::move(batch));
    }
    ASSERT_EQ(row.Marks().size(), all.size());
    EXPECT_TRUE(std::is_sorted(row.Marks().begin(), row.Marks().end(),
                               [](const TimelineMark& a, const TimelineMark& b) { return a.startMs < b.startMs; }));
    for (int probe = 0; probe < 300; ++probe) {
        const int64_t from = std::uniform_int_distribution<int64_t>(-10'000, 1'100'000)(random);
        const int64_t to = from + std::uniform_int_distribution<int64_t>(1, 50'000)(random);
        const auto near = row.Near(from, to);
        for (const TimelineMark& m : all) {
            const bool overlaps = m.endMs >= from && m.startMs < to;
            const bool found = std::any_of(near.begin(), near.end(), [&](const TimelineMark& n) { return n.offset == m.offset; });
            if (overlaps)
                EXPECT_TRUE(found) << m.startMs << "-" << m.endMs << " in " << from << "-" << to;
        }
        const TimelineMark* at = row.At(from, 100);
        const bool any = std::any_of(all.begin(), all.end(),
                                     [&](const TimelineMark& m) { return m.startMs - 100 <= from && from <= m.endMs + 100; });
        EXPECT_EQ(at != nullptr, any) << from;
        if (at)
            EXPECT_TRUE(at->startMs - 100 <= from && from <= at->endMs + 100);
    }
    TimelineBatch reset;
    reset.reset = true;
    row.Apply(std::move(reset));
    EXPECT_TRUE(row.Marks().empty());
}

}  // namespace

namespace {

// A folder of the test's own, removed with everything in it when the test ends.
struct TempRoot {
    explicit TempRoot(const std::string& prefix)
    {
        std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempRoot()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Each day's events take more of the log than the first step of reading it ever did (4 MB):
// when the first mark of the day shown is there, all of them are, for today on opening as for a
// day picked while the log is still being read; every other day follows whole.
TEST(TimelineFirstDay, TheMarksOfTheDayShownComeWholeInOneBatch)
{
    const TempRoot temp("suvane-timeline-day");
    const fs::path& root = temp.path;
    const QDate today = QDate::currentDate();
    const QDate days[] = {today.addDays(-2), today.addDays(-1), today};
    const auto startOf = [](QDate day) { return QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch(); };
    constexpr int kPerDay = 600;
    {
        std::ofstream log(EventLogPath(root.string()), std::ios::binary);
        for (const QDate day : days)
            for (int n = 0; n < kPerDay; ++n) {
                EventRecord r;
                r.startMs = startOf(day) + int64_t{n} * 140'000;
                r.endMs = r.startMs + 20'000;
                r.clip = "clip-" + std::to_string(n) + ".avi";
                std::string line = FormatEventLine(r);
                line.insert(1, "\"note\":\"" + std::string(9000, 'p') + "\",");   // read by no one
                log << line << '\n';
            }
    }
    ASSERT_GT(fs::file_size(EventLogPath(root.string())), size_t{15} << 20);
    for (const QDate shown : {today, days[0]}) {
        SCOPED_TRACE(shown.toString().toStdString());
        auto window = std::make_unique<TimelineWindow>(nullptr, root.string());
        if (window->View()->Day() != today)
            GTEST_SKIP() << "the day changed while the log was written";
        window->show();
        window->DateEdit()->setDate(shown);   // the reading of the log has begun
        TimelineView* view = window->View();
        const auto ofDay = [&](QDate day) {
            const auto& marks = view->CameraAt(0).row.Marks();
            return std::count_if(marks.begin(), marks.end(), [&](const TimelineMark& m) {
                return m.startMs >= startOf(day) && m.startMs < startOf(day.addDays(1));
            });
        };
        ASSERT_TRUE(ProcessEventsUntil([&] { return ofDay(shown) > 0; }, 20000));
        EXPECT_EQ(ofDay(shown), kPerDay);
        ASSERT_TRUE(ProcessEventsUntil([&] { return view->CameraAt(0).row.Complete(); }, 60000));
        for (const QDate day : days)
            EXPECT_EQ(ofDay(day), kPerDay) << day.toString().toStdString();
        EXPECT_EQ(view->CameraAt(0).row.Marks().size(), size_t{3 * kPerDay});
    }
}

// The clips of today's marks, the first ones told, are looked for after them: a missing one of
// each camera ends up hatched, the others not, and no row is complete before that.
TEST(TimelineFirstDay, MissingClipsOfTheDayShownAreMarkedAfterIt)
{
    const TempRoot temp("suvane-timeline-today");
    const fs::path& root = temp.path;
    const QDate today = QDate::currentDate();
    const int64_t dayStart = QDateTime(today, QTime(0, 0)).toMSecsSinceEpoch();
    constexpr int kPerCamera = 40;
    const int missing[] = {7, 31};   // of each camera, the one whose clip is not there
    std::vector<std::string> folders;
    for (int camera = 0; camera < 2; ++camera) {
        const fs::path folder = root / ("cam" + std::to_string(camera));
        fs::create_directories(folder);
        folders.push_back(folder.string());
        std::ofstream log(EventLogPath(folder.string()), std::ios::binary);
        // One line of yesterday first: the first batch ends with today's.
        for (int n = -1; n < kPerCamera; ++n) {
            EventRecord r;
            r.startMs = dayStart + int64_t{n} * 60'000;
            r.endMs = r.startMs + 20'000;
            r.clip = "clip-" + std::to_string(n) + ".avi";
            if (n != missing[camera])
                std::ofstream(folder / r.clip) << "clip";
            log << FormatEventLine(r) << '\n';
        }
    }
    auto window = std::make_unique<TimelineWindow>(nullptr, folders[0]);
    window->AddFolder(folders[1]);
    if (window->View()->Day() != today)
        GTEST_SKIP() << "the day changed while the logs were written";
    window->show();
    TimelineView* view = window->View();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            if (view->Cameras() != 2)
                return false;
            for (int k = 0; k < view->Cameras(); ++k)
                if (!view->CameraAt(k).row.Complete())
                    return false;
            return true;
        },
        20000));
    for (int camera = 0; camera < 2; ++camera) {
        SCOPED_TRACE(camera);
        const auto& marks = view->CameraAt(camera).row.Marks();
        ASSERT_EQ(marks.size(), size_t{kPerCamera + 1});
        for (const TimelineMark& m : marks)
            EXPECT_EQ(m.clipMissing, m.startMs == dayStart + int64_t{missing[camera]} * 60'000) << m.startMs - dayStart;
    }
}

}  // namespace
