// The program's modal message boxes on the offscreen platform: a box of no window stays above
// the other windows, one of a window stays with it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include "message_box.h"

namespace {

// Shows the box and reads its window flags while it is open; OK closes it.
Qt::WindowFlags FlagsOfTheBox(QWidget* owner)
{
    Qt::WindowFlags flags;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        flags = box->windowFlags();
        seen = true;
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    ShowMessage(owner, QStringLiteral("このカメラは別のウィンドウで監視中です。"));
    EXPECT_TRUE(seen);
    return flags;
}

TEST(MessageBox, ABoxOfNoWindowStaysAboveWindowsKeptOnTop)
{
    QMainWindow onTop;
    onTop.setWindowFlag(Qt::WindowStaysOnTopHint);
    onTop.show();
    EXPECT_TRUE(FlagsOfTheBox(nullptr).testFlag(Qt::WindowStaysOnTopHint));
    QMainWindow owner;
    owner.show();
    EXPECT_FALSE(FlagsOfTheBox(&owner).testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
