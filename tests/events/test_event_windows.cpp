// The event list window on real logs and pictures: newest first with thumbnails, following new
// events, opening clips and the folder, deleting an event with its files after the question;
// the event settings dialog and its profile keys.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app_record.h"
#include "dialog_builder.h"
#include "event_files.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "event_settings_dlg.h"
#include "message_box.h"
#include "profile_file.h"
#include "profile_load.h"
#include "resource_ids.h"

namespace fs = std::filesystem;

namespace {

// WriteEvent puts a clip, a picture and a log line into a temporary folder, and the dialog is then
// opened on that folder and driven by keys, clicks and its model. Rows run from the newest event
// down while the log holds the oldest first, so row and log positions are opposite. Answers to
// modal dialogs are set up with WhenShown before the action that opens them. The settings test
// works the same way and loads the profile afresh to see what was saved.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "suvane-event-list.XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string Folder() const { return path.string(); }
};

// An event n seconds after a fixed moment, its clip a small file, its picture a solid colour.
EventRecord WriteEvent(const TempFolder& dir, int n, QColor colour)
{
    EventRecord e;
    // One step of n is 60000 ms, a whole minute: n = 2 starts 120000 ms after the fixed moment. A
    // larger n is therefore always the newer event.
    e.startMs = 1766400000000 + int64_t{n} * 60000;
    e.endMs = e.startMs + 2500;
    e.clip = "clip " + std::to_string(n) + ".avi";
    e.peakObjects = n;
    e.hasBox = true;
    e.largestBox = RECT{1, 2, 30, 40};
    std::ofstream(dir.path / e.clip) << "clip";
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(colour);
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a record.
    EXPECT_TRUE(WriteEventFiles(dir.Folder(), e, picture, error)) << error;
    return e;
}

class EventListTest : public ::testing::Test {
protected:
    // Called after the first events are written, so that they are there when the dialog gets its
    // folder. A failed ASSERT in here leaves only this method, not the test that called it.
    void Open()
    {
        // Takes the place of the real opener: the tests see which URLs were asked for, and no
        // player or file manager starts.
        dlg.SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        dlg.SetFolder(dir.Folder());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    QString RowText(int row) const { return dlg.Model()->index(row).data(Qt::DisplayRole).toString(); }
    void Select(int row) { dlg.List()->setCurrentIndex(dlg.Model()->index(row)); }

    // Declared before dlg and so destroyed after it: the folder outlives the dialog that follows
    // the log in it.
    TempFolder dir;
    CEventListDlg dlg;
    std::vector<QUrl> opened;
};

TEST_F(EventListTest, NewestFirstWithThumbnailTimeLengthAndCountThenFollowsTheLog)
{
    const EventRecord first = WriteEvent(dir, 1, Qt::red);
    WriteEvent(dir, 2, Qt::blue);
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), 2);
    EXPECT_EQ(RowText(0), EventRowText(*dlg.Model()->EventAt(0)));
    EXPECT_EQ(dlg.Model()->EventAt(0)->clip, "clip 2.avi");
    EXPECT_EQ(dlg.Model()->EventAt(1)->clip, "clip 1.avi");
    // Formatted in local time, as the row is, so the test holds in any time zone.
    const QString local = QDateTime::fromMSecsSinceEpoch(first.startMs).toString("yyyy/MM/dd  HH:mm:ss");
    // 2500 ms between start and end give 2.5 seconds, and the 1 is peakObjects.
    EXPECT_EQ(RowText(1), local + QStringLiteral("\n長さ 2.5 秒   最大 1 個"));

    const QPixmap thumb = dlg.Model()->index(1).data(Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
    const QColor centre = thumb.toImage().pixelColor(48, 36);
    // Limits instead of exact values, since JPEG and scaling may shift the pure red a little.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 60);

    // An event appended by someone else (the writer thread, or suvane-replay) shows up on top.
    WriteEvent(dir, 3, Qt::green);
    // The test does not tell the dialog about the new event. The dialog notices the longer log by
    // itself some time later, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 3; }, 20000));
    EXPECT_EQ(dlg.Model()->EventAt(0)->clip, "clip 3.avi");
}

TEST_F(EventListTest, EnterAndDoubleClickOpenTheClipAndTheButtonTheFolder)
{
    WriteEvent(dir, 1, Qt::red);
    WriteEvent(dir, 2, Qt::blue);
    Open();
    // Row 1 is the older event, "clip 1.avi".
    Select(1);
    dlg.List()->setFocus();
    QTest::keyClick(dlg.List(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u) << "Enter";
    // visualRect gives viewport coordinates, so the mouse events below go to the viewport and not
    // to the list.
    const QRect second = dlg.List()->visualRect(dlg.Model()->index(0));
    QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(dlg.List()->viewport(), Qt::LeftButton, {}, second.center());
    // The single click and the double click together may open just one clip; a click that opened
    // too would make it 3.
    ASSERT_EQ(opened.size(), 2u) << "double-click";
    dlg.findChild<QPushButton*>("folder")->click();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((dir.path / "clip 1.avi").string())));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString((dir.path / "clip 2.avi").string())));
    EXPECT_EQ(opened[2], QUrl::fromLocalFile(QString::fromStdString(dir.Folder())));
}

TEST_F(EventListTest, DeleteAsksThenRemovesClipPictureAndLineTogether)
{
    for (int n = 1; n <= 3; ++n)
        WriteEvent(dir, n, Qt::red);
    Open();
    Select(1);   // "clip 2.avi"
    QString asked;
    // Set up before the click, because the question is answered while click() is still running.
    // That is why `asked` is already filled on the line after it.
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        asked = box.text();
        box.button(QMessageBox::No)->click();
    });
    dlg.findChild<QPushButton*>("delete")->click();
    EXPECT_NE(asked.indexOf("clip 2.avi"), -1) << asked.toStdString();
    EXPECT_TRUE(fs::exists(dir.path / "clip 2.avi")) << "No keeps everything";
    EXPECT_EQ(ReadEventLog(EventLogPath(dir.Folder())).size(), 3u);

    // The second question needs its own answer set up.
    WhenShown<QMessageBox>([&](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    dlg.findChild<QPushButton*>("delete")->click();
    EXPECT_FALSE(fs::exists(dir.path / "clip 2.avi"));
    EXPECT_FALSE(fs::exists(dir.path / "clip 2.jpg"));
    const std::vector<EventRecord> left = ReadEventLog(EventLogPath(dir.Folder()));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].clip, "clip 1.avi");
    EXPECT_EQ(left[1].clip, "clip 3.avi");
    EXPECT_TRUE(fs::exists(dir.path / "clip 1.jpg"));
    // Checked without waiting: the deletion updates the list itself and does not leave it to the
    // following of the log.
    EXPECT_EQ(dlg.Model()->rowCount(), 2);
}

TEST_F(EventListTest, TenThousandEventsOpenAndScrollToTheOldest)
{
    {
        // The inner block closes the stream, so all 10000 lines are in the file before the dialog
        // opens it.
        std::ofstream log(EventLogPath(dir.Folder()));
        EventRecord e;
        for (int n = 0; n < 10000; ++n) {
            e.startMs = 1766400000000 + int64_t{n} * 10000;
            e.endMs = e.startMs + 3000;
            e.clip = "c" + std::to_string(n) + ".avi";
            e.picture = "c" + std::to_string(n) + ".jpg";   // no such file: a black thumbnail
            e.peakObjects = n % 7;
            log << FormatEventLine(e) << '\n';
        }
    }
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), 10000);
    dlg.List()->scrollToBottom();
    // With the newest on top, the last row, 9999, is the first line written, n = 0.
    const QModelIndex oldest = dlg.Model()->index(9999);
    EXPECT_EQ(dlg.Model()->EventAt(9999)->clip, "c0.avi");
    // The view may lay out its rows in steps. Until the row has a place its rectangle is empty,
    // which counts as not contained, so the wait goes on.
    ASSERT_TRUE(WaitUntil([&] { return dlg.List()->viewport()->rect().contains(dlg.List()->visualRect(oldest)); }))
        << "the oldest row is shown at the bottom";
}

TEST(EventSettings, DialogWritesItsThreeKeysAndRefusesAnOpenQuote)
{
    TempFolder dir;
    const std::string ini = (dir.path / "Suvane.ini").string();
    // The file has no command for the event's end, so that setting must load as an empty text.
    std::ofstream(ini) << "[Config]\nNotify=1\nOnEventStart=notify-send \"%t\"\n";
    ProfileFile profile(ini);
    AppRecord app;
    LoadSettings(app, profile);
    EXPECT_EQ(app.m_bNotify.load(), 1);
    EXPECT_EQ(app.m_strOnEventStart, L"notify-send \"%t\"");
    EXPECT_EQ(app.m_strOnEventEnd, L"");

    QStringList messages;
    // Messages go into the list instead of a box on screen, which would otherwise wait for an
    // answer in the middle of the callback.
    SetMessageBoxRecorder(&messages);
    WhenShown<CEventSettingsDlg>([&](CEventSettingsDlg& dlg) {
        EXPECT_TRUE(dlg.m_chNotify->isChecked());
        EXPECT_EQ(dlg.m_edOnStart->text(), "notify-send \"%t\"");
        dlg.m_chNotify->setChecked(false);
        dlg.m_edOnEnd->setText("cp %f 'backup");
        DialogItem<QPushButton>(dlg, ids::IDOK)->click();
        EXPECT_TRUE(dlg.isVisible()) << "an open quote keeps the dialog open";
        EXPECT_EQ(messages.size(), 1);
        // The faulty text is left selected, ready to be typed over.
        EXPECT_TRUE(dlg.m_edOnEnd->hasSelectedText());
        // The outer spaces are trimmed, while the one inside the quotes belongs to the path and
        // stays.
        dlg.m_edOnEnd->setText("  cp %f '/media/my backup/'  ");
        DialogItem<QPushButton>(dlg, ids::IDOK)->click();
    });
    // Returns only once the dialog has closed, so the callback above has run completely by then;
    // true means the settings were accepted.
    EXPECT_TRUE(OnEventSettings(nullptr, app, profile));
    // `messages` is local to this test, so the recorder must not keep its address.
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(app.m_bNotify.load(), 0);
    EXPECT_EQ(app.m_strOnEventEnd, L"cp %f '/media/my backup/'");
    // A fresh record filled from the profile shows that the values were saved and not just set in
    // app.
    AppRecord again;
    LoadSettings(again, profile);
    EXPECT_EQ(again.m_bNotify.load(), 0);
    EXPECT_EQ(again.m_strOnEventStart, app.m_strOnEventStart);
    EXPECT_EQ(again.m_strOnEventEnd, app.m_strOnEventEnd);

    // Cancel changes nothing.
    WhenShown<CEventSettingsDlg>([&](CEventSettingsDlg& dlg) {
        dlg.m_edOnStart->setText("other");
        DialogItem<QPushButton>(dlg, ids::IDCANCEL)->click();
    });
    EXPECT_FALSE(OnEventSettings(nullptr, app, profile));
    EXPECT_EQ(app.m_strOnEventStart, L"notify-send \"%t\"");
}

}  // namespace
