// Cameras found by the device monitor, through a device provider of the test's own that the
// GStreamer registry lists beside the system's: each test camera creates a real source element
// (videotestsrc, or a v4l2src aimed at a device that does not exist). This drives the camera
// path of the driver list and the capture window exactly as a V4L2 camera does.
#include "capture_devices.h"
#include "capture_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_camera_provider.h"

namespace {

class CaptureDevicesTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(EnsureGStreamer());
        ASSERT_TRUE(RegisterTestCameraProvider());
    }
    void SetUp() override
    {
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
        parent = std::make_unique<QWidget>();
        cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
        ASSERT_TRUE(cap.IsWindow());
        cap.SetCallbackError([this](CapHandle, int32_t number, const std::wstring& text) -> LRESULT {
            errors.push_back({number, text});
            return 1;
        });
    }
    void TearDown() override
    {
        parent.reset();
        SetTestCameras({});
    }

    // Index of the driver named `name`, -1 when not listed (a real camera of the machine may
    // be listed too; the tests look for theirs by name).
    static int IndexOf(const std::wstring& name)
    {
        std::wstring n, v;
        for (int i = 0; i < kMaxCaptureDrivers; ++i)
            if (capGetDriverDescription(i, n, v) && n == name)
                return i;
        return -1;
    }

    std::unique_ptr<QWidget> parent;
    CapHandle cap;
    std::vector<std::pair<int32_t, std::wstring>> errors;
};

const char* kAnyRaw = "video/x-raw,format={ I420, YUY2, BGR },width=[16,4096],height=[16,4096]";

}  // namespace

TEST_F(CaptureDevicesTest, CamerasFoundAreListedInOrderWithTheDemoCameraAsTheModeSays)
{
    SetTestCameras({{"Test Camera A", "videotestsrc is-live=true", kAnyRaw},
                    {"Test Camera B", "videotestsrc is-live=true", kAnyRaw}});
    struct Case {
        DemoCameraMode mode;
        int demo, a, b;     // expected indices, -1 absent
    };
    const Case cases[] = {{DemoCameraMode::Auto, -1, 0, 1},
                          {DemoCameraMode::Off, -1, 0, 1},
                          {DemoCameraMode::On, 0, 1, 2},
                          {DemoCameraMode::Only, 0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SetDemoCameraMode(c.mode);
        EXPECT_EQ(IndexOf(L"Suvane Demo Camera"), c.demo);
        const int a = IndexOf(L"Test Camera A"), b = IndexOf(L"Test Camera B");
        if (c.a < 0) {
            EXPECT_EQ(a, -1);
            EXPECT_EQ(b, -1);
        } else {
            ASSERT_GE(a, 0);
            EXPECT_EQ(b, a + 1) << "cameras keep the monitor's order";
            if (c.demo >= 0) {
                EXPECT_GT(a, c.demo);
            }
        }
    }
    SetDemoCameraMode(DemoCameraMode::Off);
    std::wstring name, version;
    ASSERT_TRUE(capGetDriverDescription(IndexOf(L"Test Camera A"), name, version));
    EXPECT_EQ(version, L"/dev/test/Test Camera A");

    // No camera at all in automatic mode: the demo camera stands in.
    SetTestCameras({});
    SetDemoCameraMode(DemoCameraMode::Auto);
    if (!capGetDriverDescription(1, name, version)) {   // a machine without cameras of its own
        ASSERT_TRUE(capGetDriverDescription(0, name, version));
        EXPECT_EQ(name, L"Suvane Demo Camera");
    }
}

TEST_F(CaptureDevicesTest, CameraOffering640x480IsConnectedAtThatSizeElseAtItsOwn)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Wide Camera", "videotestsrc is-live=true", kAnyRaw},
                    {"CIF Camera", "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=352,height=288",
                     "video/x-raw,format=I420,width=352,height=288"}});
    struct Case {
        const wchar_t* name;
        int w, h;
    };
    for (const Case c : {Case{L"Wide Camera", 640, 480}, Case{L"CIF Camera", 352, 288}}) {
        SCOPED_TRACE(QString::fromWCharArray(c.name).toStdString());
        const int index = IndexOf(c.name);
        ASSERT_GE(index, 0);
        ASSERT_EQ(cap.DriverConnect(index), 1) << (errors.empty() ? "" : QString::fromStdWString(errors[0].second).toStdString());
        alignas(4) BITMAPINFOHEADER bi{};
        ASSERT_EQ(cap.GetVideoFormat(&bi, sizeof bi), 40);
        EXPECT_EQ(bi.biWidth, c.w);
        EXPECT_EQ(bi.biHeight, c.h);
        EXPECT_EQ(bi.biBitCount, 24);
        EXPECT_EQ(bi.biCompression, BI_RGB);
        CAPDRIVERCAPS caps{};
        ASSERT_NE(cap.DriverGetCaps(&caps, sizeof caps), 0);
        EXPECT_EQ(caps.wDeviceIndex, static_cast<uint32_t>(index));
    }
    EXPECT_TRUE(errors.empty());
}

// videotestsrc pads its BGR rows to 4 bytes and attaches no video meta: a width of 174 has
// rows of 524 bytes there and must arrive as rows of exactly 522.
TEST_F(CaptureDevicesTest, CameraFramesAreRepackedFromPaddedRows)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Odd Camera",
                     "videotestsrc is-live=true pattern=solid-color foreground-color=0xff2a4e91 ! "
                     "capsfilter caps=\"video/x-raw,format=BGR,width=174,height=130,framerate=30/1\"",
                     "video/x-raw,format=BGR,width=174,height=130"}});
    const int index = IndexOf(L"Odd Camera");
    ASSERT_GE(index, 0);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> stamps;
    cap.SetCallbackFrame([&](CapHandle, VIDEOHDR* hdr) -> LRESULT {
        frames.emplace_back(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
        stamps.push_back(hdr->dwTimeCaptured);
        return 1;
    });
    ASSERT_EQ(cap.DriverConnect(index), 1);
    cap.SetPreviewRate(66);
    cap.SetPreview(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 8; }, 15000));
    cap.DriverDisconnect();
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 174u * 130u * 3u);
        size_t wrong = 0;
        for (size_t i = 0; i < f.size(); i += 3)
            wrong += f[i] != 0x91 || f[i + 1] != 0x4e || f[i + 2] != 0x2a;
        EXPECT_EQ(wrong, 0u);
    }
    // A 30 fps camera at a 66 ms preview rate: about every second frame.
    EXPECT_LE(frames.size() - 1, (stamps.back() - stamps.front()) / 66 + 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CaptureDevicesTest, CameraThatCannotBeOpenedReports418AndDoesNotConnect)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Missing Camera", "v4l2src device=/dev/suvane-no-such-camera", kAnyRaw}});
    const int index = IndexOf(L"Missing Camera");
    ASSERT_GE(index, 0);
    EXPECT_EQ(cap.DriverConnect(index), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, IDS_CAP_DRIVER_ERROR);
    EXPECT_FALSE(errors[0].second.empty());
    EXPECT_EQ(cap.GetVideoFormat(nullptr, 0), 0);
}

TEST_F(CaptureDevicesTest, CameraWhoseStreamEndsIsReportedLost)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Short Camera", "videotestsrc is-live=true num-buffers=12", kAnyRaw}});
    const int index = IndexOf(L"Short Camera");
    ASSERT_GE(index, 0);
    int frames = 0;
    cap.SetCallbackFrame([&](CapHandle, VIDEOHDR*) -> LRESULT {
        ++frames;
        return 1;
    });
    ASSERT_EQ(cap.DriverConnect(index), 1);
    cap.SetPreviewRate(0);
    cap.SetPreview(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 15000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_STREAM_LOST);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 12);
}

TEST_F(CaptureDevicesTest, SetVideoFormatAsksTheCameraAndFallsBackWhenRefused)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"Wide Camera", "videotestsrc is-live=true", kAnyRaw},
                    {"CIF Camera", "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=352,height=288",
                     "video/x-raw,format=I420,width=352,height=288"}});
    alignas(4) BITMAPINFOHEADER want{};
    want.biSize = 40;
    want.biPlanes = 1;
    want.biBitCount = 24;
    want.biCompression = BI_RGB;

    const int wide = IndexOf(L"Wide Camera");
    ASSERT_GE(wide, 0);
    ASSERT_EQ(cap.DriverConnect(wide), 1);
    const auto sizes = cap.Window()->OfferedSizes();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{800, 600}), sizes.end());
    want.biWidth = 800;
    want.biHeight = 600;
    ASSERT_EQ(cap.SetVideoFormat(&want, sizeof want), 1);
    alignas(4) BITMAPINFOHEADER now{};
    cap.GetVideoFormat(&now, sizeof now);
    EXPECT_EQ(now.biWidth, 800);
    EXPECT_EQ(now.biHeight, 600);

    // The CIF camera delivers one size only: asking another fails quietly and it goes on at 352 x 288.
    const int cif = IndexOf(L"CIF Camera");
    ASSERT_GE(cif, 0);
    ASSERT_EQ(cap.DriverConnect(cif), 1);
    cap.GetVideoFormat(&now, sizeof now);
    EXPECT_EQ(now.biWidth, 352) << "a size asked of another camera does not carry over";
    EXPECT_EQ(cap.Window()->OfferedSizes(), (std::vector<std::pair<int, int>>{{352, 288}}));
    want.biWidth = 640;
    want.biHeight = 480;
    EXPECT_EQ(cap.SetVideoFormat(&want, sizeof want), 0);
    ASSERT_TRUE(cap.Window()->IsConnected());
    cap.GetVideoFormat(&now, sizeof now);
    EXPECT_EQ(now.biWidth, 352);
    EXPECT_EQ(now.biHeight, 288);
    EXPECT_TRUE(errors.empty());
}

// A camera that offers only JPEG pictures is decoded on the way.
TEST_F(CaptureDevicesTest, JpegOnlyCameraIsDecoded)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"JPEG Camera",
                     "videotestsrc is-live=true pattern=solid-color foreground-color=0xff808080 ! "
                     "capsfilter caps=\"video/x-raw,width=[16,4096],height=[16,4096]\" ! jpegenc",
                     "image/jpeg,width=[16,4096],height=[16,4096]"}});
    const int index = IndexOf(L"JPEG Camera");
    ASSERT_GE(index, 0);
    std::vector<uint8_t> frame;
    cap.SetCallbackFrame([&](CapHandle, VIDEOHDR* hdr) -> LRESULT {
        frame.assign(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
        return 1;
    });
    ASSERT_EQ(cap.DriverConnect(index), 1) << (errors.empty() ? "" : QString::fromStdWString(errors[0].second).toStdString());
    alignas(4) BITMAPINFOHEADER bi{};
    cap.GetVideoFormat(&bi, sizeof bi);
    EXPECT_EQ(bi.biWidth, 640);
    EXPECT_EQ(bi.biHeight, 480);
    cap.SetPreview(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.empty(); }, 15000));
    ASSERT_EQ(frame.size(), 640u * 480u * 3u);
    // Grey through JPEG: every byte close to 0x80.
    int worst = 0;
    for (uint8_t b : frame)
        worst = std::max(worst, std::abs(int{b} - 0x80));
    EXPECT_LE(worst, 8);
}

// The user may take a while to choose: the index connected is the one of the list shown, even
// when a camera has gone from the system meanwhile.
TEST_F(CaptureDevicesTest, ConnectUsesTheListTheIndexWasReadFrom)
{
    SetDemoCameraMode(DemoCameraMode::Off);
    SetTestCameras({{"CIF Camera", "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=352,height=288",
                     "video/x-raw,width=352,height=288"},
                    {"QCIF Camera", "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=176,height=144",
                     "video/x-raw,width=176,height=144"}});
    const int qcif = IndexOf(L"QCIF Camera");
    ASSERT_GE(qcif, 1);
    {
        // The first camera is unplugged; the list on screen still shows both.
        std::lock_guard lock(g_camerasMutex);
        g_cameras.erase(g_cameras.begin());
    }
    QTest::qWait(2500);     // longer than the list is kept for fresh answers
    ASSERT_EQ(cap.DriverConnect(qcif), 1);
    alignas(4) BITMAPINFOHEADER bi{};
    cap.GetVideoFormat(&bi, sizeof bi);
    EXPECT_EQ(bi.biWidth, 176);
    EXPECT_EQ(bi.biHeight, 144);
    // A fresh look at the drivers sees the change.
    EXPECT_EQ(IndexOf(L"CIF Camera"), -1);
    EXPECT_EQ(IndexOf(L"QCIF Camera"), qcif - 1);
}
