/*
 * Drives the camera choice dialog through its modal loop and checks what the caller gets back. The
 * tests that open it first set the count and the names, then hand RunWith a function that reads
 * the controls and clicks a button as a user would. What the controls show is copied out while the
 * dialog is open; the result code, the selected position and the remember flag are read after it
 * has ended. One test measures the layout without opening the dialog.
 */
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "camera_select_dlg.h"
#include "dialog_builder.h"
#include "resource_ids.h"

namespace {

// Runs the dialog modally and lets `act` work on it once it is shown.
int RunWith(CCameraSelectDlg& dlg, std::function<void(CCameraSelectDlg&)> act)
{
    // The timer is set before DoModal because that call blocks: the zero delay fires as soon as
    // the modal loop handles events.
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
        act(dlg);
    });
    // Returns only once the dialog has ended, so act has to click a button or close the window.
    return dlg.DoModal();
}

TEST(CameraSelectDlg, ThreeCamerasListedInSlotOrderFirstSelected)
{
    CCameraSelectDlg dlg;
    dlg.SetCameraCount(3);
    // The names are out of alphabetical order, so a list that sorted them would fail the
    // comparison below.
    dlg.SetCameraName(0, "Zeta Cam");
    dlg.SetCameraName(1, "Alpha Cam");
    dlg.SetCameraName(2, "Suvane Demo Camera");
    QStringList items;
    QString found;
    const int result = RunWith(dlg, [&](CCameraSelectDlg& d) {
        auto* combo = DialogItem<QComboBox>(d, ids::IDC_CAMERA_LIST);
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        found = DialogItem<QLabel>(d, ids::IDC_CAMERA_FOUND)->text();
        EXPECT_EQ(combo->currentIndex(), 0);
        // focusWidget gives the focus child inside the dialog, which does not depend on the window
        // being the active one.
        EXPECT_EQ(d.focusWidget(), DialogControl(d, ids::IDC_CAMERA_OK));
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_OK), Qt::LeftButton);
    });
    EXPECT_EQ(result, ids::IDOK);
    EXPECT_EQ(items, (QStringList{"Zeta Cam", "Alpha Cam", "Suvane Demo Camera"}));
    EXPECT_EQ(found, QStringLiteral("3 台のカメラが見つかりました。"));
    EXPECT_EQ(dlg.GetSelected(), 0);
}

TEST(CameraSelectDlg, SecondChoiceGivesItsPosition)
{
    CCameraSelectDlg dlg;
    dlg.SetCameraCount(2);
    dlg.SetCameraName(0, "a");
    dlg.SetCameraName(1, "b");
    RunWith(dlg, [](CCameraSelectDlg& d) {
        DialogItem<QComboBox>(d, ids::IDC_CAMERA_LIST)->setCurrentIndex(1);
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_OK), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.GetSelected(), 1);
}

TEST(CameraSelectDlg, ListsNetworkSourcesAfterTenCamerasAndTellsWhetherToRememberTheChoice)
{
    // A new dialog for each value, so the second pass cannot inherit the first one's choice or
    // check box.
    for (bool remember : {false, true}) {
        CCameraSelectDlg dlg;
        dlg.SetCameraCount(12);
        for (int k = 0; k < 12; ++k)
            dlg.SetCameraName(k, QStringLiteral("source %1").arg(k));
        int count = 0;
        RunWith(dlg, [&](CCameraSelectDlg& d) {
            auto* combo = DialogItem<QComboBox>(d, ids::IDC_CAMERA_LIST);
            count = combo->count();
            // Position 11 is the last of the twelve, so a list cut off at ten entries would fail
            // here.
            combo->setCurrentIndex(11);
            DialogItem<QCheckBox>(d, ids::IDC_CAMERA_REMEMBER)->setChecked(remember);
            QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_OK), Qt::LeftButton);
        });
        EXPECT_EQ(count, 12);
        EXPECT_EQ(dlg.GetSelected(), 11);
        EXPECT_EQ(dlg.RememberChoice(), remember);
    }
}

TEST(CameraSelectDlg, NoCameraOkGivesMinusOne)
{
    CCameraSelectDlg dlg;
    dlg.SetCameraCount(0);
    QString found;
    // Starts at -1, a count no list can have, so the check for 0 proves that the list was really
    // read.
    int count = -1;
    const int result = RunWith(dlg, [&](CCameraSelectDlg& d) {
        found = DialogItem<QLabel>(d, ids::IDC_CAMERA_FOUND)->text();
        count = DialogItem<QComboBox>(d, ids::IDC_CAMERA_LIST)->count();
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_OK), Qt::LeftButton);
    });
    // OK still ends the dialog with IDOK when nothing is listed; only the position -1 tells the
    // caller that there is no camera.
    EXPECT_EQ(result, ids::IDOK);
    EXPECT_EQ(found, QStringLiteral("0 台のカメラが見つかりました。"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dlg.GetSelected(), -1);
}

TEST(CameraSelectDlg, EnterAndEscapeLeaveItOpenCancelAndCloseBoxCancel)
{
    CCameraSelectDlg dlg;
    dlg.SetCameraCount(1);
    dlg.SetCameraName(0, "cam");
    bool stillOpen = false;
    const int result = RunWith(dlg, [&](CCameraSelectDlg& d) {
        // By default a QDialog accepts on Enter through its default button and rejects on Escape.
        // The keys go to the dialog itself, the list and the OK button, since the handling depends
        // on which widget receives them.
        for (QWidget* target : {static_cast<QWidget*>(&d), DialogControl(d, ids::IDC_CAMERA_LIST),
                                DialogControl(d, ids::IDC_CAMERA_OK)}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        // Lets anything the keys have queued take effect before the visibility is read.
        QCoreApplication::processEvents();
        stillOpen = d.isVisible();
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_CANCEL), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, ids::IDCANCEL);
    // Cancel gives -1 although a camera was listed.
    EXPECT_EQ(dlg.GetSelected(), -1);

    CCameraSelectDlg closed;
    EXPECT_EQ(RunWith(closed, [](CCameraSelectDlg& d) { d.close(); }), ids::IDCANCEL);
}

TEST(CameraSelectDlg, ControlsPlacedFromTheTemplate)
{
    CCameraSelectDlg dlg;
    // Template sizes are in dialog units, 4 to the horizontal base unit and 8 to the vertical one.
    // With base units of 8 by 16 pixels, 187 by 87 units become 374 by 174 pixels, and the OK
    // button lies at 68, 132 with a size of 94 by 30.
    const DialogBaseUnits u = BaseUnitsFor(dlg.font());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("カメラ選択"));
    EXPECT_EQ(dlg.size(), QSize(187 * u.x / 4, 87 * u.y / 8));
    QWidget* ok = DialogControl(dlg, ids::IDC_CAMERA_OK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), QRect(34 * u.x / 4, 66 * u.y / 8, 47 * u.x / 4, 15 * u.y / 8));
    EXPECT_EQ(DialogItem<QCheckBox>(dlg, ids::IDC_CAMERA_REMEMBER)->text(), QStringLiteral("次回からこのカメラを使う"));
    EXPECT_EQ(DialogItem<QPushButton>(dlg, ids::IDC_CAMERA_CANCEL)->text(), QStringLiteral("キャンセル"));
    // Every control lies inside the dialog.
    for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(dlg.rect().contains(w->geometry())) << w->objectName().toStdString();
}

}  // namespace

// The count tells the cameras found from the network cameras and video files of the profile,
// which are only registered (they may not open); the text fits its place.
TEST(CameraSelectDlg, CountsCamerasAndRegisteredSourcesApart)
{
    struct Case {
        // listed counts every entry of the list, the registered sources included, so the cameras
        // are the difference: 12 listed with 10 sources leaves 2 cameras. Without sources the
        // shorter sentence is used; with sources but no camera the longer one says 0.
        int listed, sources;
        QString text;
    };
    for (const Case& c : {Case{3, 0, QStringLiteral("3 台のカメラが見つかりました。")},
                          Case{5, 3, QStringLiteral("2 台のカメラと登録済みの映像 3 件があります。")},
                          Case{2, 2, QStringLiteral("0 台のカメラと登録済みの映像 2 件があります。")},
                          Case{12, 10, QStringLiteral("2 台のカメラと登録済みの映像 10 件があります。")}}) {
        SCOPED_TRACE(c.text.toStdString());
        CCameraSelectDlg dlg;
        dlg.SetCameraCount(c.listed);
        dlg.SetSourceCount(c.sources);
        for (int k = 0; k < c.listed; ++k)
            dlg.SetCameraName(k, QStringLiteral("camera %1").arg(k));
        QString found;
        // The width is measured in the label's own font while the dialog is shown, so a longer
        // text or a narrower label fails here instead of being cut off on the screen.
        int room = 0, needed = 0;
        RunWith(dlg, [&](CCameraSelectDlg& d) {
            auto* label = DialogItem<QLabel>(d, ids::IDC_CAMERA_FOUND);
            found = label->text();
            room = label->contentsRect().width();
            needed = label->fontMetrics().horizontalAdvance(found);
            QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_CANCEL), Qt::LeftButton);
        });
        EXPECT_EQ(found, c.text);
        EXPECT_LE(needed, room);
    }
}
