// The event list window on real logs and pictures: newest first with thumbnails, following new
// events, opening clips and the folder, deleting an event with its files after the question;
// the event settings dialog and its profile keys.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_record.h"
#include "dialog_builder.h"
#include "event_files.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "event_settings_dlg.h"
#include "fake_opener.h"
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

// The automatic recording's name of clip n (n < 60).
std::string ClipName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "2025-12-22-10-%02d-00-000.avi", n);
    return name;
}

// An event n minutes after a fixed moment, its clip a small file, its picture a solid colour.
EventRecord WriteEvent(const TempFolder& dir, int n, QColor colour)
{
    EventRecord e;
    e.startMs = 1766400000000 + int64_t{n} * 60000;
    e.endMs = e.startMs + 2500;
    e.clip = ClipName(n);
    e.peakObjects = n;
    e.hasBox = true;
    e.largestBox = RECT{1, 2, 30, 40};
    std::ofstream(dir.path / e.clip) << "clip";
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(colour);
    std::string error;
    EXPECT_TRUE(WriteEventFiles(dir.Folder(), e, picture, error)) << error;
    return e;
}

class EventListTest : public ::testing::Test {
protected:
    void Open()
    {
        dlg.SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        dlg.SetFolder(dir.Folder());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // The log is read on the reader's thread: wait until it has been read to its start.
        ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->Complete(); }));
    }
    QString RowText(int row) const { return dlg.Model()->index(row).data(Qt::DisplayRole).toString(); }
    void Select(int row) { dlg.List()->setCurrentIndex(dlg.Model()->index(row)); }
    // Event n of a log of plain events ten seconds apart, clip "c<n>.avi".
    static EventRecord Numbered(int n)
    {
        EventRecord e;
        e.startMs = 1766400000000 + int64_t{n} * 10000;
        e.endMs = e.startMs + 3000;
        e.clip = "c" + std::to_string(n) + ".avi";
        return e;
    }
    void AppendNumbered(int n)
    {
        std::string error;
        ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), Numbered(n), error)) << error;
    }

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
    EXPECT_EQ(dlg.Model()->EventAt(0)->clip, ClipName(2));
    EXPECT_EQ(dlg.Model()->EventAt(1)->clip, ClipName(1));
    const QString local = QDateTime::fromMSecsSinceEpoch(first.startMs).toString("yyyy/MM/dd  HH:mm:ss");
    EXPECT_EQ(RowText(1), local + QStringLiteral("\n長さ 2.5 秒   最大 1 個"));

    // The thumbnail comes from the loader's thread; black until then.
    const auto thumbnail = [&] { return dlg.Model()->index(1).data(Qt::DecorationRole).value<QPixmap>(); };
    ASSERT_TRUE(WaitUntil([&] { return thumbnail().toImage().pixelColor(48, 36).red() > 200; }));
    const QPixmap thumb = thumbnail();
    EXPECT_EQ(thumb.size(), QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
    const QColor centre = thumb.toImage().pixelColor(48, 36);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 60);

    // An event appended by someone else (the writer thread, or suvane-replay) shows up on top.
    WriteEvent(dir, 3, Qt::green);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 3; }, 20000));
    EXPECT_EQ(dlg.Model()->EventAt(0)->clip, ClipName(3));
}

TEST_F(EventListTest, EnterAndDoubleClickOpenTheClipAndTheButtonTheFolder)
{
    WriteEvent(dir, 1, Qt::red);
    WriteEvent(dir, 2, Qt::blue);
    Open();
    Select(1);
    dlg.List()->setFocus();
    QTest::keyClick(dlg.List(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u) << "Enter";
    const QRect second = dlg.List()->visualRect(dlg.Model()->index(0));
    QTest::mouseClick(dlg.List()->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(dlg.List()->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(opened.size(), 2u) << "double-click";
    dlg.findChild<QPushButton*>("folder")->click();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((dir.path / ClipName(1)).string())));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString((dir.path / ClipName(2)).string())));
    EXPECT_EQ(opened[2], QUrl::fromLocalFile(QString::fromStdString(dir.Folder())));
}

TEST_F(EventListTest, DeleteAsksThenRemovesClipPictureAndLineTogether)
{
    for (int n = 1; n <= 3; ++n)
        WriteEvent(dir, n, Qt::red);
    Open();
    Select(1);   // clip 2
    QString asked;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        asked = box.text();
        box.button(QMessageBox::No)->click();
    });
    dlg.findChild<QPushButton*>("delete")->click();
    EXPECT_NE(asked.indexOf(QString::fromStdString(ClipName(2))), -1) << asked.toStdString();
    EXPECT_TRUE(fs::exists(dir.path / ClipName(2))) << "No keeps everything";
    EXPECT_EQ(ReadEventLog(EventLogPath(dir.Folder())).size(), 3u);

    WhenShown<QMessageBox>([&](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    dlg.findChild<QPushButton*>("delete")->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.DeletionsRunning() == 0; }));
    EXPECT_FALSE(fs::exists(dir.path / ClipName(2)));
    EXPECT_FALSE(fs::exists(dir.path / PictureNameForClip(ClipName(2))));
    const std::vector<EventRecord> left = ReadEventLog(EventLogPath(dir.Folder()));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].clip, ClipName(1));
    EXPECT_EQ(left[1].clip, ClipName(3));
    EXPECT_TRUE(fs::exists(dir.path / PictureNameForClip(ClipName(1))));
    EXPECT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 2; })) << "the list reads the new log";
}

// The log is rewritten off the user-interface thread: while another holds the log's lock the
// window answers and shows the row greyed; once the lock is free the event goes. A rewrite that
// fails is told in a box and the row is shown again as before. Should the window wait for the
// lock, a watchdog frees it after a while, so the test fails instead of waiting for ever.
TEST_F(EventListTest, DeleteRewritesTheLogOffTheWindowsThreadAndTellsAFailure)
{
    for (int n = 1; n <= 3; ++n)
        WriteEvent(dir, n, Qt::red);
    Open();
    const std::string log = EventLogPath(dir.Folder());
    const auto enabled = [&](int row) { return bool(dlg.Model()->flags(dlg.Model()->index(row)) & Qt::ItemIsEnabled); };
    const auto confirm = [] { WhenShown<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }); };

    const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            rescued = true;
            ::flock(fd, LOCK_UN);
        }
    });
    Select(1);   // clip 2
    confirm();
    dlg.findChild<QPushButton*>("delete")->click();
    EXPECT_FALSE(rescued) << "the window waited for the log's lock";
    EXPECT_EQ(dlg.DeletionsRunning(), 1);
    EXPECT_FALSE(enabled(1)) << "the row being deleted is greyed";
    EXPECT_TRUE(enabled(0));
    EXPECT_TRUE(enabled(2));
    dlg.List()->viewport()->grab();   // paints it so
    EXPECT_EQ(ReadEventLog(log).size(), 3u);
    EXPECT_TRUE(fs::exists(dir.path / ClipName(2)));
    done = true;
    watchdog.join();
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return dlg.DeletionsRunning() == 0 && dlg.Model()->rowCount() == 2; }));
    EXPECT_FALSE(fs::exists(dir.path / ClipName(2)));
    EXPECT_EQ(ReadEventLog(log).size(), 2u);
    EXPECT_TRUE(enabled(0));
    EXPECT_TRUE(enabled(1));

    // The new log cannot be written (a folder stands where its temporary file goes).
    fs::create_directory(log + ".part-" + std::to_string(::getpid()));
    QStringList messages;
    SetMessageBoxRecorder(&messages);
    Select(0);   // clip 3
    confirm();
    dlg.findChild<QPushButton*>("delete")->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg.DeletionsRunning() == 0; }));
    SetMessageBoxRecorder(nullptr);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(kEventDeleteFailed) + "\n")) << messages[0].toStdString();
    EXPECT_TRUE(enabled(0)) << "shown again as before";
    EXPECT_TRUE(fs::exists(dir.path / ClipName(3)));
    EXPECT_EQ(ReadEventLog(log).size(), 2u);
}

// The keys and the mouse move through the rows as in any list.
TEST_F(EventListTest, KeysAndClicksMoveTheSelection)
{
    {
        std::ofstream log(EventLogPath(dir.Folder()));
        for (int n = 0; n < 100; ++n) {
            EventRecord e;
            e.startMs = 1766400000000 + int64_t{n} * 10000;
            e.endMs = e.startMs + 3000;
            e.clip = "c" + std::to_string(n) + ".avi";
            log << FormatEventLine(e) << '\n';
        }
    }
    Open();
    EventListView* list = dlg.List();
    const int page = list->viewport()->height() / list->RowHeight();
    ASSERT_GE(page, 2);
    list->setFocus();
    Select(0);
    const struct {
        Qt::Key key;
        int row;
    } cases[] = {
        {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_PageDown, 1 + page},
        {Qt::Key_End, 99}, {Qt::Key_Down, 99}, {Qt::Key_PageUp, 99 - page}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QTest::keyClick(list, c.key);
        EXPECT_EQ(list->currentIndex().row(), c.row);
        EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex()))) << "kept in sight";
    }
    list->scrollTo(dlg.Model()->index(40), QAbstractItemView::PositionAtTop);
    const QRect third = list->visualRect(dlg.Model()->index(42));
    EXPECT_EQ(list->indexAt(third.center()).row(), 42);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(list->currentIndex().row(), 42);
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{dlg.Model()->index(42)});
    QTest::keyClick(list, Qt::Key_2);   // every row starts with "2025/": no search through the log
    EXPECT_EQ(list->currentIndex().row(), 42);
}

// Names a log line may give, as the list and its question show them.
TEST(EventListNames, HiddenAndReorderingCharactersAndStrayBytesShowEscaped)
{
    const struct {
        std::string name;
        QString shown;
    } cases[] = {
        {"\u202Eiva.exe", "\\u202Eiva.exe"},                // right-to-left override
        {"a\u200Fb\u2066c\u2069.avi", "a\\u200Fb\\u2066c\\u2069.avi"},   // mark, isolates
        {"zero\u200Bwidth\uFEFF.avi", "zero\\u200Bwidth\\uFEFF.avi"},
        {"line\nbreak\t\x07.avi", "line\\u000Abreak\\u0009\\u0007.avi"},
        {"para\u2029.avi", "para\\u2029.avi"},
        {"\xFF\xC0\xAF.avi", "\\xFF\\xC0\\xAF.avi"},        // not UTF-8, an overlong "/"
        {"cut\xE2\x80", "cut\\xE2\\x80"},                   // a sequence cut short
        {"back\\slash\\u202E.avi", "back\\\\slash\\\\u202E.avi"},   // a literal "\u202E" stays told apart
        {"2025-12-22 玄関 ü.avi", QStringLiteral("2025-12-22 玄関 ü.avi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(DisplayFileName(c.name), c.shown);
    }
}

TEST(EventListNames, OnlyTheProgramsOwnClipAndPictureNames)
{
    const struct {
        const char* name;
        bool clip, picture;
    } cases[] = {
        {"2025-12-22-10-41-31-045.avi", true, false},
        {"2025-12-22-10-41-31-045.mkv", true, false},
        {"2025-12-22-10-41-31-045.jpg", false, true},
        {"00-00-03-082.avi", true, false},   // suvane-replay's
        {"00-00-03-082.jpg", false, true},
        {"keep.txt", false, false},
        {"2025-12-22-10-41-31-045.avi.txt", false, false},
        {"2025-12-22-10-41-31-04.avi", false, false},
        {"2025-12-22-10-41-31-045.jpeg", false, false},
        {".jpg", false, false},
        {"Suvane.ini", false, false},
        {"events.jsonl", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsOwnClipName(c.name), c.clip);
        EXPECT_EQ(IsOwnPictureName(c.name), c.picture);
    }
}

// A line someone wrote by hand names other files of the folder: the question shows the names as
// they are, and 削除 removes the line and only the files named as the program names its own.
TEST_F(EventListTest, DeleteShowsNamesEscapedAndRemovesOnlyTheProgramsOwnFiles)
{
    const struct {
        std::string clip, picture;
        bool clipGoes, pictureGoes;
        QString shown;   // in the question
    } cases[] = {
        {"2025-12-22-10-41-31-045.avi", "2025-12-22-10-41-31-045.jpg", true, true, "2025-12-22-10-41-31-045.avi"},
        {"00-00-03-082.avi", "00-00-03-082.jpg", true, true, "00-00-03-082.avi"},
        {"keep.txt", "", false, false, "keep.txt"},
        {"2025-12-22-10-41-32-000.avi", "notes.txt", true, false, "notes.txt"},
        {"\u202Eiva.exe", "Suvane.ini", false, false, "\\u202Eiva.exe"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        EventRecord e;
        e.startMs = 1766400000000 + int64_t{n++} * 60000;
        e.endMs = e.startMs + 1000;
        e.clip = c.clip;
        e.picture = c.picture;
        std::ofstream(dir.path / c.clip) << "x";
        if (!c.picture.empty())
            std::ofstream(dir.path / c.picture) << "x";
        std::string error;
        ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), e, error)) << error;
    }
    Open();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == static_cast<int>(std::size(cases)); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        int row = 0;
        while (row < dlg.Model()->rowCount() && dlg.Model()->EventAt(row)->clip != c.clip)
            ++row;
        ASSERT_LT(row, dlg.Model()->rowCount());
        Select(row);
        QString asked;
        WhenShown<QMessageBox>([&](QMessageBox& box) {
            asked = box.text();
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            box.button(QMessageBox::Yes)->click();
        });
        dlg.findChild<QPushButton*>("delete")->click();
        ASSERT_TRUE(WaitUntil([&] { return dlg.DeletionsRunning() == 0; }));
        EXPECT_NE(asked.indexOf(c.shown), -1) << asked.toStdString();
        EXPECT_EQ(asked.indexOf(QChar(0x202E)), -1) << "no override reaches the box";
        EXPECT_EQ(fs::exists(dir.path / c.clip), !c.clipGoes);
        if (!c.picture.empty()) {
            EXPECT_EQ(fs::exists(dir.path / c.picture), !c.pictureGoes);
        }
        for (const EventRecord& left : ReadEventLog(EventLogPath(dir.Folder())))
            EXPECT_NE(left.clip, c.clip) << "the line is gone";
    }
}

// 再生 and フォルダを開く through the desktop's xdg-open: a box when the clip is gone, when there is
// no xdg-open and Qt cannot open it either, and when xdg-open finds nothing to open it with.
// xdg-open gets none of the program's descriptors, not even one opened without close-on-exec.
TEST_F(EventListTest, PlayAndOpenFolderSayWhenNothingOpensThem)
{
    WriteEvent(dir, 1, Qt::red);
    WriteEvent(dir, 2, Qt::blue);
    TempFolder tools;
    const FakeOpener opener(tools.path);
    const int inheritable = ::open((dir.path / ClipName(2)).c_str(), O_RDONLY);
    ASSERT_GE(inheritable, 0);
    const QByteArray path = qgetenv("PATH");
    dlg.SetFolder(dir.Folder());   // the real opener
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 2; }));
    QStringList messages;
    SetMessageBoxRecorder(&messages);
    const auto openersDone = [] {
        return QCoreApplication::instance()->findChildren<QProcess*>(QString::fromUtf8(kEventOpenerName)).isEmpty();
    };
    const QString player = QString::fromUtf8(kEventNoPlayer) + "\n" + QString::fromStdString(ClipName(2));
    const QString manager = QString::fromUtf8(kEventNoFileManager) + "\n" + QString::fromStdString(dir.Folder());
    const struct {
        int exitCode;   // of xdg-open; -1: there is none
        bool folder;    // フォルダを開く, else 再生
        QStringList said;
    } cases[] = {
        {0, false, {}},
        {0, true, {}},
        {3, false, {player}},
        {4, true, {manager}},
        {-1, false, {player}},
        {-1, true, {manager}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exitCode << (c.folder ? " folder" : " clip"));
        opener.Install(c.exitCode);
        qputenv("PATH", QByteArray::fromStdString(tools.Folder()));
        messages.clear();
        Select(0);
        dlg.findChild<QPushButton*>(c.folder ? "folder" : "open")->click();
        qputenv("PATH", path);
        ASSERT_TRUE(WaitUntil(openersDone, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(messages, c.said);
        if (c.exitCode >= 0) {
            const fs::path target = c.folder ? dir.path : dir.path / ClipName(2);
            EXPECT_EQ(QUrl(QString::fromStdString(opener.Argument())),
                      QUrl::fromLocalFile(QString::fromStdString(target.string())));
            ASSERT_TRUE(opener.Ran());
            EXPECT_EQ(opener.Inherited(), std::vector<std::string>{});
        }
    }
    ::close(inheritable);

    // A clip the storage limit removed: said at once, nothing started.
    fs::remove(dir.path / ClipName(2));
    messages.clear();
    Select(0);
    dlg.findChild<QPushButton*>("open")->click();
    EXPECT_TRUE(openersDone());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(kEventClipMissing) + "\n" + QString::fromStdString(ClipName(2))});
    SetMessageBoxRecorder(nullptr);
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

// Pictures are opened only when they are regular files, never waiting: a FIFO, a device, a
// folder, a link or an empty file give no thumbnail.
TEST(EventListThumbnails, OnlyRegularFilesAreRead)
{
    TempFolder dir;
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::green);
    const std::string jpeg = EncodeEventPicture(picture);
    std::ofstream(dir.path / "a.jpg", std::ios::binary) << jpeg;
    std::ofstream(dir.path / "empty.jpg");
    std::ofstream(dir.path / "text.jpg") << "not a picture";
    ASSERT_EQ(::mkfifo((dir.path / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.jpg");
    fs::create_symlink(dir.path / "a.jpg", dir.path / "link.jpg");
    fs::create_symlink("/dev/zero", dir.path / "zero.jpg");
    const struct {
        std::string path;
        bool read;
    } cases[] = {
        {(dir.path / "a.jpg").string(), true},
        {(dir.path / "empty.jpg").string(), false},
        {(dir.path / "text.jpg").string(), false},
        {(dir.path / "fifo.jpg").string(), false},   // a blocking open would wait for a writer for ever
        {(dir.path / "folder.jpg").string(), false},
        {(dir.path / "link.jpg").string(), false},
        {(dir.path / "zero.jpg").string(), false},
        {"/dev/null", false},
        {(dir.path / "none.jpg").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage thumb = LoadThumbnail(c.path, QSize(96, 72));
        EXPECT_EQ(!thumb.isNull(), c.read);
        if (c.read) {
            EXPECT_EQ(thumb.size(), QSize(96, 72));
        }
    }
}

// An event whose picture is a FIFO: the list opens, its rows are shown and it answers; the
// picture stays black. Should it hang, a watchdog opens the FIFO's other end after a while, so
// the test fails instead of waiting for ever.
TEST_F(EventListTest, APictureThatIsAFifoNeverStopsTheList)
{
    WriteEvent(dir, 1, Qt::red);
    EventRecord e = WriteEvent(dir, 2, Qt::blue);
    const fs::path fifo = dir.path / PictureNameForClip(e.clip);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done)
            return;
        rescued = true;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), 2);
    const QPixmap first = dlg.Model()->index(0).data(Qt::DecorationRole).value<QPixmap>();
    dlg.List()->viewport()->grab();   // paints the rows: the thumbnails are asked for
    ASSERT_TRUE(WaitUntil([&] {
        return dlg.Model()->index(1).data(Qt::DecorationRole).value<QPixmap>().toImage().pixelColor(48, 36).red() > 200;
    })) << "the other picture comes";
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Model()->index(0).data(Qt::DecorationRole).value<QPixmap>().toImage().pixelColor(48, 36),
              QColor(Qt::black));
    EXPECT_EQ(first.size(), QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
    done = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the list waited for the FIFO";
}

// The folder is watched on a thread of its own: a log written while the list opens, before the
// watch is in place, is shown all the same, and what follows it too.
TEST_F(EventListTest, ALogWrittenWhileTheListOpensIsFollowedFromItsFirstLine)
{
    dlg.SetFolder(dir.Folder());
    AppendNumbered(0);
    dlg.show();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 1; })) << "the line written as it opened";
    for (int n = 1; n < 4; ++n) {
        AppendNumbered(n);
        ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == n + 1; }));
    }
    fs::remove(dir.path / "c3.avi");
    std::string error;
    ASSERT_TRUE(RemoveEventFromLog(EventLogPath(dir.Folder()), "c3.avi", error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 3; }));
    AppendNumbered(4);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 4; })) << "the log renamed over is followed";
    EXPECT_EQ(dlg.Model()->EventAt(0)->clip, "c4.avi");
}

// The view stays where the reader looks: new events go on top without moving the rows shown or
// the selection; at the very top the new event shows. A log replaced (an event deleted elsewhere)
// keeps the selected event selected.
TEST_F(EventListTest, NewEventsAndAReplacedLogKeepTheViewAndTheSelection)
{
    {
        std::ofstream log(EventLogPath(dir.Folder()));
        for (int n = 0; n < 200; ++n)
            log << FormatEventLine(Numbered(n)) << '\n';
    }
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), 200);
    QAbstractItemView* list = dlg.List();
    const auto clipAt = [&](const QModelIndex& index) {
        const std::optional<EventRecord> e = dlg.Model()->EventAt(index.row());
        return e ? e->clip : std::string("(none)");
    };
    const auto topClip = [&] { return clipAt(list->indexAt(QPoint(1, 1))); };
    const auto selectedClip = [&] { return clipAt(list->currentIndex()); };

    list->scrollTo(dlg.Model()->index(100), QAbstractItemView::PositionAtTop);
    Select(103);
    QCoreApplication::processEvents();
    const std::string top = topClip();
    ASSERT_EQ(top, "c99.avi");
    ASSERT_EQ(selectedClip(), "c96.avi");
    for (int n = 200; n < 203; ++n) {
        AppendNumbered(n);
        ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == n + 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(topClip(), top) << "the rows shown stay";
        EXPECT_EQ(selectedClip(), "c96.avi");
        EXPECT_EQ(list->currentIndex().row(), 103 + n - 199);
    }

    std::string error;
    ASSERT_TRUE(RemoveEventFromLog(EventLogPath(dir.Folder()), "c150.avi", error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 202; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(selectedClip(), "c96.avi") << "the same event, one row up";
    EXPECT_EQ(topClip(), top);

    list->scrollToTop();
    QCoreApplication::processEvents();
    AppendNumbered(203);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Model()->rowCount() == 203; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(topClip(), "c203.avi") << "at the top, the new event shows";
    EXPECT_EQ(selectedClip(), "c96.avi");
}

// An event of the table below: n minutes after a fixed moment, looked at by an object detector
// or not, or motion seen while disarmed (no clip).
struct LoggedEvent {
    int n;
    bool disarmed;
    bool checked;
    bool confirmed;
    std::vector<std::pair<std::string, int32_t>> classes;
    const char* mark;   // the row's third line; nullptr: the row has its two lines only
};

EventRecord EventOf(const LoggedEvent& l)
{
    EventRecord e;
    e.startMs = 1766400000000 + int64_t{l.n} * 60000;
    e.endMs = e.startMs + 2000;
    e.peakObjects = 1;
    if (l.disarmed)
        e.kind = kDisarmedKind;
    else
        e.clip = ClipName(l.n);
    e.checked = l.checked;
    e.confirmed = l.confirmed;
    e.classes = l.classes;
    if (l.confirmed) {
        e.confirmedBox = RECT{1, 2, 65, 130};
        e.confirmedMs = e.startMs + 500;
    }
    return e;
}

TEST_F(EventListTest, ConfirmedEventsAreMarkedAndTheBoxShowsOnlyThem)
{
    const std::vector<LoggedEvent> logged = {
        {1, false, false, false, {}, nullptr},
        {2, false, true, true, {{"person", 87}}, "確認済み: person"},
        {3, false, true, false, {}, "物体は確認されず"},
        {4, false, true, true, {{"car", 55}, {"person", 91}}, "確認済み: person, car"},
        {5, true, false, false, {}, nullptr},
        {6, false, true, true, {{"per\u202Eson\n", 70}}, "確認済み: per\\u202Eson\\u000A"},
    };
    std::string error;
    for (const LoggedEvent& l : logged)
        ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), EventOf(l), error)) << error;
    // A camera's line is no motion event: a row of its own, never among the confirmed.
    EventRecord lost;
    lost.kind = kKindCameraLost;
    lost.camera = "demo";
    lost.startMs = lost.endMs = 1766400000000 + 7 * 60000 - 1000;
    ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), lost, error)) << error;
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), static_cast<int>(logged.size()) + 1);
    EXPECT_EQ(RowText(0), CameraRowText(lost));
    for (size_t i = 0; i < logged.size(); ++i) {
        const LoggedEvent& l = logged[logged.size() - 1 - i];   // newest first, below the camera's row
        SCOPED_TRACE(l.n);
        const QStringList lines = RowText(static_cast<int>(i) + 1).split('\n');
        ASSERT_EQ(lines.size(), l.mark ? 3 : 2);
        if (l.mark)
            EXPECT_EQ(lines[2], QString::fromUtf8(l.mark));
        EXPECT_EQ(dlg.Model()->EventAt(static_cast<int>(i) + 1)->startMs, EventOf(l).startMs);
    }

    // Only the confirmed ones, newest first; new events follow the filter.
    const auto clips = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < dlg.Model()->rowCount(); ++row)
            shown.push_back(dlg.Model()->EventAt(row)->clip);
        return shown;
    };
    QCheckBox* box = dlg.OnlyConfirmedBox();
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("確認済みのイベントだけ表示"));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    ASSERT_TRUE(box->isChecked());
    EXPECT_EQ(clips(), (std::vector<std::string>{ClipName(6), ClipName(4), ClipName(2)}));
    const QLabel* count = dlg.findChild<QLabel*>("count");
    EXPECT_EQ(count->text(), QStringLiteral("確認済みのイベント 3 件（全 7 件）"));
    ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), EventOf({7, false, true, true, {{"dog", 66}}, nullptr}), error));
    ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), EventOf({8, false, true, false, {}, nullptr}), error));
    ASSERT_TRUE(WaitUntil([&] { return count->text() == QStringLiteral("確認済みのイベント 4 件（全 9 件）"); }, 20000))
        << count->text().toStdString();
    EXPECT_EQ(clips(), (std::vector<std::string>{ClipName(7), ClipName(6), ClipName(4), ClipName(2)}));

    // The selected event stays selected across the switch when it is among the rows.
    Select(2);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    ASSERT_FALSE(box->isChecked());
    EXPECT_EQ(dlg.Model()->rowCount(), 9);
    EXPECT_EQ(count->text(), QStringLiteral("9 件のイベント"));
    ASSERT_TRUE(dlg.List()->currentIndex().isValid());
    EXPECT_EQ(dlg.Model()->EventAt(dlg.List()->currentIndex().row())->clip, ClipName(4));
    Select(0);   // event 8, not confirmed: no selection among the confirmed
    box->click();
    EXPECT_EQ(dlg.Model()->rowCount(), 4);
    EXPECT_FALSE(dlg.List()->currentIndex().isValid());
}

// The lines of a camera lost, back, covered or turned are rows of their own: what happened, to
// which camera, with a picture of their own (a tamper's start with its pass's picture, the camera
// drawn in its corner); they have no clip to play, and nothing of theirs is deleted.
TEST_F(EventListTest, CameraAndTamperRowsShowTheirOwnTextAndPictureAndHaveNoClip)
{
    const EventRecord motion = WriteEvent(dir, 1, Qt::red);
    const int64_t at = motion.startMs + 120000;
    auto line = [&](const char* kind, int64_t startOffsetMs, int64_t lastedMs, bool ended) {
        EventRecord r;
        r.kind = kind;
        r.camera = "玄関\n2";   // a line end from the log is shown escaped
        r.startMs = at + startOffsetMs;
        r.awayMs = lastedMs;
        r.endMs = r.startMs + lastedMs;
        r.ended = ended;
        return r;
    };
    EventRecord coveredStart = line(kKindCameraCovered, 30000, 0, false);
    coveredStart.picture = "camera-covered-2025-12-22-11-42-30-000.jpg";
    {
        QImage picture(160, 120, QImage::Format_RGB888);
        picture.fill(Qt::white);
        ASSERT_TRUE(picture.save(QString::fromStdString((dir.path / coveredStart.picture).string()), "JPG"));
    }
    const struct {
        EventRecord record;
        const char* what;   // the row's second line
    } rows[] = {
        {line(kKindCameraLost, 0, 0, false), "カメラ切断"},
        {[&] { EventRecord r = line(kKindCameraBack, 0, 12345, false); r.ended = false; return r; }(),
         "カメラ復帰（12.3 秒間切断）"},
        {coveredStart, "カメラが覆われた"},
        {line(kKindCameraCovered, 30000, 7000, true), "映像が元に戻った（7.0 秒間覆われていた）"},
        {line(kKindCameraMoved, 60000, 0, false), "カメラの向きが変わった"},
        {line(kKindCameraMoved, 60000, 2500, true), "映像が元に戻った（2.5 秒間向きが変わっていた）"},
    };
    std::string error;
    for (const auto& r : rows)
        ASSERT_TRUE(AppendEvent(EventLogPath(dir.Folder()), r.record, error)) << error;
    const std::uintmax_t logBytes = std::filesystem::file_size(EventLogPath(dir.Folder()));
    Open();
    const int n = static_cast<int>(std::size(rows));
    ASSERT_EQ(dlg.Model()->rowCount(), n + 1);
    std::vector<QImage> icons;
    for (int i = 0; i < n; ++i) {
        const auto& r = rows[n - 1 - i];   // newest first
        SCOPED_TRACE(r.what);
        const bool over = r.record.kind == kKindCameraBack || r.record.ended;
        const QString when = QDateTime::fromMSecsSinceEpoch(over ? r.record.endMs : r.record.startMs)
                                 .toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
        EXPECT_EQ(RowText(i), when + "\n" + QString::fromUtf8(r.what) + QStringLiteral("\nカメラ「玄関\\u000A2」"));
        EXPECT_EQ(dlg.Model()->index(i).data(Qt::ToolTipRole).toString().toStdString(), CameraEventText(r.record));
        const QImage icon = CameraRowIcon(r.record).toImage();
        EXPECT_EQ(icon.size(), QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
        icons.push_back(icon);
        if (r.record.picture.empty())
            EXPECT_EQ(dlg.Model()->index(i).data(Qt::DecorationRole).value<QPixmap>().toImage(), icon);
    }
    // Each kind, and a start and its end, has a picture of its own, none of them a motion row's.
    for (size_t i = 0; i < icons.size(); ++i)
        for (size_t k = i + 1; k < icons.size(); ++k)
            EXPECT_NE(icons[i], icons[k]) << rows[n - 1 - i].what << " / " << rows[n - 1 - k].what;
    EXPECT_EQ(RowText(n), EventRowText(motion)) << "the motion row as it was";
    // The covered start shows its (white) picture once read, the camera drawn in its top left corner.
    const int coveredRow = n - 1 - 2;
    const auto decoration = [&] { return dlg.Model()->index(coveredRow).data(Qt::DecorationRole).value<QPixmap>().toImage(); };
    ASSERT_TRUE(WaitUntil([&] { return decoration().pixelColor(80, 60).lightness() > 200; }));
    EXPECT_EQ(decoration().pixelColor(10, 10), CameraRowIcon(coveredStart).toImage().scaled(32, 24).pixelColor(10, 10))
        << "the camera's background in the corner";

    // No clip: 再生 and 削除 are off for its rows, and a double click says why and opens nothing.
    QPushButton* play = dlg.findChild<QPushButton*>("open");
    QPushButton* remove = dlg.findChild<QPushButton*>("delete");
    Select(n);
    EXPECT_TRUE(play->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    Select(coveredRow);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    QStringList messages;
    SetMessageBoxRecorder(&messages);
    dlg.OnOpenClip();
    dlg.OnDelete();   // would ask first, were it deleted
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(kEventNoClip)});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(dlg.DeletionsRunning(), 0);
    EXPECT_EQ(std::filesystem::file_size(EventLogPath(dir.Folder())), logBytes);
    EXPECT_TRUE(std::filesystem::exists(dir.path / coveredStart.picture));
    Select(n);
    EXPECT_TRUE(play->isEnabled()) << "back on a motion row";
}

// Showing only the confirmed events reads no line: the log is overwritten in place after it was
// indexed (nothing can be read from it any more), and the switch still gives the confirmed rows.
TEST_F(EventListTest, ShowingOnlyConfirmedReadsNoLine)
{
    std::string text;
    std::vector<uint64_t> confirmed;   // newest first
    for (int n = 0; n < 5000; ++n) {
        const bool yes = n % 97 == 5;
        EventRecord e = EventOf({n % 60, false, true, yes, {{"person", 80}}, nullptr});
        e.startMs += int64_t{n} * 1000;
        e.clip = "c" + std::to_string(n) + ".avi";
        if (yes)
            confirmed.insert(confirmed.begin(), text.size());
        text += FormatEventLine(e) + "\n";
    }
    std::ofstream(EventLogPath(dir.Folder()), std::ios::binary) << text;
    Open();
    ASSERT_EQ(dlg.Model()->rowCount(), 5000);
    {
        std::fstream log(EventLogPath(dir.Folder()), std::ios::in | std::ios::out | std::ios::binary);
        log << std::string(text.size(), ' ');
    }
    dlg.OnlyConfirmedBox()->setChecked(true);   // no event is handled in between
    ASSERT_EQ(dlg.Model()->rowCount(), static_cast<int>(confirmed.size()));
    for (size_t i = 0; i < confirmed.size(); ++i)
        EXPECT_EQ(dlg.Model()->OffsetAt(static_cast<int>(i)), confirmed[i]);
}

TEST_F(EventListTest, TheTimelineButtonOpensTheCopysTimelineOnTheSelectedEventsDay)
{
    WriteEvent(dir, 1, Qt::red);
    WriteEvent(dir, 2, Qt::blue);
    Open();
    QPushButton* button = dlg.TimelineButton();
    EXPECT_FALSE(button->isVisible()) << "nothing to open";
    std::vector<std::optional<int64_t>> asked;
    dlg.SetTimelineOpener([&](std::optional<int64_t> at) { asked.push_back(at); });
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("タイムライン(&T)"));
    Select(1);
    QTest::mouseClick(button, Qt::LeftButton);
    dlg.List()->setCurrentIndex({});
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], dlg.Model()->EventAt(1)->startMs);
    EXPECT_EQ(asked[1], std::nullopt) << "none selected";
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

TEST(EventSettings, TheCameraCommandsAndTheNoticeTimeAreKeptAndBadValuesRefused)
{
    TempFolder dir;
    const std::string ini = (dir.path / "Suvane.ini").string();
    std::ofstream(ini) << "[Config]\nOnCameraLost=say %c\n";
    ProfileFile profile(ini);
    AppRecord app;
    LoadSettings(app, profile);
    EXPECT_EQ(app.m_nLostNoticeTime.load(), 5) << "the default";
    EXPECT_EQ(app.m_strOnCameraLost, L"say %c");

    QStringList messages;
    SetMessageBoxRecorder(&messages);
    WhenShown<CEventSettingsDlg>([&](CEventSettingsDlg& dlg) {
        EXPECT_EQ(dlg.m_edLostNoticeTime->text(), "5");
        EXPECT_EQ(dlg.m_edOnCameraLost->text(), "say %c");
        EXPECT_EQ(dlg.m_edOnTamper->text(), "");
        const struct {
            const char* seconds;
            const char* found;
            const char* tamper;
        } refused[] = {{"abc", "x", ""}, {"-1", "x", ""}, {"3601", "x", ""}, {"", "x", ""}, {"10", "say 'open", ""},
                       {"10", "x", "say \"open"}};
        for (const auto& r : refused) {
            dlg.m_edLostNoticeTime->setText(r.seconds);
            dlg.m_edOnCameraFound->setText(r.found);
            dlg.m_edOnTamper->setText(r.tamper);
            const qsizetype before = messages.size();
            DialogItem<QPushButton>(dlg, ids::IDOK)->click();
            EXPECT_TRUE(dlg.isVisible()) << r.seconds << " " << r.found;
            EXPECT_EQ(messages.size(), before + 1) << r.seconds << " " << r.found;
        }
        dlg.m_edLostNoticeTime->setText(" 30 ");
        dlg.m_edOnCameraFound->setText("  say '%c is back'  ");
        dlg.m_edOnTamper->setText(" say '%c: %k' %p ");
        DialogItem<QPushButton>(dlg, ids::IDOK)->click();
    });
    EXPECT_TRUE(OnEventSettings(nullptr, app, profile));
    SetMessageBoxRecorder(nullptr);
    AppRecord again;
    LoadSettings(again, profile);
    EXPECT_EQ(again.m_nLostNoticeTime.load(), 30);
    EXPECT_EQ(again.m_strOnCameraLost, L"say %c");
    EXPECT_EQ(again.m_strOnCameraFound, L"say '%c is back'");
    EXPECT_EQ(again.m_strOnTamper, L"say '%c: %k' %p");
}

}  // namespace
