// The display of the view costs nothing while nothing it shows changes: a lost camera's frozen
// picture is composed and painted when what is drawn over it changes (the countdown, once a
// second), not at every cycle; a hidden or minimised window composes no picture while frames
// arrive and composes one at once when it shows again. Real view, real loop, a loopback Motion
// JPEG camera.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include <cstring>
#include <optional>

#include "covered_watch.h"
#include "shell_fixture.h"
#include "stream_servers.h"
#include "wait_until.h"

namespace {

std::string CameraIni(const std::string& uri)
{
    return "[Config]\nCamera=cam\nSourceTimeout=2\n[Sources]\nCount=1\nName0=cam\nUri0=" + uri + "\n";
}

struct CameraFixture : FrameFixture {
    explicit CameraFixture(const std::string& uri) : FrameFixture(CameraIni(uri))
    {
        View()->OnInitialUpdate();
        frame->show();
    }
    CPeltarView& V() { return *View(); }
    bool Live() { return V().PublishedPictures() > 3 && V().m_nFrameWidth.load() == 160 && !V().Source().IsLost(); }
};

// Counts the paint events of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The camera's current frame (its bytes), read under the frame lock.
std::vector<uint8_t> CurrentFrame(CPeltarView& v, const DetectionRecord& app)
{
    std::vector<uint8_t> pixels;
    if (!v.m_hFrameMutex->Wait(INFINITE))
        return pixels;
    const CDibImage& img = app.m_imgFrame;
    if (img.m_pBits)
        pixels.assign(img.m_pBits, img.m_pBits + size_t{3} * img.Width() * img.Height());
    v.m_hFrameMutex->Release();
    return pixels;
}

}  // namespace

TEST(IdleDisplay, ALostCameraIsComposedAndPaintedOnlyWhenItsTextChanges)
{
    MjpegHttpServer server(160, 120);
    ASSERT_TRUE(server.Start());
    CameraFixture f(server.Uri());
    ASSERT_TRUE(WaitUntil([&] { return f.Live() && f.V().PictureShown(); }, 20000));
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }, 5000));
    QTest::qWait(300);   // the loss's own repaints

    PaintCounter counter;
    f.V().installEventFilter(&counter);
    const uint64_t composedBefore = f.V().PublishedPictures();
    QString text = f.V().Source().LostSourceText();
    int textChanges = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 4000) {
        QTest::qWait(20);
        if (const QString now = f.V().Source().LostSourceText(); now != text) {
            text = now;
            ++textChanges;
        }
    }
    const int composed = static_cast<int>(f.V().PublishedPictures() - composedBefore);
    f.V().removeEventFilter(&counter);
    EXPECT_GE(textChanges, 3) << "the countdown counts the seconds";
    // Once a second at most (the 4 s span may hold the start of a fifth), where every cycle
    // composed the picture (15 a second) before.
    EXPECT_LE(composed, 5);
    EXPECT_LE(composed, textChanges + 2);
    EXPECT_LE(counter.paints, composed + textChanges + 2);
    EXPECT_GE(counter.paints, textChanges) << "every new countdown text is painted";

    // The window shows the frozen picture dimmed as it always did: pixel for pixel, the picture
    // drawn and dimmed over its whole window, wherever no text is drawn (a border of 8 pixels).
    QImage shown, front;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint64_t at = f.V().PublishedPictures();
        shown = f.V().grab().toImage().convertToFormat(QImage::Format_RGB32);
        front = f.V().FrontImage();
        if (f.V().PublishedPictures() == at)
            break;
    }
    ASSERT_FALSE(front.isNull());
    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.drawImage(0, 0, front);
        p.fillRect(expected.rect(), QColor(0, 0, 0, 150));
    }
    int differing = 0, compared = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            if (x >= 8 && x < shown.width() - 8 && y >= 8 && y < shown.height() - 8)
                continue;
            ++compared;
            differing += shown.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        }
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(differing, 0);
    EXPECT_NE(shown.pixel(2, 2), front.pixel(2, 2) | 0xFF000000u) << "dimmed";
}

TEST(IdleDisplay, AHiddenOrMinimisedWindowComposesNoPictureAndOneAtOnceWhenShownAgain)
{
    MjpegHttpServer server(160, 120);
    ASSERT_TRUE(server.Start());
    CameraFixture f(server.Uri());
    ASSERT_TRUE(WaitUntil([&] { return f.Live() && f.V().PictureShown(); }, 20000));

    struct Way {
        const char* name;
        std::function<void(QWidget&)> away, back;
    };
    const Way ways[] = {
        {"hidden", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
        {"minimised", [](QWidget& w) { w.showMinimized(); }, [](QWidget& w) { w.showNormal(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(WaitUntil([&] { return f.V().PictureShown(); }, 5000));
        way.away(*f.frame);
        ASSERT_TRUE(WaitUntil([&] { return !f.V().PictureShown(); }, 5000));
        QTest::qWait(200);   // a cycle under way when the window went
        const uint64_t composed = f.V().PublishedPictures();
        const uint64_t sent = server.FramesSent();
        const std::vector<uint8_t> before = CurrentFrame(f.V(), f.app);
        ASSERT_TRUE(WaitUntil([&] { return server.FramesSent() > sent + 15; }, 10000));
        EXPECT_EQ(f.V().PublishedPictures(), composed) << "no picture while the window shows none";
        EXPECT_NE(CurrentFrame(f.V(), f.app), before) << "the camera's frames are still taken";
        EXPECT_FALSE(f.V().Source().IsLost());

        way.back(*f.frame);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(WaitUntil([&] { return f.V().PictureShown() && f.V().PublishedPictures() > composed; }, 5000));
        EXPECT_LT(clock.elapsed(), 1000) << "composed within a cycle or two of showing";
    }
}

// A window wholly covered by others is told by the X server's VisibilityNotify (type 15; the
// window at byte 4, its state at byte 8: 0 unobscured, 1 partly, 2 fully obscured), sent by the
// server (bit 7 of the type clear) or by a client (set).
TEST(IdleDisplay, AWindowIsCoveredOnlyByAVisibilityNotifyOfItsOwnSayingFullyObscured)
{
    struct Case {
        uint8_t type;
        uint32_t window;
        uint8_t state;
        std::optional<bool> covered;
    };
    constexpr uint32_t kOurs = 0x2a00007;
    for (const Case c : {Case{15, kOurs, 2, true}, Case{15 | 0x80, kOurs, 2, true}, Case{15, kOurs, 1, false},
                         Case{15, kOurs, 0, false}, Case{15, kOurs + 1, 2, std::nullopt},
                         Case{12, kOurs, 2, std::nullopt}}) {   // an Expose
        uint8_t event[32]{};
        event[0] = c.type;
        std::memcpy(event + 4, &c.window, 4);
        event[8] = c.state;
        EXPECT_EQ(CoveredByXcbEvent(event, kOurs), c.covered) << int(c.type) << " " << c.window << " " << int(c.state);
    }
}
