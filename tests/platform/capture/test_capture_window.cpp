// The capture window over real GStreamer pipelines with the demo camera: driver list,
// connection, format, preview frames on the user-interface thread, errors, disconnection and
// a window that is gone. Offscreen Qt with the QApplication of the Qt test main and its event loop.
#include "capture_devices.h"
#include "capture_window.h"
#include "demo_scene.h"
#include "gst_init.h"
#include "gst_element_check.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The QApplication comes from the shared Qt test main.
QCoreApplication& App()
{
    return *QCoreApplication::instance();
}

// Processes events for about `ms` milliseconds.
void RunEventLoop(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(std::min<int>(20, ms - static_cast<int>(t.elapsed()) + 1));
}

struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t timeMs = 0;
    int width = 0, height = 0;
    bool onUiThread = false;
};

// Frame number of the demo stream whose bytes equal `f`, searched around its time stamp; -1
// when none matches.
int64_t MatchDemoFrame(const Frame& f)
{
    const int64_t guess = (int64_t{f.timeMs} * kDemoFramesPerSecond + 500) / 1000;
    for (int64_t n = std::max<int64_t>(0, guess - 3); n <= guess + 3; ++n)
        if (RenderDemoFrameDib(static_cast<uint64_t>(n), f.width, f.height) == f.bytes)
            return n;
    return -1;
}

class CaptureWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetDemoCameraMode(DemoCameraMode::Only);
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        parent->show();
        cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
        ASSERT_TRUE(cap.IsWindow());
    }
    void TearDown() override
    {
        parent.reset();
        SetDemoCameraOptions(DemoCameraOptions{});
    }

    // Attaches a frame callback that keeps a copy of every frame.
    void CollectFrames()
    {
        cap.SetCallbackFrame([this](CapHandle h, VIDEOHDR* hdr) -> LRESULT {
            Frame f;
            alignas(4) BITMAPINFOHEADER bi{};
            EXPECT_EQ(h.GetVideoFormat(&bi, sizeof bi), LRESULT{sizeof bi});
            f.width = bi.biWidth;
            f.height = bi.biHeight;
            f.bytes.assign(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
            f.timeMs = hdr->dwTimeCaptured;
            f.onUiThread = QThread::currentThread() == App().thread();
            frames.push_back(std::move(f));
            return 1;
        });
    }
    void CollectErrors()
    {
        cap.SetCallbackError([this](CapHandle, int32_t number, const std::wstring& text) -> LRESULT {
            errors.push_back({number, text});
            errorsOnUiThread = errorsOnUiThread && QThread::currentThread() == App().thread();
            return 1;
        });
    }
    void StartPreview(int32_t rateMs = 66)
    {
        EXPECT_NE(cap.SetPreviewRate(rateMs), 0);
        EXPECT_NE(cap.SetPreview(true), 0);
    }

    std::unique_ptr<QWidget> parent;
    CapHandle cap;
    std::vector<Frame> frames;
    std::vector<std::pair<int32_t, std::wstring>> errors;
    bool errorsOnUiThread = true;
};

}  // namespace

TEST_F(CaptureWindowTest, DriverListFollowsTheDemoCameraMode)
{
    std::wstring name, version;
    for (DemoCameraMode mode : {DemoCameraMode::Only, DemoCameraMode::On}) {
        SetDemoCameraMode(mode);
        ASSERT_TRUE(capGetDriverDescription(0, name, version));
        EXPECT_EQ(name, L"Suvane Demo Camera");
        EXPECT_FALSE(version.empty());
    }
    SetDemoCameraMode(DemoCameraMode::Only);
    for (int index : {1, 9, 10, -1, 1000}) {
        name = L"stale";
        version = L"stale";
        EXPECT_FALSE(capGetDriverDescription(index, name, version)) << index;
        EXPECT_TRUE(name.empty());
        EXPECT_TRUE(version.empty());
    }
    // Without the demo camera only real cameras are listed, and none of them is the demo.
    SetDemoCameraMode(DemoCameraMode::Off);
    for (int i = 0; i < kMaxCaptureDrivers; ++i) {
        if (capGetDriverDescription(i, name, version)) {
            EXPECT_NE(name, L"Suvane Demo Camera");
        }
    }
    // Automatic: the demo camera appears exactly when no camera is found.
    const bool anyCamera = capGetDriverDescription(0, name, version);
    SetDemoCameraMode(DemoCameraMode::Auto);
    ASSERT_EQ(capGetDriverDescription(0, name, version), true);
    EXPECT_EQ(name == L"Suvane Demo Camera", !anyCamera);
}

TEST_F(CaptureWindowTest, WindowIsAOneByOneChildOfItsParent)
{
    CaptureWindow* w = cap.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), parent.get());
    EXPECT_EQ(w->geometry(), QRect(0, 0, 1, 1));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->objectName(), QString("Capture"));
    EXPECT_FALSE(w->IsConnected());
}

TEST_F(CaptureWindowTest, ConnectGivesTheDemoFormat)
{
    CollectErrors();
    alignas(4) BITMAPINFOHEADER bi{};
    EXPECT_EQ(cap.GetVideoFormat(&bi, sizeof bi), 0) << "no format before connecting";
    ASSERT_EQ(cap.DriverConnect(0), 1);
    EXPECT_EQ(cap.GetVideoFormat(nullptr, 0), 40);
    std::memset(static_cast<void*>(&bi), 0xCD, sizeof bi);
    EXPECT_EQ(cap.GetVideoFormat(&bi, 40), 40);
    EXPECT_EQ(bi.biSize, 40u);
    EXPECT_EQ(bi.biWidth, 320);
    EXPECT_EQ(bi.biHeight, 240);
    EXPECT_EQ(bi.biPlanes, 1);
    EXPECT_EQ(bi.biBitCount, 24);
    EXPECT_EQ(bi.biCompression, BI_RGB);
    EXPECT_EQ(bi.biSizeImage, 320u * 240u * 3u);

    // A shorter buffer gets the beginning of the header, nothing past it.
    uint8_t shortBuf[12];
    std::memset(shortBuf, 0xEE, sizeof shortBuf);
    EXPECT_EQ(cap.GetVideoFormat(reinterpret_cast<BITMAPINFOHEADER*>(shortBuf), 8), 8);
    EXPECT_EQ(std::memcmp(shortBuf, &bi, 8), 0);
    EXPECT_EQ(shortBuf[8], 0xEE);

    CAPSTATUS st{};
    EXPECT_NE(cap.GetStatus(&st, sizeof st), 0);
    EXPECT_EQ(st.uiImageWidth, 320u);
    EXPECT_EQ(st.uiImageHeight, 240u);
    CAPDRIVERCAPS caps{};
    caps.fHasDlgVideoFormat = 7;
    EXPECT_NE(cap.DriverGetCaps(&caps, sizeof caps), 0);
    EXPECT_EQ(caps.wDeviceIndex, 0u);
    EXPECT_EQ(caps.fCaptureInitialized, 1);
    EXPECT_EQ(caps.fHasOverlay, 0);
    EXPECT_TRUE(errors.empty());

    EXPECT_EQ(cap.DriverDisconnect(), 1);
    EXPECT_EQ(cap.GetVideoFormat(nullptr, 0), 0);
    EXPECT_EQ(cap.DriverDisconnect(), 0) << "nothing left to disconnect";
}

TEST_F(CaptureWindowTest, ConnectingADriverThatDoesNotExistGivesZero)
{
    CollectErrors();
    for (int index : {1, 9, 10, -1}) {
        EXPECT_EQ(cap.DriverConnect(index), 0) << index;
        EXPECT_FALSE(cap.Window()->IsConnected());
        EXPECT_EQ(cap.GetVideoFormat(nullptr, 0), 0);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(CaptureWindowTest, BusyDeviceAtConnectionReports418BeforeConnectReturns)
{
    CollectErrors();
    DemoCameraOptions o;
    o.failAtConnect = true;
    ASSERT_TRUE(SetDemoCameraOptions(o));
    EXPECT_EQ(cap.DriverConnect(0), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, IDS_CAP_DRIVER_ERROR);
    EXPECT_NE(errors[0].second.find(L"in use"), std::wstring::npos);
    EXPECT_FALSE(cap.Window()->IsConnected());
    RunEventLoop(300);
    EXPECT_EQ(errors.size(), 1u) << "the same failure reported twice";

    // The device free again: the same window connects.
    ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
    EXPECT_EQ(cap.DriverConnect(0), 1);
}

// Preview frames at 66 ms and at a slower rate: on the UI thread, no more than one per
// interval, each one a whole frame of the demo scene.
TEST_F(CaptureWindowTest, PreviewFramesArriveOnTheUiThreadAtThePreviewRate)
{
    for (int32_t rate : {66, 200}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        frames.clear();
        CollectFrames();
        ASSERT_EQ(cap.DriverConnect(0), 1);
        StartPreview(rate);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.empty(); }, 10000));
        RunEventLoop(2000);
        const size_t count = frames.size();
        cap.DriverDisconnect();

        // 2 s at the rate: about 2000 / rate frames. Loose below (a loaded machine drops
        // frames); firm above, by the frames' capture times (arrival times bunch up when the
        // machine stalls): never more than one frame per interval.
        EXPECT_GE(count, size_t(2000 / rate / 3));
        const uint32_t stampSpan = frames.back().timeMs - frames.front().timeMs;
        EXPECT_LE(count - 1, stampSpan / rate + 1) << "more than one frame per interval";

        int64_t previous = -1;
        for (const Frame& f : frames) {
            EXPECT_TRUE(f.onUiThread);
            ASSERT_EQ(f.bytes.size(), 320u * 240u * 3u);
            const int64_t n = MatchDemoFrame(f);
            ASSERT_GE(n, 0) << "frame at " << f.timeMs << " ms is not a frame of the demo scene";
            EXPECT_GT(n, previous);
            previous = n;
        }
    }
}

TEST_F(CaptureWindowTest, NoFramesWithoutPreviewOrWithTheCallbackDetached)
{
    CollectFrames();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    RunEventLoop(600);
    EXPECT_TRUE(frames.empty()) << "frames before preview was switched on";
    StartPreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 2; }, 10000));
    cap.SetCallbackFrame(nullptr);
    const size_t seen = frames.size();
    RunEventLoop(600);
    EXPECT_EQ(frames.size(), seen);
    CollectFrames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() > seen; }, 10000));
    cap.SetPreview(false);
    QTest::qWait(50);
    const size_t stopped = frames.size();
    RunEventLoop(600);
    EXPECT_EQ(frames.size(), stopped);
}

// Every size the demo camera offers, odd widths included: rows of exactly 3 x width bytes,
// bottom-up, equal to the scene's frame.
TEST_F(CaptureWindowTest, FramesArePackedBottomUpRowsAtEverySize)
{
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{174, 130}, Size{160, 120}, Size{640, 480}, Size{1280, 720}, Size{1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        DemoCameraOptions o;
        o.width = s.w;
        o.height = s.h;
        ASSERT_TRUE(SetDemoCameraOptions(o));
        frames.clear();
        CollectFrames();
        ASSERT_EQ(cap.DriverConnect(0), 1);
        alignas(4) BITMAPINFOHEADER bi{};
        ASSERT_EQ(cap.GetVideoFormat(&bi, sizeof bi), 40);
        EXPECT_EQ(bi.biWidth, s.w);
        EXPECT_EQ(bi.biHeight, s.h);
        EXPECT_EQ(bi.biBitCount, 24);
        StartPreview();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 2; }, 15000));
        cap.DriverDisconnect();
        for (size_t i = 0; i < 2; ++i) {
            const Frame& f = frames[i];
            EXPECT_EQ(f.width, s.w);
            ASSERT_EQ(f.bytes.size(), 3u * s.w * s.h);    // 174: 130 rows of 522 bytes
            EXPECT_GE(MatchDemoFrame(f), 0) << "frame " << i;
        }
    }
}

TEST_F(CaptureWindowTest, KeptFrameIsNotOverwrittenWhileItIsTheCurrentOne)
{
    // The callback keeps a frame's pointer and a copy of its bytes, as the program keeps its
    // current picture. Whatever comes next, a frame it keeps too (it answers 1) or one it leaves
    // out (0, as when the frame lock was not had in time), the kept buffer must still hold them.
    for (const int keepEvery : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "every " << keepEvery << " frames kept");
        const uint8_t* kept = nullptr;
        std::vector<uint8_t> keptCopy;
        int calls = 0, checkedFrames = 0, keptFrames = 0, overwritten = 0;
        cap.SetCallbackFrame([&](CapHandle, VIDEOHDR* hdr) -> LRESULT {
            if (kept) {
                overwritten += std::memcmp(kept, keptCopy.data(), keptCopy.size()) != 0;
                ++checkedFrames;
            }
            // Slow consumer: the streaming thread keeps writing meanwhile.
            QThread::msleep(90);
            if (calls++ % keepEvery != 0)
                return 0;
            kept = hdr->lpData;
            keptCopy.assign(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
            ++keptFrames;
            return 1;
        });
        ASSERT_EQ(cap.DriverConnect(0), 1);
        StartPreview(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return checkedFrames >= 12; }, 20000));
        EXPECT_EQ(overwritten, 0);
        EXPECT_GE(keptFrames, 12 / keepEvery);   // frames left out do not stop the ones after them
        cap.DriverDisconnect();
        // Still readable after the disconnection: the buffers belong to the window.
        EXPECT_EQ(std::memcmp(kept, keptCopy.data(), keptCopy.size()), 0);
        cap.SetCallbackFrame(nullptr);
    }
}

TEST_F(CaptureWindowTest, NoCallbackAfterDisconnectReturns)
{
    // Disconnect from a timer while frames stream, and from inside the frame callback.
    for (bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "inside the callback" : "from a timer");
        ASSERT_EQ(cap.DriverConnect(0), 1);
        bool disconnected = false;
        int count = 0, late = 0;
        cap.SetCallbackFrame([&](CapHandle h, VIDEOHDR*) -> LRESULT {
            late += disconnected;
            if (++count == 5 && fromCallback) {
                EXPECT_EQ(h.DriverDisconnect(), 1);
                disconnected = true;
            }
            return 1;
        });
        StartPreview(0);
        if (!fromCallback)
            QTimer::singleShot(400, [&] {
                EXPECT_EQ(cap.DriverDisconnect(), 1);
                disconnected = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected; }, 15000));
        RunEventLoop(500);
        EXPECT_EQ(late, 0);
        EXPECT_GT(count, 0);
    }
}

TEST_F(CaptureWindowTest, DeviceLostWhileStreamingReachesTheErrorCallback)
{
    CollectErrors();
    CollectFrames();
    DemoCameraOptions o;
    o.failAfterFrames = 8;
    ASSERT_TRUE(SetDemoCameraOptions(o));
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 15000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_STREAM_LOST);
    EXPECT_NE(errors[0].first, IDS_CAP_DRIVER_ERROR);
    EXPECT_FALSE(errors[0].second.empty());
    EXPECT_TRUE(errorsOnUiThread);
    const size_t seen = frames.size();
    EXPECT_LE(seen, 8u);
    RunEventLoop(500);
    EXPECT_EQ(frames.size(), seen) << "frames after the device was lost";
    EXPECT_EQ(errors.size(), 1u);
    // Still connected with its last format until disconnected.
    EXPECT_EQ(cap.GetVideoFormat(nullptr, 0), 40);
    CAPSTATUS st{};
    cap.GetStatus(&st, sizeof st);
    EXPECT_EQ(st.dwReturn, static_cast<uint32_t>(CAP_ERROR_STREAM_LOST));
    EXPECT_EQ(cap.DriverDisconnect(), 1);
}

TEST_F(CaptureWindowTest, ErrorPostedOnThePipelineBusReachesTheErrorCallback)
{
    CollectErrors();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview();
    ASSERT_TRUE(cap.Window()->PostStreamErrorForTest("cable pulled"));
    EXPECT_TRUE(errors.empty()) << "the error must come through the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 10000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_STREAM_LOST);
    EXPECT_NE(errors[0].second.find(L"cable pulled"), std::wstring::npos);
    EXPECT_TRUE(errorsOnUiThread);
}

// A frame the camera sent after its failure but before the failure was handled stays
// undelivered: to the view the source is lost, and a frame would say it came back.
TEST_F(CaptureWindowTest, NoFrameAfterTheStreamFailureIsReported)
{
    size_t framesAtError = 0;
    cap.SetCallbackError([&](CapHandle, int32_t, const std::wstring&) -> LRESULT {
        framesAtError = frames.size();
        errors.push_back({});
        return 1;
    });
    CollectFrames();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 2; }, 15000));
    // Just after a delivery: the next frame is announced while the failure waits in the queue.
    const size_t before = frames.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() > before; }, 5000));
    ASSERT_TRUE(cap.Window()->PostStreamErrorForTest("cable pulled"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 10000));
    RunEventLoop(500);
    EXPECT_EQ(frames.size(), framesAtError) << "frames delivered after the stream was lost";
}

TEST_F(CaptureWindowTest, OperationsOnAWindowThatIsGoneGiveZero)
{
    CollectFrames();
    CollectErrors();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.empty(); }, 10000));
    parent.reset();     // destroys the capture window with its parent, mid-stream
    EXPECT_FALSE(cap.IsWindow());
    EXPECT_FALSE(IsWindow(cap));
    EXPECT_EQ(cap.Window(), nullptr);

    alignas(4) BITMAPINFOHEADER bi{};
    CAPDRIVERCAPS caps{};
    CAPSTATUS st{};
    CAPTUREPARMS parms{};
    const std::vector<std::pair<const char*, std::function<LRESULT()>>> ops = {
        {"DriverConnect", [&] { return cap.DriverConnect(0); }},
        {"DriverDisconnect", [&] { return cap.DriverDisconnect(); }},
        {"DriverGetCaps", [&] { return cap.DriverGetCaps(&caps, sizeof caps); }},
        {"GetVideoFormat length", [&] { return cap.GetVideoFormat(nullptr, 0); }},
        {"GetVideoFormat", [&] { return cap.GetVideoFormat(&bi, sizeof bi); }},
        {"SetVideoFormat", [&] { return cap.SetVideoFormat(&bi, sizeof bi); }},
        {"SetPreview", [&] { return cap.SetPreview(true); }},
        {"SetOverlay", [&] { return cap.SetOverlay(true); }},
        {"SetPreviewRate", [&] { return cap.SetPreviewRate(66); }},
        {"GetStatus", [&] { return cap.GetStatus(&st, sizeof st); }},
        {"GetSequenceSetup", [&] { return cap.GetSequenceSetup(&parms, sizeof parms); }},
        {"SetSequenceSetup", [&] { return cap.SetSequenceSetup(&parms, sizeof parms); }},
        {"SetCallbackFrame", [&] { return cap.SetCallbackFrame(nullptr); }},
        {"SetCallbackError", [&] { return cap.SetCallbackError(nullptr); }},
    };
    for (const auto& [name, op] : ops)
        EXPECT_EQ(op(), 0) << name;
    const size_t seen = frames.size();
    RunEventLoop(300);
    EXPECT_EQ(frames.size(), seen);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CaptureWindowTest, SequenceSetupReadsBackWhatWasWritten)
{
    CAPTUREPARMS p{};
    ASSERT_NE(cap.GetSequenceSetup(&p, sizeof p), 0);
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(p.vKeyAbort, 27u);
    p.dwRequestMicroSecPerFrame = 66666;
    p.fMakeUserHitOKToCapture = 1;
    p.wPercentDropForError = 100;
    p.fLimitEnabled = 1;
    p.wTimeLimit = 10;
    p.AVStreamMaster = 1;
    ASSERT_NE(cap.SetSequenceSetup(&p, sizeof p), 0);
    CAPTUREPARMS back{};
    ASSERT_NE(cap.GetSequenceSetup(&back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
    EXPECT_EQ(cap.SetSequenceSetup(nullptr, sizeof p), 0);
    EXPECT_EQ(cap.GetSequenceSetup(nullptr, sizeof p), 0);
}

// An operation from another thread is carried out on the UI thread while the caller waits.
TEST_F(CaptureWindowTest, OperationsFromAnotherThreadRunOnTheUiThread)
{
    ASSERT_EQ(cap.DriverConnect(0), 1);
    std::atomic<LRESULT> length{-1};
    alignas(4) BITMAPINFOHEADER bi{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        length = cap.GetVideoFormat(nullptr, 0);
        cap.GetVideoFormat(&bi, sizeof bi);
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(length.load(), 40);
    EXPECT_EQ(bi.biWidth, 320);
}

// The program may tear its view down from inside a callback (a fatal message, then the end).
TEST_F(CaptureWindowTest, DestroyingTheWindowInsideACallbackIsSafe)
{
    for (bool inErrorCallback : {false, true}) {
        SCOPED_TRACE(inErrorCallback ? "error callback" : "frame callback");
        if (!parent) {
            parent = std::make_unique<QWidget>();
            cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
            ASSERT_TRUE(cap.IsWindow());
        }
        int calls = 0;
        auto destroy = [&] {
            ++calls;
            parent.reset();
        };
        if (inErrorCallback) {
            cap.SetCallbackError([&](CapHandle, int32_t, const std::wstring&) -> LRESULT {
                destroy();
                return 1;
            });
            DemoCameraOptions o;
            o.failAfterFrames = 3;
            ASSERT_TRUE(SetDemoCameraOptions(o));
        } else {
            cap.SetCallbackFrame([&](CapHandle, VIDEOHDR*) -> LRESULT {
                destroy();
                return 1;
            });
        }
        ASSERT_EQ(cap.DriverConnect(0), 1);
        StartPreview(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 15000));
        RunEventLoop(300);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(cap.IsWindow());
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
    }
}

// A connection failure reported from inside DriverConnect may destroy the window too.
TEST_F(CaptureWindowTest, DestroyingTheWindowInsideAConnectionErrorIsSafe)
{
    DemoCameraOptions o;
    o.failAtConnect = true;
    ASSERT_TRUE(SetDemoCameraOptions(o));
    int calls = 0;
    cap.SetCallbackError([&](CapHandle, int32_t number, const std::wstring&) -> LRESULT {
        EXPECT_EQ(number, IDS_CAP_DRIVER_ERROR);
        ++calls;
        parent.reset();
        return 1;
    });
    EXPECT_EQ(cap.DriverConnect(0), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(cap.IsWindow());
}

namespace {

// The header of a 24-bit uncompressed format of width x height.
BITMAPINFOHEADER Rgb24Format(int width, int height)
{
    BITMAPINFOHEADER format{};
    format.biSize = 40;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = BI_RGB;
    return format;
}

}  // namespace

// Every connection's pipeline goes with it, after it has streamed and posted its messages
// (each message holds its source, so one left unreleased keeps the pipeline alive), also
// across a format change, which connects anew.
TEST_F(CaptureWindowTest, EachConnectionReleasesItsPipeline)
{
    ASSERT_TRUE(EnsureGStreamer());
    ASSERT_TRUE(ElementTracerRuns());
    const auto capturePipelines = [] {
        const std::vector<std::string> alive = LiveElements();
        return std::count(alive.begin(), alive.end(), "(GstPipeline) suvane-capture");
    };
    CollectFrames();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 3; }, 10000));
    EXPECT_EQ(capturePipelines(), 1);

    const BITMAPINFOHEADER other = Rgb24Format(160, 120);
    ASSERT_EQ(cap.SetVideoFormat(&other, sizeof other), 1);
    frames.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.empty(); }, 10000));
    EXPECT_EQ(capturePipelines(), 1) << "the pipeline before the change is gone";

    EXPECT_EQ(cap.DriverDisconnect(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return capturePipelines() == 0; }, 5000)) << "disconnect releases it";
}

TEST_F(CaptureWindowTest, SetVideoFormatChangesTheDemoSizeAndRefusesWhatItCannotDeliver)
{
    CollectErrors();
    CollectFrames();
    ASSERT_EQ(cap.DriverConnect(0), 1);
    StartPreview();
    const auto sizes = cap.Window()->OfferedSizes();
    for (std::pair<int, int> s : {std::pair{160, 120}, {174, 130}, {640, 480}, {1280, 720}, {1920, 1080}})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), s), sizes.end()) << s.first << "x" << s.second;

    BITMAPINFOHEADER want = Rgb24Format(640, 480);
    ASSERT_EQ(cap.SetVideoFormat(&want, sizeof want), 1);
    CAPSTATUS st{};
    cap.GetStatus(&st, sizeof st);
    EXPECT_EQ(st.uiImageWidth, 640u);
    EXPECT_EQ(st.uiImageHeight, 480u);
    frames.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.empty(); }, 10000)) << "preview goes on after the change";
    EXPECT_EQ(frames[0].width, 640);
    EXPECT_GE(MatchDemoFrame(frames[0]), 0);

    // Refused: other pixel formats, top-down, sizes the scene cannot draw. Nothing changes.
    struct Bad {
        const char* what;
        int w, h, bits;
        uint32_t compression;
    };
    for (const Bad b : {Bad{"16-bit", 320, 240, 16, BI_RGB}, Bad{"compressed", 320, 240, 24, 1},
                        Bad{"top-down", 320, -240, 24, BI_RGB}, Bad{"too small", 8, 8, 24, BI_RGB},
                        Bad{"zero", 0, 240, 24, BI_RGB}}) {
        SCOPED_TRACE(b.what);
        alignas(4) BITMAPINFOHEADER bad = want;
        bad.biWidth = b.w;
        bad.biHeight = b.h;
        bad.biBitCount = static_cast<uint16_t>(b.bits);
        bad.biCompression = b.compression;
        EXPECT_EQ(cap.SetVideoFormat(&bad, sizeof bad), 0);
        alignas(4) BITMAPINFOHEADER now{};
        cap.GetVideoFormat(&now, sizeof now);
        EXPECT_EQ(now.biWidth, 640);
        EXPECT_EQ(now.biHeight, 480);
    }
    EXPECT_EQ(cap.SetVideoFormat(&want, 20), 0) << "a short header";
    EXPECT_TRUE(errors.empty());
}
