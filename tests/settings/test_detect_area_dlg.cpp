// The detection-area dialog and its command, driven with the mouse on the real dialog.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <sstream>
#include <vector>

#include "area_mask.h"
#include "detect_area_dlg.h"
#include "app_record.h"
#include "dialog_builder.h"
#include "dialog_test_support.h"
#include "profile_load.h"
#include "resource_ids.h"

namespace {

constexpr int kLeft = CDetectAreaDlg::PICTURE_LEFT;
constexpr int kTop = CDetectAreaDlg::PICTURE_TOP;

// The colour the test frame has at (x, y): blue x, green y, red 40 (a frame never yellow).
QColor FrameColor(int x, int y) { return QColor(40, y % 256, x % 256); }

// An application with a frame of its own pattern and a mask, a profile and the lock.
struct AreaFixture {
    AppRecord app;
    ScratchProfile profile;
    CountingLock lock;
    int w, h;
    // The fixture starts with no points, so the first mask is 1 in all channels. A test that sets
    // points before the dialog opens has to rebuild the mask itself if it compares the mask later.
    AreaFixture(int width = 320, int height = 240) : w(width), h(height)
    {
        app.m_imgFrame.Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QColor c = FrameColor(x, y);
                // Writes the frame bottom up in the byte order blue, green, red, so that (x, y)
                // counts from the top left as in the picture on the dialog.
                uint8_t* px = app.m_imgFrame.m_pBits + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
                px[0] = static_cast<uint8_t>(c.blue());
                px[1] = static_cast<uint8_t>(c.green());
                px[2] = static_cast<uint8_t>(c.red());
            }
        app.m_imgMask.Create(w, h);
        RebuildAreaMask(app);
    }
    // Runs the real command on this fixture's record, profile and lock, and returns what the
    // command returns: true after OK, false after a cancel. The act callback has to close the
    // dialog as its last step.
    bool Run(std::function<void(CDetectAreaDlg&)> act)
    {
        return RunWithDialog<CDetectAreaDlg, bool>([&] { return OnDetectionArea(nullptr, app, profile.File(), lock); },
                                                  act);
    }
    int Channel(int x, int y, int ch) const
    {
        // The same layout as the frame: bottom row first, with channel 0 in the third byte of a
        // pixel.
        return app.m_imgMask.m_pBits[(static_cast<size_t>(h - 1 - y) * w + x) * 3 + 2 - ch];
    }
    // Channel 0 is 1 exactly where inside(x, y); channels 1 and 2 are `others` everywhere.
    template <class F>
    void ExpectMask(F inside, int others) const
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(Channel(x, y, 0), inside(x, y) ? 1 : 0) << x << "," << y;
                ASSERT_EQ(Channel(x, y, 1), others) << x << "," << y;
                ASSERT_EQ(Channel(x, y, 2), others) << x << "," << y;
            }
    }
};

// Mouse actions at picture coordinates (the client point is offset by the picture's corner).
QPoint Client(int x, int y) { return QPoint(x + kLeft, y + kTop); }
void Press(CDetectAreaDlg& d, QPoint client) { QTest::mousePress(&d, Qt::LeftButton, Qt::NoModifier, client); }
void Release(CDetectAreaDlg& d, QPoint client) { QTest::mouseRelease(&d, Qt::LeftButton, Qt::NoModifier, client); }
// Builds the event by hand so that a test chooses the held buttons and modifiers. A move has no
// button that caused it, hence Qt::NoButton, while the held ones go in as `buttons`. sendEvent
// delivers before it returns, so the painted result can be checked at once.
void Move(CDetectAreaDlg& d, QPoint client, Qt::MouseButtons buttons = Qt::LeftButton,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(client), d.mapToGlobal(QPointF(client)), Qt::NoButton, buttons,
                     modifiers);
    QCoreApplication::sendEvent(&d, &move);
}
// Both ends are client points, so a drag may start or end off the picture or even outside the
// dialog. Press and release each fix one corner, and the points are later stored in that order.
void Drag(CDetectAreaDlg& d, QPoint from, QPoint to)
{
    Press(d, from);
    Move(d, (from + to) / 2);
    Move(d, to);
    Release(d, to);
}
void ClickButton(CDetectAreaDlg& d, int id) { QTest::mouseClick(DialogItem<QPushButton>(d, id), Qt::LeftButton); }

// The dialog's client area as painted now.
QImage Painted(CDetectAreaDlg& d) { return d.grab().toImage().convertToFormat(QImage::Format_RGB888); }
// An exact match is enough: the frame's red is 40 at every pixel, so full yellow can only come
// from a rectangle or the rubber band.
bool Yellow(const QImage& img, int x, int y) { return img.pixelColor(x, y) == QColor(255, 255, 0); }
// Counts over the whole client area, not just the picture, so 0 also rules out a line drawn beside
// the picture.
int YellowCount(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += Yellow(img, x, y);
    return n;
}

TEST(DetectAreaDlg, PictureAndButtonsArePlacedFromTheFrameSize)
{
    for (auto [w, h] : {std::pair{320, 240}, std::pair{160, 120}}) {
        AreaFixture f(w, h);
        f.app.m_areaPoints = {{40, 30}, {100, 80}};
        f.Run([&](CDetectAreaDlg& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("検知エリアの設定"));
            // The buttons are centred on the picture plus a margin of 10 on both sides. For a 320
            // x 240 frame c is 170: Clear is at (130, 265), OK at (85, 300) and Cancel at (175,
            // 300), which leaves 10 pixels between the last two.
            const int c = (w + 20) / 2;
            EXPECT_EQ(DialogControl(d, ids::IDC_AREA_CLEAR)->geometry(), QRect(c - 40, h + 25, 80, 25));
            EXPECT_EQ(DialogControl(d, ids::IDOK)->geometry(), QRect(c - 85, h + 60, 80, 25));
            EXPECT_EQ(DialogControl(d, ids::IDCANCEL)->geometry(), QRect(c + 5, h + 60, 80, 25));
            EXPECT_EQ(qobject_cast<QPushButton*>(DialogControl(d, ids::IDC_AREA_CLEAR))->text(), QStringLiteral("クリア"));
            EXPECT_EQ(qobject_cast<QPushButton*>(DialogControl(d, ids::IDCANCEL))->text(), QStringLiteral("ｷｬﾝｾﾙ"));
            EXPECT_GE(d.width(), w + kLeft + 10);
            EXPECT_GE(d.height(), h + 85 + 10);
            EXPECT_EQ(d.focusWidget(), DialogControl(d, ids::IDOK));

            // The whole frame at scale 1 at (10, 20), the stored rectangle framed in yellow.
            const QImage img = Painted(d);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The drawn frame leaves out the right and bottom coordinate: the corners (40,
                    // 30) and (100, 80) give columns 40 and 99 and rows 30 and 79. The mask, in
                    // contrast, includes column 100 and row 80.
                    const bool border = ((x == 40 || x == 99) && y >= 30 && y < 80) ||
                                        ((y == 30 || y == 79) && x >= 40 && x < 100);
                    const QColor expected = border ? QColor(255, 255, 0) : FrameColor(x, y);
                    ASSERT_EQ(img.pixelColor(x + kLeft, y + kTop), expected) << x << "," << y;
                }
            ClickButton(d, ids::IDCANCEL);
        });
    }
}

TEST(DetectAreaDlg, DragUpLeftMarksTheRectangleWithItsEdges)
{
    AreaFixture f;
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        // The drag runs up and to the left, so the start is the bottom right corner. At (120, 90)
        // the band covers columns 120 to 199 and rows 90 to 149, which is why its far corner is
        // looked for at (199, 149).
        Press(d, Client(200, 150));
        Move(d, Client(120, 90));
        // The rubber band follows the pointer.
        QImage img = Painted(d);
        EXPECT_TRUE(Yellow(img, 120 + kLeft, 90 + kTop));
        EXPECT_TRUE(Yellow(img, 199 + kLeft, 149 + kTop));
        Move(d, Client(40, 30));
        Release(d, Client(40, 30));
        img = Painted(d);
        // (120, 90) now lies inside the larger rectangle, so yellow there would mean that an
        // earlier band was left on the picture.
        EXPECT_FALSE(Yellow(img, 120 + kLeft, 90 + kTop));
        EXPECT_TRUE(Yellow(img, 40 + kLeft, 30 + kTop));
        ClickButton(d, ids::IDOK);
    }));
    // The corners are stored as they were dragged, without sorting; the rebuild of the mask has to
    // cope with either order.
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{200, 150}, {40, 30}}));
    f.ExpectMask([](int x, int y) { return x >= 40 && x <= 200 && y >= 30 && y <= 150; }, 0);
    EXPECT_EQ(f.lock.waits, 1);
    EXPECT_EQ(f.lock.releases, 1);
}

TEST(DetectAreaDlg, PointerIsPulledOntoThePicture)
{
    AreaFixture f;
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        // The release is pulled to (320, 240), the frame size itself and not the last pixel (319,
        // 239).
        Drag(d, Client(250, 200), QPoint(d.width() + 50, d.height() + 50));   // beyond, right and below
        Drag(d, QPoint(1, 2), Client(10, 10));                                 // left of and above the picture
        // Client (-30, 5) is picture (-40, -15) and becomes (0, 0). The release at picture (5,
        // -15) keeps its x and becomes (5, 0), as each axis is limited on its own. This rectangle
        // lies inside the one before it, so the mask below needs no third term.
        Drag(d, QPoint(-30, 5), Client(5, -15));
        ClickButton(d, ids::IDOK);
    }));
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{250, 200}, {320, 240}, {0, 0}, {10, 10}, {0, 0}, {5, 0}}));
    // One beyond the last pixel: the mask reaches the last column and row, and never beyond.
    f.ExpectMask([](int x, int y) { return (x >= 250 && y >= 200) || (x <= 10 && y <= 10); }, 0);
}

TEST(DetectAreaDlg, LostReleaseDropsTheStartAndLoneReleaseIsIgnored)
{
    AreaFixture f;
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        Release(d, Client(5, 5));          // idle: ignored, no rubber band
        EXPECT_EQ(YellowCount(Painted(d)), 0);
        Press(d, Client(300, 10));         // its release goes elsewhere
        Press(d, Client(20, 20));          // a new start replaces it
        Move(d, Client(60, 50));
        Release(d, Client(60, 50));
        Release(d, Client(90, 90));        // idle again: ignored
        ClickButton(d, ids::IDOK);
    }));
    // One pair is left: the start at (300, 10) is gone, and neither lone release added a point. A
    // single stray point would shift the pairing of all points after it.
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{20, 20}, {60, 50}}));
}

TEST(DetectAreaDlg, OnePixelRectangleMarksOnePixelAndFramesNothing)
{
    AreaFixture f;
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        Press(d, Client(77, 66));
        Release(d, Client(77, 66));
        // With the right and bottom edge left out of the drawing, equal corners leave a frame of
        // no width. The mask includes both edges and still marks the pixel.
        EXPECT_EQ(YellowCount(Painted(d)), 0);
        ClickButton(d, ids::IDOK);
    }));
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{77, 66}, {77, 66}}));
    f.ExpectMask([](int x, int y) { return x == 77 && y == 66; }, 0);
}

TEST(DetectAreaDlg, MoveCountsOnlyWithTheLeftButtonAlone)
{
    struct Case {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        bool follows;
    };
    // Alt does not stop the band, while Shift, Ctrl or a second mouse button makes the dialog
    // ignore the move.
    for (const Case& c : {Case{Qt::LeftButton, Qt::NoModifier, true}, Case{Qt::LeftButton, Qt::AltModifier, true},
                          Case{Qt::LeftButton, Qt::ShiftModifier, false},
                          Case{Qt::LeftButton, Qt::ControlModifier, false},
                          Case{Qt::LeftButton | Qt::RightButton, Qt::NoModifier, false}}) {
        AreaFixture f;
        f.Run([&](CDetectAreaDlg& d) {
            Press(d, Client(50, 50));
            Move(d, Client(100, 100));
            Move(d, Client(150, 140), c.buttons, c.modifiers);
            const QImage img = Painted(d);
            // The band starts at (50, 50). If the second move counts, its corner is at (149, 139)
            // and (99, 99) is inside it, free of yellow. If not, the band stays as the first move
            // left it, with its corner at (99, 99). Checking both pixels tells an ignored move
            // from a band that vanished.
            EXPECT_EQ(Yellow(img, 149 + kLeft, 139 + kTop), c.follows);
            EXPECT_EQ(Yellow(img, 99 + kLeft, 99 + kTop), !c.follows);
            ClickButton(d, ids::IDCANCEL);
        });
    }
}

TEST(DetectAreaDlg, TwoOverlappingRectanglesMarkTheirUnion)
{
    AreaFixture f;
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        Drag(d, Client(10, 10), Client(100, 80));
        Drag(d, Client(150, 120), Client(60, 40));
        ClickButton(d, ids::IDOK);
    }));
    auto in = [](int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
    // The second drag went up and to the left, so its corners are given here in sorted order.
    // Columns 60 to 100 and rows 40 to 80 lie in both rectangles and must still hold 1, not a sum
    // of 2.
    f.ExpectMask([&](int x, int y) { return in(x, y, 10, 10, 100, 80) || in(x, y, 60, 40, 150, 120); }, 0);
}

TEST(DetectAreaDlg, CancelAfterClearKeepsTheArea)
{
    AreaFixture f;
    f.app.m_areaPoints = {{30, 30}, {60, 60}};
    RebuildAreaMask(f.app);
    // A copy of the bytes, since the check after the dialogs reads the same buffer again.
    const std::vector<uint8_t> maskBefore(f.app.m_imgMask.m_pBits,
                                          f.app.m_imgMask.m_pBits + f.app.m_imgMask.m_nBitsSize);
    for (bool escape : {false, true}) {
        const bool ok = f.Run([&](CDetectAreaDlg& d) {
            // In the second pass this also shows that the first cancel kept the stored rectangle:
            // the new dialog draws it again.
            EXPECT_GT(YellowCount(Painted(d)), 0);
            ClickButton(d, ids::IDC_AREA_CLEAR);
            EXPECT_EQ(YellowCount(Painted(d)), 0);
            Drag(d, Client(1, 1), Client(9, 9));
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                ClickButton(d, ids::IDCANCEL);
        });
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{30, 30}, {60, 60}}));
    EXPECT_EQ(std::vector<uint8_t>(f.app.m_imgMask.m_pBits, f.app.m_imgMask.m_pBits + f.app.m_imgMask.m_nBitsSize),
              maskBefore);
    // The test writes no profile itself, so a file here could only come from the command. A cancel
    // must neither save nor take the lock.
    EXPECT_FALSE(f.profile.Exists());
    EXPECT_EQ(f.lock.waits, 0);
}

TEST(DetectAreaDlg, ClearThenEnterWatchesTheWholePicture)
{
    AreaFixture f;
    f.app.m_areaPoints = {{30, 30}, {60, 60}};
    RebuildAreaMask(f.app);
    // The old profile holds two points, so that the test can tell a count set to 0 from keys that
    // were never there.
    f.profile.Write("[Config]\nDetectAreaNum=2\nDetectAreaPointx0=30\nDetectAreaPointy0=30\n"
                    "DetectAreaPointx1=60\nDetectAreaPointy1=60\n");
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        ClickButton(d, ids::IDC_AREA_CLEAR);
        QTest::keyClick(&d, Qt::Key_Return);   // Enter confirms this dialog
    }));
    EXPECT_TRUE(f.app.m_areaPoints.empty());
    // With no rectangle all three channels go back to 1, the same mask as for a record that never
    // had an area.
    f.ExpectMask([](int, int) { return true; }, 1);
    const ProfileFile p = f.profile.File();
    EXPECT_EQ(p.GetInt("Config", "DetectAreaNum", -1), 0);
    EXPECT_EQ(p.GetInt("Config", "Width", -1), 320);
    EXPECT_EQ(p.GetInt("Config", "Height", -1), 240);
    // Left-over point keys stay in the file and are not read.
    AppRecord next;
    LoadDetectionArea(next, p, 320, 240);
    EXPECT_TRUE(next.m_areaPoints.empty());
}

TEST(DetectAreaDlg, OkReplacesThePointsUnderTheLock)
{
    AreaFixture f;
    f.app.m_areaPoints = {{1, 1}, {2, 2}};
    std::vector<POINT> atWait, atRelease;
    int maskAtRelease = -1;
    // Both hooks run inside the lock calls. onWait sees the record before the command may change
    // it, and onRelease sees it while the lock is still held, so changes made too early or too
    // late show up as wrong copies.
    f.lock.onWait = [&] { atWait = f.app.m_areaPoints; };
    f.lock.onRelease = [&] {
        atRelease = f.app.m_areaPoints;
        // (150, 150) is inside the new rectangle and outside the old one from (1, 1) to (2, 2). A
        // 1 here proves that the mask was rebuilt before the release, not only the points; -1
        // would mean that the hook never ran.
        maskAtRelease = f.Channel(150, 150, 0);
    };
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        Drag(d, Client(100, 100), Client(200, 200));
        EXPECT_EQ(f.lock.waits, 0) << "the dialog takes the lock only for OK";
        ClickButton(d, ids::IDOK);
    }));
    EXPECT_EQ(atWait, (std::vector<POINT>{{1, 1}, {2, 2}}));
    // Without Clear, a new rectangle is added behind the stored ones.
    EXPECT_EQ(atRelease, (std::vector<POINT>{{1, 1}, {2, 2}, {100, 100}, {200, 200}}));
    EXPECT_EQ(maskAtRelease, 1);
    EXPECT_EQ(f.lock.releases, 1);
}

TEST(DetectAreaDlg, KeysWrittenInOrderAndReadBackScaled)
{
    AreaFixture f;
    // A key that is already in the section keeps its place, and the new keys follow it in the
    // order in which they are written.
    f.profile.Write("[Config]\nLatticeSize=8\n");
    ASSERT_TRUE(f.Run([&](CDetectAreaDlg& d) {
        Drag(d, Client(75, 33), Client(201, 151));
        Drag(d, Client(319, 239), Client(3, 5));
        ClickButton(d, ids::IDOK);
    }));
    const std::vector<std::string> expected{
        "LatticeSize",        "DetectAreaNum",      "Width",              "Height",
        "DetectAreaPointx0",  "DetectAreaPointy0",  "DetectAreaPointx1",  "DetectAreaPointy1",
        "DetectAreaPointx2",  "DetectAreaPointy2",  "DetectAreaPointx3",  "DetectAreaPointy3"};
    EXPECT_EQ(KeyOrder(f.profile.Text()), expected);
    const ProfileFile p = f.profile.File();
    EXPECT_EQ(p.GetInt("Config", "DetectAreaNum", -1), 4);
    // Point 3 is the release of the second drag, (3, 5).
    EXPECT_EQ(p.GetInt("Config", "DetectAreaPointx3", -1), 3);
    EXPECT_EQ(p.GetInt("Config", "DetectAreaPointy3", -1), 5);

    struct Case {
        int w, h;
        std::vector<POINT> points;
    };
    // The file holds coordinates for 320 x 240. At 640 x 480 they double; at 160 x 120 they are
    // halved and the fraction is dropped, so 75 becomes 37 and 319 becomes 159.
    for (const Case& c : {Case{320, 240, {{75, 33}, {201, 151}, {319, 239}, {3, 5}}},
                          Case{640, 480, {{150, 66}, {402, 302}, {638, 478}, {6, 10}}},
                          Case{160, 120, {{37, 16}, {100, 75}, {159, 119}, {1, 2}}}}) {
        AppRecord next;
        LoadDetectionArea(next, p, c.w, c.h);
        EXPECT_EQ(next.m_areaPoints, c.points) << c.w << "x" << c.h;
    }

    // The next dialog at 160 x 120 shows the halved area.
    AreaFixture g(160, 120);
    LoadDetectionArea(g.app, p, 160, 120);
    g.Run([&](CDetectAreaDlg& d) {
        const QImage img = Painted(d);
        EXPECT_TRUE(Yellow(img, 37 + kLeft, 16 + kTop));
        // The scaled corner is (100, 75), so the last yellow pixel of that frame is (99, 74). The
        // second rectangle runs from (1, 2) to (159, 119) and its border touches none of the three
        // pixels checked here.
        EXPECT_TRUE(Yellow(img, 99 + kLeft, 74 + kTop));
        EXPECT_FALSE(Yellow(img, 100 + kLeft, 75 + kTop));
        ClickButton(d, ids::IDCANCEL);
    });
}

}  // namespace
