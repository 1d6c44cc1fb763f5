// The view's four driver-dialog commands on the demo camera, and the format change: buffers,
// window, detection area and mask follow a new frame size; the same size re-creates nothing; the
// frame lock holds the picture still across the dialog; the callbacks come back on every way
// out; a camera lost meanwhile is reported and the program goes on. A picture read longer than
// the frame callback waits for the lock is not written over.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "area_mask.h"
#include "avi_probe.h"
#include "demo_scene.h"
#include "driver_dialogs.h"
#include "message_box.h"
#include "modal_helpers.h"
#include "shell_fixture.h"

namespace {

const QString kNotSupported = QStringLiteral("カメラがサポートしていません");

struct Rect {
    int x0, y0, x1, y1;
};

struct FormatFixture : FrameFixture {
    QStringList messages;
    FormatFixture()
    {
        SetMessageBoxRecorder(&messages);
        SetDemoCameraOptions(DemoCameraOptions{});
        SetDemoLiveSettings(DemoLiveSettings{});
        View()->OnInitialUpdate();
        frame->show();
    }
    ~FormatFixture()
    {
        SetDemoCameraDialogsForTest(true, true);
        SetMessageBoxRecorder(nullptr);
    }

    CPeltarView& V() { return *View(); }
    CapHandle Cap() { return V().m_hWndCap; }

    // Runs the video-format command; act works on the driver's dialog and closes it.
    void Format(std::function<void(CVideoFormatDlg&)> act)
    {
        bool seen = false;
        WhenShown<CVideoFormatDlg>(act, &seen);
        V().OnVideoFormat();
        EXPECT_TRUE(seen);
    }
    void FormatTo(const QString& size)
    {
        Format([&](CVideoFormatDlg& d) {
            auto* box = d.findChild<QComboBox*>("size");
            const int i = box->findText(size);
            ASSERT_GE(i, 0) << size.toStdString();
            box->setCurrentIndex(i);
            QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
        });
    }

    // The area as the detection-area dialog leaves it: points replaced and the mask rebuilt
    // under the frame lock.
    void SetArea(const std::vector<POINT>& points)
    {
        ASSERT_TRUE(V().m_hFrameMutex->Wait(INFINITE));
        app.m_areaPoints = points;
        RebuildAreaMask(app);
        V().m_hFrameMutex->Release();
    }

    int MaskChannel(int x, int y, int ch) const
    {
        const CDibImage& m = app.m_imgMask;
        return m.m_pBits[(static_cast<size_t>(m.Height() - 1 - y) * m.Width() + x) * 3 + 2 - ch];
    }
    // Channel 0 is 1 exactly inside the rectangles, channels 1 and 2 are 0, at w x h.
    void ExpectMask(int w, int h, const std::vector<Rect>& rects)
    {
        ASSERT_EQ(app.m_imgMask.Width(), w);
        ASSERT_EQ(app.m_imgMask.Height(), h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
                    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
                });
                wrong += MaskChannel(x, y, 0) != (inside ? 1 : 0);
                wrong += MaskChannel(x, y, 1) != 0;
                wrong += MaskChannel(x, y, 2) != 0;
            }
        EXPECT_EQ(wrong, 0) << "mask bytes wrong at " << w << "x" << h;
    }

    // Every frame-sized buffer and the window have the size w x h.
    void ExpectSized(int w, int h)
    {
        EXPECT_EQ(V().m_nFrameWidth.load(), w);
        EXPECT_EQ(V().m_nFrameHeight.load(), h);
        for (const CDibImage* img : {&app.m_imgFrame, &app.m_imgBackground, &app.m_imgDiff, &app.m_imgMask}) {
            EXPECT_EQ(img->Width(), w);
            EXPECT_EQ(img->Height(), h);
        }
        EXPECT_EQ(V().m_dcMem.Width(), w);
        EXPECT_EQ(V().m_dcMem.Height(), h);
        const int L = app.m_nLatticeSize.load();
        EXPECT_EQ(app.m_nCellCols, w / L + 1);
        EXPECT_EQ(app.m_nCellRows, h / L + 1);
        EXPECT_GE(V().width(), w);
        EXPECT_GE(V().height(), h);
    }

    // Waits until the current frame is a demo frame at w x h, drawn whole (no row torn or left
    // from another frame or size), and the window shows pictures of that size.
    void ExpectLiveAt(int w, int h)
    {
        bool whole = false;
        QElapsedTimer clock;
        clock.start();
        while (!whole && clock.elapsed() < 30000) {
            QTest::qWait(100);
            ASSERT_TRUE(V().m_hFrameMutex->Wait(INFINITE));
            std::vector<uint8_t> bytes;
            if (app.m_imgFrame.Width() == w && app.m_imgFrame.Height() == h && app.m_imgFrame.m_pBits != app.m_imgFrame.OwnedBits())
                bytes.assign(app.m_imgFrame.m_pBits, app.m_imgFrame.m_pBits + size_t{3} * w * h);
            V().m_hFrameMutex->Release();
            if (bytes.empty())
                continue;
            // The stream starts again at frame 0 when the camera is connected at a new size.
            const int64_t last = clock.elapsed() * kDemoFramesPerSecond / 1000 + 60;
            for (int64_t n = 0; n <= last && !whole; ++n)
                whole = RenderDemoFrameDib(static_cast<uint64_t>(n), w, h) == bytes;
        }
        EXPECT_TRUE(whole) << "no whole demo frame at " << w << "x" << h;
        EXPECT_TRUE(WaitUntil([&] {
            const QImage front = V().FrontImage();
            return front.width() == w && front.height() == h;
        }));
    }

    // Waits until a detection pass at the current size marked cells below the old frame's
    // bottom row (the grid and the pass cover the whole new frame).
    bool MovingCellsFromRow(int firstRow)
    {
        return WaitUntil([&] {
            if (!V().m_hFrameMutex->Wait(INFINITE))
                return false;
            bool found = false;
            for (int r = firstRow; r < app.m_nCellRows && !found; ++r)
                for (int c = 0; c < app.m_nCellCols && !found; ++c)
                    found = app.m_pCells[static_cast<size_t>(r) * app.m_nCellCols + c] >= 1;
            V().m_hFrameMutex->Release();
            return found;
        });
    }
};

std::vector<std::pair<int, int>> Points(const DetectionRecord& app)
{
    std::vector<std::pair<int, int>> out;
    for (const POINT& p : app.m_areaPoints)
        out.emplace_back(p.x, p.y);
    return out;
}

}  // namespace

TEST(DriverDialogCommands, EachCommandOnADriverWithAndWithoutItsDialog)
{
    FormatFixture f;
    ASSERT_TRUE(f.exitCodes.empty());
    // With the dialogs: source and compression open, and nothing is said.
    bool seen = false;
    WhenShown<CVideoSourceDlg>([](CVideoSourceDlg& d) { QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton); }, &seen);
    f.V().OnVideoSource();
    EXPECT_TRUE(seen);
    seen = false;
    WhenShown<CVideoCompressionDlg>(
        [](CVideoCompressionDlg& d) { QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton); }, &seen);
    f.V().OnVideoCompression();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(f.messages.isEmpty());

    // No driver here has a display dialog.
    f.V().OnVideoDisplay();
    EXPECT_EQ(f.messages, QStringList{kNotSupported});

    // A driver without source and format dialogs: the message, and no dialog at all (one that
    // opened would wait for a click and be cancelled by the guard).
    SetDemoCameraDialogsForTest(false, false);
    int dialogs = 0;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
                ++dialogs;
                d->reject();
            }
    });
    guard.start(50);
    const int sizings = f.V().FrameBufferSizings();
    f.messages.clear();
    f.V().OnVideoSource();
    f.V().OnVideoFormat();
    EXPECT_EQ(f.messages, (QStringList{kNotSupported, kNotSupported}));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(f.V().FrameBufferSizings(), sizings);
    guard.stop();
    // The program goes on: pictures keep coming.
    const uint64_t published = f.V().PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > published + 2; }));
    EXPECT_TRUE(f.exitCodes.empty());
}

// The compression dialog's choices are kept in the profile and are the recording codec of the
// next start: Motion JPEG's quality as well as the codec and H.264's quality.
TEST(DriverDialogCommands, CompressionChoicesAreKeptForTheNextStart)
{
    struct Case {
        int quality;     // Motion JPEG quality set in the dialog
        int written;     // JpegQuality in the profile afterwards, -1: none
    };
    for (const Case& c : {Case{30, 30}, Case{100, 100}, Case{85, -1}}) {
        SCOPED_TRACE(c.quality);
        std::string profileText;
        {
            FormatFixture f;
            SetRecordingCodec(RecordingCodec{});
            bool seen = false;
            WhenShown<CVideoCompressionDlg>(
                [&](CVideoCompressionDlg& d) {
                    d.findChild<QSpinBox*>("quality-value")->setValue(c.quality);
                    QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
                },
                &seen);
            f.V().OnVideoCompression();
            ASSERT_TRUE(seen);
            EXPECT_EQ(CurrentRecordingCodec().quality, c.quality) << "applies in the session";
            EXPECT_EQ(f.profile.File().GetInt("Config", "JpegQuality", -1), c.written);
            profileText = f.profile.Text();
        }
        // A new start on that profile, after the session's codec is gone.
        SetRecordingCodec(RecordingCodec{});
        FrameFixture next(profileText.empty() ? "[Config]\n" : profileText);
        next.View()->OnInitialUpdate();
        EXPECT_EQ(CurrentRecordingCodec().quality, c.quality);
        int shown = -1;
        bool seen = false;
        WhenShown<CVideoCompressionDlg>(
            [&](CVideoCompressionDlg& d) {
                shown = d.findChild<QSpinBox*>("quality-value")->value();
                QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
            },
            &seen);
        next.View()->OnVideoCompression();
        EXPECT_TRUE(seen);
        EXPECT_EQ(shown, c.quality);
    }
    SetRecordingCodec(RecordingCodec{});
}

TEST(DriverDialogCommands, WithoutACaptureWindowEveryDialogIsRefused)
{
    QStringList messages;
    SetMessageBoxRecorder(&messages);
    {
        FrameFixture f;     // no initial update: no capture window
        f.View()->OnVideoSource();
        f.View()->OnVideoFormat();
        f.View()->OnVideoDisplay();
        f.View()->OnVideoCompression();
    }
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(messages, (QStringList{kNotSupported, kNotSupported, kNotSupported, QStringLiteral("エラー")}));
}

TEST(VideoFormatChange, ToADoubleSizeAndBackScalesTheAreaRebuildsTheMaskAndRunsLiveAtOnce)
{
    FormatFixture f;
    ASSERT_TRUE(f.exitCodes.empty());
    f.ExpectSized(320, 240);
    f.SetArea({{10, 20}, {100, 200}});
    const int sizings = f.V().FrameBufferSizings();

    f.FormatTo("640 × 480");
    EXPECT_EQ(f.V().FrameBufferSizings(), sizings + 1);
    f.ExpectSized(640, 480);
    EXPECT_EQ(Points(f.app), (std::vector<std::pair<int, int>>{{20, 40}, {200, 400}}));
    f.ExpectMask(640, 480, {{20, 40, 200, 400}});
    f.ExpectLiveAt(640, 480);
    EXPECT_TRUE(f.MovingCellsFromRow(240 / f.app.m_nLatticeSize.load() + 1));

    // A second rectangle at the large size; back to 320 x 240 every coordinate is halved,
    // truncated: (15, 7) becomes (7, 3).
    f.SetArea({{20, 40}, {200, 400}, {15, 7}, {31, 33}});
    f.FormatTo("320 × 240");
    EXPECT_EQ(f.V().FrameBufferSizings(), sizings + 2);
    f.ExpectSized(320, 240);
    EXPECT_EQ(Points(f.app), (std::vector<std::pair<int, int>>{{10, 20}, {100, 200}, {7, 3}, {15, 16}}));
    f.ExpectMask(320, 240, {{10, 20, 100, 200}, {7, 3, 15, 16}});
    f.ExpectLiveAt(320, 240);
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_TRUE(f.exitCodes.empty());
}

TEST(VideoFormatChange, AChangeOfWidthAloneReCreatesEverything)
{
    FormatFixture f;
    f.SetArea({{10, 20}, {100, 200}});
    const int sizings = f.V().FrameBufferSizings();
    f.FormatTo("424 × 240");
    EXPECT_EQ(f.V().FrameBufferSizings(), sizings + 1);
    f.ExpectSized(424, 240);
    // xs = 1.325: 13.25 and 132.5 are truncated; y stays.
    EXPECT_EQ(Points(f.app), (std::vector<std::pair<int, int>>{{13, 20}, {132, 200}}));
    f.ExpectMask(424, 240, {{13, 20, 132, 200}});
    f.ExpectLiveAt(424, 240);
}

TEST(VideoFormatChange, TheSameSizeOrCancelReCreatesNothingAndTheCallbacksComeBack)
{
    FormatFixture f;
    f.SetArea({{10, 20}, {100, 200}});
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 2; }));
    const int sizings = f.V().FrameBufferSizings();
    const QSize window = f.frame->size();
    const std::vector<uint8_t> mask(f.app.m_imgMask.m_pBits, f.app.m_imgMask.m_pBits + 3 * 320 * 240);
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        f.Format([&](CVideoFormatDlg& d) {
            EXPECT_EQ(d.findChild<QComboBox*>("size")->currentText(), QStringLiteral("320 × 240"));
            QTest::mouseClick(d.findChild<QPushButton*>(confirm ? "ok" : "cancel"), Qt::LeftButton);
        });
        EXPECT_EQ(f.V().FrameBufferSizings(), sizings);
        EXPECT_EQ(f.frame->size(), window);
        EXPECT_EQ(Points(f.app), (std::vector<std::pair<int, int>>{{10, 20}, {100, 200}}));
        EXPECT_EQ(std::vector<uint8_t>(f.app.m_imgMask.m_pBits, f.app.m_imgMask.m_pBits + 3 * 320 * 240), mask);
        // Both callbacks are attached again: frames are stored and errors reported.
        const uint8_t* before = f.app.m_imgFrame.m_pBits;
        EXPECT_TRUE(WaitUntil([&] { return f.app.m_imgFrame.m_pBits != before; }));
    }
    EXPECT_TRUE(f.messages.isEmpty());
}

TEST(VideoFormatChange, AManualRecordingEndsAtTheChangeAndTheVideoDialogSaysSo)
{
    FormatFixture f;
    TempProfile folder;   // a folder of the test's own
    const QString path = QString::fromStdString((folder.dir / "manual.avi").string());
    f.V().OnCameraVideo();
    CVideoCaptureDlg& dlg = f.V().m_dlgVideo;
    dlg.m_editFile->setText(path);
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    ASSERT_TRUE(dlg.IsRecording());
    CaptureWindow* window = f.Cap().Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window->CapturedFrames() >= 3; }));

    f.FormatTo("640 × 480");
    EXPECT_FALSE(window->IsCapturing());
    EXPECT_FALSE(dlg.IsRecording());
    EXPECT_TRUE(dlg.m_btnRecord->isEnabled());
    EXPECT_FALSE(dlg.m_btnStop->isEnabled());
    EXPECT_TRUE(dlg.m_btnCancel->isEnabled());
    EXPECT_EQ(dlg.m_stStatus->text(), QString::fromUtf8(kVideoFormatEndedStatus) + path);
    EXPECT_EQ(f.messages, QStringList{QString::fromUtf8(kVideoFormatEndedText) + path});
    EXPECT_TRUE(ProbeAvi(path.toStdString()).readable);

    // The next recording runs at the new size.
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    EXPECT_TRUE(dlg.IsRecording());
    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    EXPECT_EQ(f.messages.size(), 1);
}

TEST(VideoFormatChange, ThePictureStandsStillWhileTheDialogIsOpen)
{
    FormatFixture f;
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 3; }));
    uint64_t start = 0, end = 0;
    const uint8_t* frameStart = nullptr;
    const uint8_t* frameEnd = nullptr;
    f.Format([&](CVideoFormatDlg& d) {
        QTest::qWait(700);      // a cycle that had begun ends
        start = f.V().PublishedPictures();
        frameStart = f.app.m_imgFrame.m_pBits;
        QTest::qWait(1200);
        end = f.V().PublishedPictures();
        frameEnd = f.app.m_imgFrame.m_pBits;
        QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    EXPECT_EQ(end, start) << "the worker waits for the frame lock";
    EXPECT_EQ(frameEnd, frameStart) << "no frame is stored while the frame callback is detached";
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > end + 2; }));
}

// A reader that holds the frame lock longer than the frame callback waits for it (shortened
// here): the frames that come meanwhile are left out and given back, so the picture it reads is
// never written over; once the lock is free, the next frame becomes the picture.
TEST(FrameLockTimeout, APictureReadPastTheWaitStaysAsItWasAndTheNextFrameComesAfter)
{
    FormatFixture f;
    f.V().SetFrameLockWaitForTest(20);
    SyncLock* lock = f.V().m_hFrameMutex.get();
    CDibImage& picture = f.app.m_imgFrame;
    ASSERT_TRUE(WaitUntil([&] {
        if (!lock->Wait(INFINITE))
            return false;
        const bool camera = picture.m_pBits != picture.OwnedBits();
        lock->Release();
        return camera;
    }));
    const auto delivered = [&] {
        CAPSTATUS status{};
        f.Cap().GetStatus(&status, sizeof status);
        return status.dwCurrentVideoFrame;
    };

    std::atomic<bool> held{false}, release{false};
    const uint8_t* bits = nullptr;
    const uint8_t* bitsAtEnd = nullptr;
    std::vector<uint8_t> before, after;
    std::thread reader([&] {
        ASSERT_TRUE(lock->Wait(INFINITE));
        bits = picture.m_pBits;
        const size_t size = size_t{3} * picture.Width() * picture.Height();
        before.assign(bits, bits + size);
        held = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        after.assign(bits, bits + size);
        bitsAtEnd = picture.m_pBits;
        lock->Release();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    const uint32_t first = delivered();
    // Frames keep coming to the callback, which cannot store them.
    const bool came = WaitUntil([&] { return delivered() >= first + 10; }, 20000);
    release = true;
    reader.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(bitsAtEnd, bits);
    EXPECT_TRUE(after == before) << "the picture was written over while it was read";

    const auto stored = [&] {
        if (!lock->Wait(INFINITE))
            return false;
        const bool moved = picture.m_pBits != bits && picture.m_pBits != picture.OwnedBits();
        lock->Release();
        return moved;
    };
    EXPECT_TRUE(WaitUntil(stored)) << "no frame stored after the lock was free again";
    const uint64_t published = f.V().PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > published + 2; }));
    EXPECT_TRUE(f.exitCodes.empty());
}

TEST(VideoFormatChange, ACameraLostWhileTheDialogIsOpenIsShownInThePictureAndTheProgramGoesOn)
{
    FormatFixture f;
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 2; }));
    const int sizings = f.V().FrameBufferSizings();
    f.Format([&](CVideoFormatDlg& d) {
        ASSERT_TRUE(f.Cap().Window()->PostStreamErrorForTest("The camera was unplugged."));
        QTest::qWait(300);
        QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    EXPECT_EQ(f.V().FrameBufferSizings(), sizings);
    // No box: the picture says the camera is lost, and when it is tried again.
    ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }));
    EXPECT_TRUE(f.V().Source().LostSourceText().contains(QStringLiteral("接続が切れました"))) << f.V().Source().LostSourceText().toStdString();
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    EXPECT_TRUE(f.exitCodes.empty());
    f.ExpectSized(320, 240);

    // The format dialog connects the camera again, at the size chosen.
    f.FormatTo("640 × 480");
    f.ExpectSized(640, 480);
    f.ExpectLiveAt(640, 480);
    EXPECT_TRUE(f.exitCodes.empty());
}

TEST(VideoFormatChange, AFrameLargerThanTheScreenEndsTheWindowGrowth)
{
    FormatFixture f;
    const QRect screen = f.frame->screen()->availableGeometry();
    f.FormatTo("1920 × 1080");
    f.ExpectSized(1920, 1080);
    SCOPED_TRACE(QStringLiteral("screen %1x%2").arg(screen.width()).arg(screen.height()).toStdString());

    // A view that cannot hold the frame however large the window becomes: the growth ends at
    // once instead of widening the window step by step for ever.
    f.FormatTo("320 × 240");
    f.V().setMaximumSize(200, 150);
    f.FormatTo("640 × 480");
    EXPECT_EQ(f.V().m_nFrameWidth.load(), 640);
    EXPECT_LT(f.frame->width(), 3 * 640);
    EXPECT_LT(f.frame->height(), 3 * 480);
    EXPECT_EQ(f.V().width(), 200);
    f.V().setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    EXPECT_TRUE(f.exitCodes.empty());
}
