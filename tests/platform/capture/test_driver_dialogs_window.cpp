// The dialog operations of a capture window: on the demo camera, and on test cameras that a
// device provider of our own lists beside the system's (real source elements: videotestsrc),
// which drive the camera path as a V4L2 camera does: a refused format, frame rates, a device
// node that cannot be opened, and controls through the V4L2 code with a fake control list.
#include "camera_controls.h"
#include "capture_devices.h"
#include "capture_window.h"
#include "demo_scene.h"
#include "driver_dialogs.h"
#include "fake_v4l2.h"
#include "message_box.h"
#include "modal_helpers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include <gst/gst.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_camera_provider.h"

namespace {

// A copy of what one frame callback was given. The picture is copied out of the header's buffer,
// so a test can compare frames after the callback has returned.
struct Frame {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    uint32_t timeMs = 0;
};

// The demo camera's mode and settings, the test cameras, the controls factory and the message
// recorder are shared by the process. SetUp puts those the tests rely on into a known state, and
// TearDown puts them back.
class DriverDialogsWindowTest : public testing::Test {
protected:
    // Runs once for all tests of the class. GStreamer has to be ready before a device provider can
    // be registered with it.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(EnsureGStreamer());
        ASSERT_TRUE(RegisterTestCameraProvider());
    }
    void SetUp() override
    {
        SetMessageBoxRecorder(&messages);
        // With the demo camera alone, driver 0 is the demo camera on any machine. Tests that bring
        // their own cameras switch it off and look up the index by name.
        SetDemoCameraMode(DemoCameraMode::Only);
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
        SetDemoLiveSettings(DemoLiveSettings{});
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        parent->show();
        cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
        ASSERT_TRUE(cap.IsWindow());
        cap.SetCallbackFrame([this](CapHandle h, VIDEOHDR* hdr) -> LRESULT {
            Frame f;
            alignas(4) BITMAPINFOHEADER bi{};
            // Asks for the format inside the callback, so the size noted is the one in force when
            // these bytes arrive.
            h.GetVideoFormat(&bi, sizeof bi);
            f.width = bi.biWidth;
            f.height = bi.biHeight;
            f.timeMs = hdr->dwTimeCaptured;
            f.bytes.assign(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
            frames.push_back(std::move(f));
            return 1;
        });
        AttachErrors();
    }
    void TearDown() override
    {
        // Goes first: the capture window is a child of this widget and ends with it. After that no
        // callback reaches the fixture, and no window is still using a camera when the provider's
        // list is emptied.
        parent.reset();
        SetTestCameras({});
        SetDemoCameraDialogsForTest(true, true);
        SetCameraControlsFactoryForTest({});
        SetDemoLiveSettings(DemoLiveSettings{});
        SetDemoCameraMode(DemoCameraMode::Auto);
        SetMessageBoxRecorder(nullptr);
    }
    // Kept apart from SetUp because one test takes the error callback away and attaches it again.
    void AttachErrors()
    {
        cap.SetCallbackError([this](CapHandle, int32_t number, const std::wstring& text) -> LRESULT {
            errors.push_back({number, text});
            return 1;
        });
    }
    // The default of 66 ms between pictures is about 15 a second, the demo camera's rate.
    void Preview(int rateMs = 66)
    {
        cap.SetPreviewRate(rateMs);
        cap.SetPreview(true);
    }
    // Gives the index of the first driver with this name, or -1. A slot without a description is
    // skipped and does not end the search.
    static int IndexOf(const std::wstring& name)
    {
        std::wstring n, v;
        for (int i = 0; i < kMaxCaptureDrivers; ++i)
            if (capGetDriverDescription(i, n, v) && n == name)
                return i;
        return -1;
    }
    CAPDRIVERCAPS Caps()
    {
        // Zeroed first, so a query that fills nothing in reads as a driver without dialogs.
        CAPDRIVERCAPS caps{};
        cap.DriverGetCaps(&caps, sizeof caps);
        return caps;
    }
    std::pair<int, int> Size()
    {
        alignas(4) BITMAPINFOHEADER bi{};
        cap.GetVideoFormat(&bi, sizeof bi);
        return {bi.biWidth, bi.biHeight};
    }
    // Waits for `count` more frames and gives the last one.
    Frame NextFrames(size_t count = 1)
    {
        // Counts from the frames already held, so what arrived before the call does not satisfy
        // the wait.
        const size_t want = frames.size() + count;
        EXPECT_TRUE(WaitUntil([&] { return frames.size() >= want; }));
        // A wait that ran out is a non-fatal failure, and the test goes on. Calling back() on an
        // empty vector would be undefined, so an empty frame is given instead.
        return frames.empty() ? Frame{} : frames.back();
    }
    // Runs the format dialog, choosing the size text (and rate text, when given) with OK, or
    // cancelling when size is empty.
    LRESULT ChooseFormat(const QString& size, const QString& rate = {}, QStringList* sizes = nullptr,
                         QStringList* rates = nullptr)
    {
        bool seen = false;
        // The handler has to be in place before DlgVideoFormat is called below, because that call
        // does not return until the dialog has been closed.
        WhenShown<CVideoFormatDlg>(
            [&](CVideoFormatDlg& d) {
                auto* sizeBox = d.findChild<QComboBox*>("size");
                auto* rateBox = d.findChild<QComboBox*>("rate");
                ASSERT_TRUE(sizeBox && rateBox);
                if (sizes) {
                    for (int i = 0; i < sizeBox->count(); ++i)
                        sizes->push_back(sizeBox->itemText(i));
                    // Added after the real entries and marked with a prefix, so one list tells
                    // both what is offered and what was selected on opening.
                    sizes->push_back("current: " + sizeBox->currentText());
                }
                if (size.isEmpty()) {
                    QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
                    return;
                }
                // The text must match an item exactly, including the × sign. Choosing the size
                // fills the rate box anew, which is why the rates are read and chosen after this
                // step.
                sizeBox->setCurrentIndex(sizeBox->findText(size));
                if (rates)
                    for (int i = 0; i < rateBox->count(); ++i)
                        rates->push_back(rateBox->itemText(i));
                if (!rate.isEmpty())
                    rateBox->setCurrentIndex(rateBox->findText(rate));
                QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
            },
            &seen);
        const LRESULT r = cap.DlgVideoFormat();
        // Shows that a dialog really opened; without it a call that returned 0 straight away would
        // look like a cancelled dialog.
        EXPECT_TRUE(seen);
        return r;
    }

    QStringList messages;
    std::unique_ptr<QWidget> parent;
    CapHandle cap;
    std::vector<Frame> frames;
    std::vector<std::pair<int32_t, std::wstring>> errors;
};

// The whole text is compared, with its line break, so a change of the wording in the driver has to
// be made here too.
const QString kRefused = QStringLiteral("カメラがこのフォーマットを受け付けませんでした。\nいままでのフォーマットで続けます。");

}  // namespace

TEST_F(DriverDialogsWindowTest, CapabilitiesSayWhichDialogsTheDriverHas)
{
    // Not connected: no driver, no dialogs, and the source and format dialogs do not open.
    CAPDRIVERCAPS caps = Caps();
    EXPECT_EQ(caps.fHasDlgVideoSource, 0);
    EXPECT_EQ(caps.fHasDlgVideoFormat, 0);
    // Returns 0 without opening anything, so no handler is needed to close a dialog.
    EXPECT_EQ(cap.DlgVideoSource(), 0);
    EXPECT_EQ(cap.DlgVideoFormat(), 0);

    ASSERT_EQ(cap.DriverConnect(0), 1);
    caps = Caps();
    EXPECT_EQ(caps.fHasDlgVideoSource, 1);
    EXPECT_EQ(caps.fHasDlgVideoFormat, 1);
    EXPECT_EQ(caps.fHasDlgVideoDisplay, 0);
    // The driver reports no display dialog, and the call agrees with that by returning 0.
    EXPECT_EQ(cap.DlgVideoDisplay(), 0);

    // Takes effect while the camera stays connected, so the capabilities are worked out at each
    // query and not stored on connecting.
    SetDemoCameraDialogsForTest(false, false);
    caps = Caps();
    EXPECT_EQ(caps.fHasDlgVideoSource, 0);
    EXPECT_EQ(caps.fHasDlgVideoFormat, 0);
    EXPECT_EQ(caps.fHasDlgVideoDisplay, 0);

    // A window that is gone reads as a driver without dialogs.
    CapHandle gone = cap;
    // Destroys the capture window together with its parent. The handle copied before does not keep
    // the window alive, and calls through it return 0.
    parent.reset();
    CAPDRIVERCAPS none{};
    none.fHasDlgVideoSource = 7;
    EXPECT_EQ(gone.DriverGetCaps(&none, sizeof none), 0);
    EXPECT_EQ(gone.DlgVideoCompression(), 0);
}

TEST_F(DriverDialogsWindowTest, TheDemoCamerasFormatDialogRenegotiatesAtTheChosenSize)
{
    ASSERT_EQ(cap.DriverConnect(0), 1);
    Preview();
    NextFrames();
    QStringList sizes;
    // Cancel changes nothing.
    EXPECT_EQ(ChooseFormat({}, {}, &sizes), 0);
    // 320 x 240 is the demo camera's size with default options, and after Cancel it is still in
    // force.
    EXPECT_EQ(Size(), (std::pair{320, 240}));
    EXPECT_TRUE(sizes.contains("current: 320 × 240"));
    for (const char* s : {"160 × 120", "320 × 240", "640 × 480", "1280 × 720", "1920 × 1080"})
        EXPECT_TRUE(sizes.contains(QString::fromUtf8(s))) << s;

    QStringList rates;
    EXPECT_EQ(ChooseFormat("640 × 480", {}, nullptr, &rates), 1);
    EXPECT_EQ(rates, QStringList{"15 fps"});
    EXPECT_EQ(Size(), (std::pair{640, 480}));
    CAPSTATUS status{};
    // The status must agree with the video format: both report the new size.
    ASSERT_NE(cap.GetStatus(&status, sizeof status), 0);
    EXPECT_EQ(status.uiImageWidth, 640u);
    EXPECT_EQ(status.uiImageHeight, 480u);
    const Frame f = NextFrames(2);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    // The frame is the demo scene drawn at the new size.
    bool matched = false;
    // Works out the frame number from the time stamp, rounded to the nearest. At 15 frames a
    // second, 133 ms gives (1995 + 500) / 1000 = 2; without the 500 it would be cut down to 1.
    const int64_t guess = (int64_t{f.timeMs} * kDemoFramesPerSecond + 500) / 1000;
    // Tries up to three frames on either side of the estimate and stops at the first match. The
    // lower end is held at 0 because the number is passed on as unsigned.
    for (int64_t n = std::max<int64_t>(0, guess - 3); n <= guess + 3 && !matched; ++n)
        matched = RenderDemoFrameDib(static_cast<uint64_t>(n), 640, 480) == f.bytes;
    EXPECT_TRUE(matched);

    // A second change in the same connection, this time to a smaller size.
    EXPECT_EQ(ChooseFormat("160 × 120"), 1);
    EXPECT_EQ(NextFrames(2).width, 160);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(DriverDialogsWindowTest, TheDemoCamerasSourceDialogHoldsTheSceneStill)
{
    ASSERT_EQ(cap.DriverConnect(0), 1);
    Preview(0);
    NextFrames(2);
    // Two frames in a row must differ first. Otherwise the equal frames at the end would not show
    // that the dialog had stopped the scene.
    EXPECT_NE(frames[frames.size() - 1].bytes, frames[frames.size() - 2].bytes) << "the scene moves";
    bool seen = false;
    WhenShown<CVideoSourceDlg>(
        [&](CVideoSourceDlg& d) {
            d.findChild<QCheckBox*>(QStringLiteral("control-%1").arg(DemoCameraControls::kPaused))->setChecked(true);
            QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
        },
        &seen);
    EXPECT_EQ(cap.DlgVideoSource(), 1);
    EXPECT_TRUE(seen);
    EXPECT_EQ(DemoSceneStep(), 0);
    NextFrames(2);      // a frame drawn before the change may still be on its way
    const Frame a = NextFrames();
    const Frame b = NextFrames();
    EXPECT_EQ(a.bytes, b.bytes) << "a still scene";
}

TEST_F(DriverDialogsWindowTest, TheCompressionChoiceHoldsForTheFollowingRecordingsOfTheRun)
{
    const RecordingCodec before = CurrentRecordingCodec();
    struct Case {
        bool raw;
        int quality;
        bool confirm;
        CaptureCodec expected;
        int expectedQuality;
    };
    // The rows build on each other. The first leaves the quality as it was, the second sets 40,
    // and the third is cancelled and must leave the second row's result standing. The quality in
    // the raw rows is not entered.
    const Case cases[] = {
        {true, 0, true, CaptureCodec::Uncompressed, before.quality},
        {false, 40, true, CaptureCodec::MotionJpeg, 40},
        {true, 10, false, CaptureCodec::MotionJpeg, 40},    // cancelled: the choice before stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        WhenShown<CVideoCompressionDlg>([&](CVideoCompressionDlg& d) {
            d.findChild<QRadioButton*>(c.raw ? "raw" : "mjpeg")->setChecked(true);
            if (!c.raw)
                d.findChild<QSpinBox*>("quality-value")->setValue(c.quality);
            QTest::mouseClick(d.findChild<QPushButton*>(c.confirm ? "ok" : "cancel"), Qt::LeftButton);
        });
        // Returns 1 for the cancelled row as well, unlike the format dialog, where Cancel gives 0.
        // Whether the choice was taken shows in the codec checked next.
        EXPECT_EQ(cap.DlgVideoCompression(), 1);
        EXPECT_EQ(CurrentRecordingCodec().codec, c.expected);
        EXPECT_EQ(CurrentRecordingCodec().quality, c.expectedQuality);
        // The window that opened the dialog must use the choice too, not just the setting shared
        // by the run.
        EXPECT_EQ(cap.Window()->GetCaptureCodec(), c.expected);
    }
    // A capture window made later in the run records with it as well.
    SetRecordingCodec(RecordingCodec{CaptureCodec::Uncompressed, 70});
    CapHandle second = capCreateCaptureWindow(L"Capture", WS_CHILD, 0, 0, 1, 1, parent.get(), 1);
    ASSERT_TRUE(second.IsWindow());
    EXPECT_EQ(second.Window()->GetCaptureCodec(), CaptureCodec::Uncompressed);
    // TearDown does not reset the codec, so the test has to do it for those that follow.
    SetRecordingCodec(before);
}

TEST_F(DriverDialogsWindowTest, ACameraLostWhileTheFormatDialogRunsIsReportedOnceAListenerIsBack)
{
    ASSERT_EQ(cap.DriverConnect(0), 1);
    Preview();
    NextFrames();
    // As the view does it: no callbacks while the format dialog runs.
    cap.SetCallbackError({});
    bool seen = false;
    WhenShown<CVideoFormatDlg>(
        [&](CVideoFormatDlg& d) {
            // The loss is posted to the window while the dialog is open and no error callback is
            // attached.
            ASSERT_TRUE(cap.Window()->PostStreamErrorForTest("unplugged"));
            // Keeps the event loop running long enough for the posted error to be handled before
            // the dialog closes.
            QTest::qWait(300);
            QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
        },
        &seen);
    EXPECT_EQ(cap.DlgVideoFormat(), 0);
    EXPECT_TRUE(seen);
    // Nobody was listening, so nothing has arrived yet. The error is held back and not dropped, as
    // the wait after attaching shows.
    EXPECT_TRUE(errors.empty());
    AttachErrors();
    EXPECT_TRUE(errors.empty()) << "delivered from the event loop, not inside the attach";
    ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].first, CAP_ERROR_STREAM_LOST);
    // Leaves time for a second delivery, which must not come.
    QTest::qWait(200);
    EXPECT_EQ(errors.size(), 1u);

    // Confirming a size afterwards connects the camera again at that size; the program goes on.
    EXPECT_EQ(ChooseFormat("640 × 480"), 1);
    EXPECT_EQ(NextFrames().width, 640);
}

TEST_F(DriverDialogsWindowTest, AFormatTheCameraRefusesIsReportedAndTheCameraGoesOnWithItsOwn)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    // The camera claims 320 x 240 but can only deliver 352 x 288.
    SetTestCameras({{"CIF Camera", "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=352,height=288",
                     "video/x-raw,format=I420,width=352,height=288; video/x-raw,format=I420,width=320,height=240"}});
    // The system's own cameras may be listed as well, so the index is not known beforehand.
    const int index = IndexOf(L"CIF Camera");
    ASSERT_GE(index, 0);
    ASSERT_EQ(cap.DriverConnect(index), 1);
    Preview();
    EXPECT_EQ(NextFrames().width, 352);
    QStringList sizes;
    // The result is 1 because the dialog was closed with OK; that the camera refused the size
    // shows in the message and in the unchanged format.
    EXPECT_EQ(ChooseFormat("320 × 240", {}, &sizes), 1);
    EXPECT_TRUE(sizes.contains("current: 352 × 288"));
    EXPECT_EQ(messages, QStringList{kRefused});
    EXPECT_EQ(Size(), (std::pair{352, 288}));
    const Frame f = NextFrames(2);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_TRUE(errors.empty()) << "the refusal is the dialog's message, not a driver error";
}

TEST_F(DriverDialogsWindowTest, TheFrameRateChosenIsTheRateTheCameraDelivers)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Two Rate Camera", "videotestsrc is-live=true",
                     "video/x-raw,format=I420,width=320,height=240,framerate={ 30/1, 10/1 }"}});
    const int index = IndexOf(L"Two Rate Camera");
    ASSERT_GE(index, 0);
    ASSERT_EQ(cap.DriverConnect(index), 1);
    Preview(0);
    QStringList rates;
    EXPECT_EQ(ChooseFormat("320 × 240", "10 fps", nullptr, &rates), 1);
    // Both rates of the caps are offered, the faster one first, so choosing 10 fps is a real
    // change of selection.
    EXPECT_EQ(rates, (QStringList{"30 fps", "10 fps"}));
    EXPECT_TRUE(messages.isEmpty());
    NextFrames(2);
    const Frame a = NextFrames();
    const Frame b = NextFrames();
    // Time stamps of the stream: 100 ms apart at 10 frames per second (a frame may be dropped).
    const uint32_t gap = b.timeMs - a.timeMs;
    // A dropped frame makes the gap 200 or 300 ms, still a multiple of 100. At 30 frames a second,
    // neighbouring frames would be about 33 ms apart and fail here.
    EXPECT_EQ(gap % 100, 0u) << gap;
    // Needed beside the check above, which a gap of 0 would pass.
    EXPECT_GE(gap, 100u);
}

TEST_F(DriverDialogsWindowTest, ACameraWithoutAControlNodeHasNoSourceDialogAndFakeV4l2ControlsGoThroughTheDialog)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Plain Camera", "videotestsrc is-live=true", "video/x-raw,format=I420,width=320,height=240"}});
    const int index = IndexOf(L"Plain Camera");
    ASSERT_GE(index, 0);
    ASSERT_EQ(cap.DriverConnect(index), 1);
    // Its device node /dev/test/Plain Camera does not exist: no controls, no source dialog.
    EXPECT_EQ(Caps().fHasDlgVideoSource, 0);
    EXPECT_EQ(Caps().fHasDlgVideoFormat, 1);
    EXPECT_EQ(cap.DlgVideoSource(), 0);

    // The same camera with a V4L2 control list.
    FakeV4l2Device device = TypicalWebCamera();
    std::string askedFor;
    // Stands in for opening the camera's node. It notes the name of the camera whose controls are
    // wanted and puts the real V4L2 code on the fake device.
    SetCameraControlsFactoryForTest([&](const CaptureDevice& d) -> std::unique_ptr<CameraControls> {
        askedFor = QString::fromStdWString(d.name).toStdString();
        return std::make_unique<V4l2CameraControls>([&device](unsigned long r, void* a) { return device.Ioctl(r, a); });
    });
    // The camera was connected before the factory was set, and its capabilities change without
    // connecting again.
    EXPECT_EQ(Caps().fHasDlgVideoSource, 1);
    EXPECT_EQ(askedFor, "Plain Camera");
    WhenShown<CVideoSourceDlg>([&](CVideoSourceDlg& d) {
        d.findChild<QSpinBox*>(QStringLiteral("control-%1-value").arg(V4L2_CID_EXPOSURE_ABSOLUTE))->setValue(800);
        QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    EXPECT_EQ(cap.DlgVideoSource(), 1);
    // 800 lies within the control's range of 3 to 2047 and differs from the 312 it started with,
    // so the value must have come through the dialog.
    EXPECT_EQ(device.Find(V4L2_CID_EXPOSURE_ABSOLUTE)->value, 800);
}

TEST_F(DriverDialogsWindowTest, RecordingsFollowTheCompressionChoice)
{
    const RecordingCodec before = CurrentRecordingCodec();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    Preview();
    NextFrames();
    // The process number keeps test runs that go on at the same time out of each other's
    // directory.
    const std::string dir = testing::TempDir() + "suvane-codec-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // Chooses the compression in the dialog, records a clip of one second and returns the size of
    // its file, or 0 when there is no file.
    auto record = [&](bool raw, int quality) -> uintmax_t {
        WhenShown<CVideoCompressionDlg>([&](CVideoCompressionDlg& d) {
            d.findChild<QRadioButton*>(raw ? "raw" : "mjpeg")->setChecked(true);
            d.findChild<QSpinBox*>("quality-value")->setValue(quality);
            QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
        });
        EXPECT_EQ(cap.DlgVideoCompression(), 1);
        CAPTUREPARMS p{};
        // Reads the present setup first, so the fields not set below keep their values when it is
        // written back.
        cap.GetSequenceSetup(&p, sizeof p);
        // 66666 microseconds a frame are 15 frames a second, which with the limit of one second
        // gives the fifteen frames counted on below.
        p.dwRequestMicroSecPerFrame = 66666;
        p.fYield = 0;               // returns when the clip is finished
        // A mouse button pressed during the recording must not cut the clip short, since its size
        // is compared.
        p.fAbortLeftMouse = 0;
        p.fAbortRightMouse = 0;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 1;
        cap.SetSequenceSetup(&p, sizeof p);
        // std::string("q"): GCC 12 at -O3 reports a false -Wrestrict overlap for "q" + a temporary.
        const std::string path = dir + "/" + (raw ? std::string("raw") : std::string("q") + std::to_string(quality)) + ".avi";
        cap.FileSetCaptureFile(std::filesystem::path(path).wstring());
        // With fYield at 0 the file is complete when this returns, so its size can be read
        // directly afterwards.
        EXPECT_NE(cap.Sequence(), 0);
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(path, ec);
        EXPECT_FALSE(ec) << path;
        // On failure file_size gives the largest possible number, which would pass the comparisons
        // with "greater". Returning 0 makes them fail.
        return ec ? 0 : size;
    };
    const uintmax_t low = record(false, 5);
    const uintmax_t high = record(false, 100);
    const uintmax_t raw = record(true, 100);
    // Fifteen frames of 320 x 240: uncompressed they take 3456000 bytes and more.
    EXPECT_GT(high, low * 2) << "the quality reaches the encoder";
    // Three bytes for each pixel of the fifteen frames; the file's own headers come on top of
    // that.
    EXPECT_GE(raw, uintmax_t{15} * 320 * 240 * 3);
    EXPECT_GT(raw, high);
    EXPECT_TRUE(errors.empty());
    std::filesystem::remove_all(dir);
    SetRecordingCodec(before);
}
