// Confirmation in the running program: the view watching a video file of people walking (the
// first seconds of OpenCV's vtest.avi, opencv-doc) with a confirmation required. The whole live
// path is walked: the detection worker's passes, the detector's thread, the event hub and its
// gate, the display loop drawing the confirmed boxes, and the event line and picture.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "event_log.h"
#include "pipeline_run.h"
#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kFootage = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

// The first frames of the footage as Motion JPEG in AVI, at its own size (768 x 576, 10 fps).
bool WriteShortClip(const std::string& to, int frames)
{
    gst_init(nullptr, nullptr);
    const std::string launch = std::string("filesrc location=\"") + kFootage +
                               "\" ! decodebin ! videoconvert ! video/x-raw,format=I420 ! identity eos-after=" +
                               std::to_string(frames) + " ! jpegenc quality=85 ! avimux ! filesink location=\"" + to + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return RunToEnd(pipeline, 60);
}

// Exactly the display's magenta; or, in a JPEG picture (a line one pixel wide loses some of
// its colour), near it.
bool Magenta(QRgb p, bool jpeg)
{
    if (jpeg)
        return qRed(p) > 150 && qBlue(p) > 150 && qGreen(p) < qRed(p) - 60 && qGreen(p) < qBlue(p) - 60;
    return qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 255;
}

// A confirmed box as the display draws it: a magenta frame's top edge (a run of at least 24
// pixels) with its left edge going down from it, and its label's magenta text in the 11 rows
// above the edge. In a JPEG picture the thin lines and the small text lose some of their
// colour: the frame alone is looked for, its left edge at least 16 of 24 rows.
std::optional<QRect> LabelledMagentaBox(const QImage& picture, bool jpeg = false)
{
    const QImage p = picture.convertToFormat(QImage::Format_RGB32);
    const auto at = [&](int x, int y) {
        return x >= 0 && x < p.width() && Magenta(reinterpret_cast<const QRgb*>(p.constScanLine(y))[x], jpeg);
    };
    for (int y = 11; y + 24 < p.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(p.constScanLine(y));
        int run = 0;
        for (int x = 0; x < p.width(); ++x) {
            run = Magenta(row[x], jpeg) ? run + 1 : 0;
            if (run != 24)
                continue;
            const int left = x - 23;
            int down = 0;
            for (int dy = 1; dy <= 24; ++dy)
                down += at(left, y + dy) || (jpeg && (at(left - 1, y + dy) || at(left + 1, y + dy))) ? 1 : 0;
            int text = 0;
            for (int ty = y - 11; ty < y; ++ty)
                for (int tx = left + 2; tx < left + 60; ++tx)
                    text += at(tx, ty) ? 1 : 0;
            if (jpeg ? down >= 16 : down == 24 && text >= 8)
                return QRect(left, y, 24, 24);
        }
    }
    return std::nullopt;
}

TEST(ViewConfirmation, PeopleWalkingAreConfirmedDrawnAndLogged)
{
    ASSERT_TRUE(fs::exists(kFootage)) << "opencv-doc is installed by scripts/setup-debian.sh";
    TempProfile clips;
    const std::string footage = (clips.dir / "people.avi").string();
    ASSERT_TRUE(WriteShortClip(footage, 50));   // 5 s
    const fs::path folder = clips.dir / "clips";
    fs::create_directories(folder);

    // The file stays on its last picture at its end: the motion stops, the clip ends 2 s later.
    FrameFixture f("[Config]\nCamera=street\nLoopFile=0\nSourceTimeout=10\nAutoCapt=1\nAutoCaptMethod=0\n"
                   "ThresholdObjectNumber=1\nCaptureTime=2\nExtendWhileMoving=1\nObjectFilter=2\nAutoCaptDir=" +
                   folder.string() + "\n[Sources]\nCount=1\nName0=street\nUri0=" + footage + "\n");
    CPeltarView& v = *f.View();
    v.OnInitialUpdate();
    f.frame->show();

    // While the people walk, the picture shown gets a confirmed box with its label.
    const std::string log = EventLogPath(folder.string());
    std::optional<QRect> shown;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && (!shown || ReadEventLog(log).empty())) {
        if (!shown)
            shown = LabelledMagentaBox(v.FrontImage());
        QTest::qWait(shown ? 100 : 20);
    }
    ASSERT_TRUE(shown) << "no confirmed box was drawn in the picture";
    const std::vector<EventRecord> events = ReadEventLog(log);
    ASSERT_FALSE(events.empty()) << "no event was logged";
    v.Events().Drain();

    for (const EventRecord& e : events) {
        SCOPED_TRACE(e.clip);
        EXPECT_TRUE(e.confirmed) << "with a confirmation required only confirmed events are logged";
        ASSERT_FALSE(e.classes.empty());
        EXPECT_EQ(e.classes.front().first, "person");
        EXPECT_GE(e.classes.front().second, 50);
        EXPECT_GT(e.confirmedMs, 0);
        const RECT& b = e.confirmedBox;
        EXPECT_GE(b.left, 0);
        EXPECT_LE(b.right, 768);
        EXPECT_LE(b.bottom, 576);
        EXPECT_GT(b.bottom - b.top, b.right - b.left) << "a person stands";
        EXPECT_TRUE(fs::exists(folder / e.clip));
        // The event's picture is the best confirmation's pass, with its confirmed boxes.
        const QImage picture(QString::fromStdString((folder / e.picture).string()));
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(LabelledMagentaBox(picture, true)) << "no confirmed box in the event's picture";
    }
}

}  // namespace
