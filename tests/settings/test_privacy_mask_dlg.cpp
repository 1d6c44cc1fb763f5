// The privacy-mask dialog and its command, driven with the mouse on the real dialog.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <vector>

#include "app_record.h"
#include "area_mask.h"
#include "dialog_builder.h"
#include "dialog_test_support.h"
#include "privacy_mask_dlg.h"
#include "privacy_profile.h"
#include "resource_ids.h"

namespace {

constexpr int kLeft = CPrivacyMaskDlg::PICTURE_LEFT;
constexpr int kTop = CPrivacyMaskDlg::PICTURE_TOP;

// A frame of its own pattern (never black, never yellow), a detection mask, a profile, the lock.
struct MaskFixture {
    AppRecord app;
    ScratchProfile profile;
    CountingLock lock;
    int w = 320, h = 240;
    MaskFixture()
    {
        app.m_imgFrame.Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows lie bottom up, so picture row y starts at (h - 1 - y) * w * 3; a row of 320
                // * 3 = 960 bytes is a multiple of four, so no padding has to be counted.
                uint8_t* px = app.m_imgFrame.m_pBits + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
                // Bytes are in blue, green, red order. The remainder keeps the first two within 60
                // to 239, so they fit a byte and stay apart from the black of a mask.
                px[0] = static_cast<uint8_t>(60 + x % 180);
                px[1] = static_cast<uint8_t>(60 + y % 180);
                px[2] = 90;
            }
        app.m_imgMask.Create(w, h);
        RebuildAreaMask(app);
    }
    // Blocks until the dialog is closed, which act has to do with OK or Cancel; the result is the
    // command's own, true after OK and false after Cancel in the tests below.
    bool Run(std::function<void(CPrivacyMaskDlg&)> act)
    {
        return RunWithDialog<CPrivacyMaskDlg, bool>([&] { return OnPrivacyMask(nullptr, app, profile.File(), lock); }, act);
    }
    // Looks at the third byte of the pixel in the bottom-up mask; not zero means the point is
    // watched. x and y must lie inside the frame.
    bool Detects(int x, int y) const { return app.m_imgMask.m_pBits[(static_cast<size_t>(h - 1 - y) * w + x) * 3 + 2] != 0; }
};

QPoint Client(POINT p) { return QPoint(p.x + kLeft, p.y + kTop); }
void Click(CPrivacyMaskDlg& d, POINT p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(&d, b, Qt::NoModifier, Client(p)); }
void Drag(CPrivacyMaskDlg& d, POINT from, POINT to)
{
    QTest::mousePress(&d, Qt::LeftButton, Qt::NoModifier, Client(from));
    // A move event names no button as its cause but reports the left one as held, which marks it
    // as a drag. sendEvent returns once the event has been handled, so the release comes strictly
    // later.
    QMouseEvent move(QEvent::MouseMove, QPointF(Client(to)), d.mapToGlobal(QPointF(Client(to))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &move);
    QTest::mouseRelease(&d, Qt::LeftButton, Qt::NoModifier, Client(to));
}
void ClickItem(CPrivacyMaskDlg& d, int id) { QTest::mouseClick(DialogItem<QAbstractButton>(d, id), Qt::LeftButton); }
QImage Painted(CPrivacyMaskDlg& d) { return d.grab().toImage().convertToFormat(QImage::Format_RGB888); }

// Clockwise from the upper left, so index 2 is the lower right corner (120, 100). The tests take
// (80, 60) as a point inside and (200, 150) as one outside.
const std::vector<POINT> kSquare{{40, 30}, {120, 30}, {120, 100}, {40, 100}};

}  // namespace

TEST(PrivacyMaskDlg, ClickedPolygonIsShownMaskedKeptAndLeftOutOfDetection)
{
    // The polygon closes by a click on its first point, by a double click and by the right button.
    for (const char* how : {"first point", "double click", "right button"}) {
        SCOPED_TRACE(how);
        MaskFixture f;
        EXPECT_TRUE(f.Run([&](CPrivacyMaskDlg& d) {
            for (size_t i = 0; i + 1 < kSquare.size(); ++i)
                Click(d, kSquare[i]);
            // The fourth corner is clicked apart from the loop because in the double-click case
            // this is the first half of the double click.
            Click(d, kSquare[3]);
            if (std::string(how) == "double click") {
                // What a double click delivers: the first click, then the double click in place of
                // the second press.
                QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(Client(kSquare[3])),
                                d.mapToGlobal(QPointF(Client(kSquare[3]))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&d, &dbl);
                QTest::mouseRelease(&d, Qt::LeftButton, Qt::NoModifier, Client(kSquare[3]));
            }
            // Three right and two up of the first point, at (43, 28): a near hit has to close the
            // polygon and not add a fifth point.
            if (std::string(how) == "first point")
                Click(d, {kSquare[0].x + 3, kSquare[0].y - 2});
            else if (std::string(how) == "right button")
                Click(d, kSquare[3], Qt::RightButton);
            // A failed ASSERT leaves only this lambda, before the OK click; RunWithDialog then
            // cancels the dialog that stayed open.
            ASSERT_EQ(d.Polygons().size(), 1u);
            EXPECT_EQ(d.Polygons()[0].points, kSquare);
            EXPECT_TRUE(d.Drawing().empty());
            // The picture inside is black, outside the frame's own colours.
            const QImage img = Painted(d);
            EXPECT_EQ(img.pixelColor(80 + kLeft, 60 + kTop), QColor(0, 0, 0));
            // The fixture's formula at (200, 150) gives red 90, green 60 + 150 = 210 and blue 60 +
            // 20 = 80.
            EXPECT_EQ(img.pixelColor(200 + kLeft, 150 + kTop), QColor(90, 60 + 150, 60 + 200 % 180));
            ClickItem(d, ids::IDOK);
        }));
        const PrivacyMasks saved = ReadPrivacyMasks(f.profile.File().Read(), 320, 240);
        ASSERT_EQ(saved.polygons.size(), 1u);
        EXPECT_EQ(saved.polygons[0], (PrivacyPolygon{kSquare, kPrivacyBlack}));
        EXPECT_EQ(f.app.m_privacyMasks.polygons, saved.polygons);
        EXPECT_FALSE(f.Detects(80, 60)) << "a masked area never moves";
        EXPECT_TRUE(f.Detects(200, 150));
        EXPECT_EQ(f.lock.waits, 1);
        EXPECT_EQ(f.lock.releases, 1);
    }
}

TEST(PrivacyMaskDlg, PointsAreDraggedPolygonsSelectedDeletedAndTheirModeSet)
{
    MaskFixture f;
    f.app.m_privacyMasks = {320, 240, {{kSquare, kPrivacyBlack}, {{{200, 150}, {300, 150}, {250, 230}}, kPrivacyBlack}}};
    EXPECT_TRUE(f.Run([&](CPrivacyMaskDlg& d) {
        ASSERT_EQ(d.Polygons().size(), 2u);
        // Pressed one pixel off the corner both ways, yet the corner must land on the release
        // point itself, (150, 130) and not (149, 129).
        Drag(d, {121, 101}, {150, 130});   // within reach of (120, 100)
        EXPECT_EQ(d.Polygons()[0].points[2], (POINT{150, 130}));
        EXPECT_EQ(d.Selected(), 0);
        Click(d, {250, 180});               // inside the triangle
        EXPECT_EQ(d.Selected(), 1);
        ClickItem(d, ids::IDC_PRIVACY_PIXELATE);
        EXPECT_EQ(d.Polygons()[1].mode, kPrivacyPixelated);
        Click(d, {60, 50});
        EXPECT_EQ(d.Selected(), 0);
        EXPECT_TRUE(DialogItem<QRadioButton>(d, ids::IDC_PRIVACY_BLACK)->isChecked()) << "the selected one's mode is shown";
        ClickItem(d, ids::IDC_PRIVACY_DELETE);
        ASSERT_EQ(d.Polygons().size(), 1u);
        EXPECT_EQ(d.Polygons()[0].mode, kPrivacyPixelated) << "the other one is left";
        // A polygon begun and dropped by 削除, one of two points dropped by the right button.
        Click(d, {10, 10});
        Click(d, {30, 10});
        ClickItem(d, ids::IDC_PRIVACY_DELETE);
        EXPECT_TRUE(d.Drawing().empty());
        Click(d, {10, 10});
        Click(d, {30, 10});
        // Two points enclose no area, so the right button drops them; the count of 1 also shows
        // that the deletion above took only the begun points.
        Click(d, {30, 10}, Qt::RightButton);
        EXPECT_EQ(d.Polygons().size(), 1u);
        ClickItem(d, ids::IDOK);
    }));
    const PrivacyMasks saved = ReadPrivacyMasks(f.profile.File().Read(), 320, 240);
    ASSERT_EQ(saved.polygons.size(), 1u);
    EXPECT_EQ(saved.polygons[0].mode, kPrivacyPixelated);
    EXPECT_FALSE(f.Detects(250, 180));
    EXPECT_TRUE(f.Detects(80, 60)) << "the deleted polygon's area is watched again";
}

TEST(PrivacyMaskDlg, CancelChangesNothingAndAnUnclosedPolygonIsKeptByOK)
{
    MaskFixture f;
    EXPECT_FALSE(f.Run([&](CPrivacyMaskDlg& d) {
        for (const POINT& p : kSquare)
            Click(d, p);
        ClickItem(d, ids::IDCANCEL);
    }));
    EXPECT_TRUE(f.app.m_privacyMasks.Empty());
    EXPECT_FALSE(f.profile.Exists());
    EXPECT_TRUE(f.Detects(80, 60));

    // The same fixture serves again because the cancelled run left no polygon behind. This time OK
    // itself has to close the four open points.
    EXPECT_TRUE(f.Run([&](CPrivacyMaskDlg& d) {
        for (const POINT& p : kSquare)
            Click(d, p);
        ClickItem(d, ids::IDOK);
    }));
    EXPECT_EQ(ReadPrivacyMasks(f.profile.File().Read(), 320, 240).polygons, (std::vector<PrivacyPolygon>{{kSquare, kPrivacyBlack}}));
}
