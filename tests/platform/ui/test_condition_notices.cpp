// Conditions told once per cause, with real message boxes on the offscreen platform: how many
// boxes stand open, whether they block, and that a window with boxes open can still be closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "condition_notices.h"

namespace {

// The message boxes on the screen now, with their texts.
QStringList OpenBoxTexts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            texts << box->text();
    return texts;
}

void SettleDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

TEST(ConditionNotices, EachCauseIsToldOnceAndShownUntilCleared)
{
    QMainWindow owner;
    owner.show();
    ConditionNotices notices(&owner);
    QSignalSpy changed(&notices, &ConditionNotices::Changed);

    for (int trigger = 0; trigger < 5; ++trigger)
        EXPECT_EQ(notices.Report("recording", "/rec: denied", "cannot write /rec", "RECORDING FAILED"), trigger == 0);
    EXPECT_EQ(OpenBoxTexts(), QStringList{"cannot write /rec"});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(notices.Box("recording"));
    EXPECT_FALSE(notices.Box("recording")->isModal());
    EXPECT_EQ(notices.Box("recording")->windowModality(), Qt::NonModal);
    EXPECT_EQ(notices.Box("recording")->parentWidget(), &owner);
    EXPECT_EQ(notices.Box("recording")->icon(), QMessageBox::Warning);
    // A box asked for without an icon has none.
    notices.Report("plain", "cause", "no icon", {}, ConditionNotices::Lasting::UntilCleared, MessageIcon::None);
    ASSERT_TRUE(notices.Box("plain"));
    EXPECT_EQ(notices.Box("plain")->icon(), QMessageBox::NoIcon);
    notices.Clear("plain");
    SettleDeletes();
    changed.clear();
    EXPECT_EQ(notices.PictureLines(), QStringList{"RECORDING FAILED"});

    // Closed by the user: the same cause stays told.
    QTest::mouseClick(notices.Box("recording")->button(QMessageBox::Ok), Qt::LeftButton);
    SettleDeletes();
    EXPECT_TRUE(OpenBoxTexts().isEmpty());
    EXPECT_FALSE(notices.Report("recording", "/rec: denied", "cannot write /rec", "RECORDING FAILED"));
    EXPECT_TRUE(OpenBoxTexts().isEmpty());
    EXPECT_TRUE(notices.IsActive("recording"));

    // Another cause replaces the box and the line; a second condition has its own.
    EXPECT_TRUE(notices.Report("recording", "/rec: full", "disk full", "DISK FULL"));
    EXPECT_TRUE(notices.Report("still", "/shots", "cannot write /shots", "STILL FAILED"));
    SettleDeletes();
    EXPECT_EQ(OpenBoxTexts().size(), 2);
    EXPECT_TRUE(OpenBoxTexts().contains("disk full"));
    EXPECT_TRUE(OpenBoxTexts().contains("cannot write /shots"));
    EXPECT_EQ(notices.PictureLines(), (QStringList{"DISK FULL", "STILL FAILED"}));

    // Over: the program closes the box; the next failure is told again.
    notices.Clear("recording");
    SettleDeletes();
    EXPECT_EQ(OpenBoxTexts(), QStringList{"cannot write /shots"});
    EXPECT_EQ(notices.PictureLines(), QStringList{"STILL FAILED"});
    EXPECT_TRUE(notices.Report("recording", "/rec: full", "disk full", "DISK FULL"));
    notices.ClearAll();
    SettleDeletes();
    EXPECT_TRUE(OpenBoxTexts().isEmpty());
    EXPECT_TRUE(notices.PictureLines().isEmpty());
}

TEST(ConditionNotices, AnErrorToldUntilAcknowledgedComesAgainAfterItsBoxIsClosed)
{
    ConditionNotices notices;
    const auto lasting = ConditionNotices::Lasting::UntilAcknowledged;
    EXPECT_TRUE(notices.Report("driver", "lost", "camera lost", {}, lasting));
    EXPECT_FALSE(notices.Report("driver", "lost", "camera lost", {}, lasting));
    EXPECT_EQ(OpenBoxTexts(), QStringList{"camera lost"});
    QTest::mouseClick(notices.Box("driver")->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(notices.IsActive("driver"));
    SettleDeletes();
    EXPECT_TRUE(notices.Report("driver", "lost", "camera lost", {}, lasting));
    EXPECT_EQ(OpenBoxTexts(), QStringList{"camera lost"});
    notices.ClearAll();
    SettleDeletes();
}

TEST(ConditionNotices, NoBoxOpensInsideAModalDialogsEventLoop)
{
    ConditionNotices notices;
    QDialog modal;
    bool reported = false;
    QStringList boxesWhileModal;
    QTimer::singleShot(0, &modal, [&] {
        reported = notices.Report("recording", "denied", "cannot write", "RECORDING FAILED");
        // Let the retry timer run a few times while the dialog is still up.
        QTimer::singleShot(700, &modal, [&] {
            boxesWhileModal = OpenBoxTexts();
            modal.accept();
        });
    });
    modal.exec();
    EXPECT_TRUE(reported);
    EXPECT_TRUE(boxesWhileModal.isEmpty());
    EXPECT_EQ(notices.PictureLines(), QStringList{"RECORDING FAILED"});   // shown at once meanwhile
    // After the dialog, the box comes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenBoxTexts() == QStringList{"cannot write"}; }, 5000));
    notices.ClearAll();
    SettleDeletes();
}

// A main window that counts the close requests it accepted.
class ClosingWindow : public QMainWindow {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        event->accept();
    }
};

TEST(ConditionNotices, TheWindowSystemsCloseReachesTheOwnerWhileBoxesAreOpen)
{
    ClosingWindow owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ConditionNotices notices(&owner);
    for (int k = 0; k < 3; ++k)
        notices.Report("condition " + std::to_string(k), "cause", QString("box %1").arg(k));
    ASSERT_EQ(OpenBoxTexts().size(), 3);
    // A window under a modal one would not get the window manager's close: no box blocks.
    EXPECT_FALSE(QApplication::activeModalWidget());
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(notices.Box("condition " + std::to_string(k))->isModal());
    owner.windowHandle()->close();
    EXPECT_EQ(owner.closes, 1);
    EXPECT_FALSE(owner.isVisible());
    notices.ClearAll();
    SettleDeletes();
}

}  // namespace
