// The two commands against the running view on the demo camera: the settings dialog holds the
// picture still, and both dialogs' results reach the running worker.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "detect_area_dlg.h"
#include "dialog_builder.h"
#include "dialog_test_support.h"
#include "resource_ids.h"
#include "settings_dlg.h"
#include "shell_fixture.h"

namespace {

struct LiveFixture : FrameFixture {
    LiveFixture()
    {
        View()->OnInitialUpdate();
        frame->show();
    }
    bool Settings(std::function<void(CSettingsDlg&)> act)
    {
        return RunWithDialog<CSettingsDlg, bool>(
            [&] {
                return OnDetectionSettings(frame.get(), app, profile.File(), *View()->m_hFrameMutex,
                                           View()->m_nFrameWidth, View()->m_nFrameHeight);
            },
            act);
    }
};

TEST(SettingsLive, PictureStandsStillWhileTheDialogIsOpen)
{
    LiveFixture f;
    ASSERT_TRUE(f.exitCodes.empty());
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 20000));
    uint64_t duringStart = 0, duringEnd = 0;
    QImage pictureStart, pictureEnd;
    const bool ok = f.Settings([&](CSettingsDlg& d) {
        // Let a cycle that had already begun end, then watch for a while.
        QTest::qWait(1000);
        duringStart = f.View()->PublishedPictures();
        pictureStart = f.View()->FrontImage();
        QTest::qWait(1500);
        duringEnd = f.View()->PublishedPictures();
        pictureEnd = f.View()->FrontImage();
        QTest::keyClick(DialogItem<QSlider>(d, ids::IDC_LATTICE_SLIDER), Qt::Key_End);
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_SETTINGS_OK), Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(duringEnd, duringStart);
    EXPECT_EQ(pictureEnd, pictureStart);
    // It moves again at once, with the new grid.
    EXPECT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > duringEnd + 3; }, 20000));
    EXPECT_EQ(f.app.m_nLatticeSize.load(), 50);
    EXPECT_EQ(f.app.m_nCellCols, 320 / 50 + 1);
    EXPECT_EQ(f.profile.File().GetInt("Config", "LatticeSize", -1), 50);
}

TEST(SettingsLive, AreaConfirmedWhileTheWorkerRuns)
{
    LiveFixture f;
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 20000));
    const bool ok = RunWithDialog<CDetectAreaDlg, bool>(
        [&] { return OnDetectionArea(f.frame.get(), f.app, f.profile.File(), *f.View()->m_hFrameMutex); },
        [&](CDetectAreaDlg& d) {
            const QPoint corner(CDetectAreaDlg::PICTURE_LEFT, CDetectAreaDlg::PICTURE_TOP);
            QTest::mousePress(&d, Qt::LeftButton, Qt::NoModifier, corner + QPoint(20, 10));
            QTest::mouseRelease(&d, Qt::LeftButton, Qt::NoModifier, corner + QPoint(120, 90));
            QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDOK), Qt::LeftButton);
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{20, 10}, {120, 90}}));
    const uint64_t after = f.View()->PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > after + 3; }, 20000));
    ASSERT_TRUE(f.View()->m_hFrameMutex->Wait(5000));
    const CDibImage& mask = f.app.m_imgMask;
    auto red = [&](int x, int y) { return mask.m_pBits[(size_t(239 - y) * 320 + x) * 3 + 2]; };
    EXPECT_EQ(red(20, 10), 1);
    EXPECT_EQ(red(120, 90), 1);
    EXPECT_EQ(red(121, 90), 0);
    f.View()->m_hFrameMutex->Release();
    EXPECT_EQ(f.profile.File().GetInt("Config", "Width", -1), 320);
    EXPECT_EQ(f.profile.File().GetInt("Config", "DetectAreaPointx1", -1), 120);
}

}  // namespace
