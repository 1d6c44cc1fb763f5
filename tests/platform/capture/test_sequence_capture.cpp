// Streaming capture of the capture window into AVI files, with the demo camera through real
// GStreamer pipelines; every file is read back by ffprobe. Time limit, yield, STOP, the abort
// key, preview during a recording, files that cannot be created, a disk that fills up, and the
// repair of a cut file.
#include "capture_devices.h"
#include "capture_window.h"
#include "sequence_recorder.h"
#include "process_events_until.h"

#include "avi_probe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kPeriod = 66666e-6;   // seconds per frame of the recordings here

// Processes events until done() or timeoutMs passed; true when done.
template <typename F>
bool WaitFor(F done, int timeoutMs = 30000)
{
    return ProcessEventsUntil(done, timeoutMs);
}

class SequenceCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetDemoCameraMode(DemoCameraMode::Only);
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        parent->show();
        cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
        ASSERT_TRUE(cap.IsWindow());
        cap.SetCallbackError([this](CapHandle, int32_t number, const std::wstring& text) -> LRESULT {
            errors.push_back({number, text});
            return 1;
        });
        ASSERT_NE(cap.DriverConnect(0), 0);
        cap.SetCallbackFrame([this](CapHandle, VIDEOHDR*) -> LRESULT {
            ++previewFrames;
            return 1;
        });
        cap.SetPreviewRate(66);
        cap.SetPreview(true);
    }
    void TearDown() override
    {
        parent.reset();
        SetDemoCameraOptions(DemoCameraOptions{});
    }

    // The set-up of a recording: 15 frames a second, the given limit (0: none), yield on.
    CAPTUREPARMS Parms(uint32_t limitSeconds, bool yield = true)
    {
        CAPTUREPARMS p{};
        EXPECT_NE(cap.GetSequenceSetup(&p, sizeof p), 0);
        p.dwRequestMicroSecPerFrame = 66666;
        p.fYield = yield ? 1 : 0;
        p.vKeyAbort = 27;
        p.fAbortLeftMouse = 0;
        p.fAbortRightMouse = 0;
        p.fLimitEnabled = limitSeconds > 0 ? 1 : 0;
        p.wTimeLimit = limitSeconds;
        return p;
    }

    LRESULT Record(const std::string& path, const CAPTUREPARMS& p)
    {
        EXPECT_NE(cap.SetSequenceSetup(&p, sizeof p), 0);
        EXPECT_NE(cap.FileSetCaptureFile(fs::path(path).wstring()), 0);
        return cap.Sequence();
    }

    bool Capturing() { return cap.Window() && cap.Window()->IsCapturing(); }

public:
    std::unique_ptr<QWidget> parent;
    CapHandle cap;
    TempDir dir{"sequence"};
    std::vector<std::pair<int32_t, std::wstring>> errors;
    int previewFrames = 0;
};

}  // namespace

TEST_F(SequenceCaptureTest, TimeLimitGivesClipsOfThatLengthAtFifteenFrames)
{
    for (uint32_t seconds : {1u, 3u}) {
        const std::string path = dir / ("limit" + std::to_string(seconds) + ".avi");
        ASSERT_NE(Record(path, Parms(seconds)), 0);
        // With yield the call returns while the clip is being written.
        EXPECT_TRUE(Capturing());
        CAPSTATUS status{};
        cap.GetStatus(&status, sizeof status);
        EXPECT_EQ(status.fCapturingNow, 1);
        ASSERT_TRUE(WaitFor([&] { return !Capturing(); })) << seconds;

        const AviProbe probe = ProbeAvi(path);
        ASSERT_TRUE(probe.readable) << probe.output;
        EXPECT_EQ(probe.codec, "mjpeg");
        EXPECT_EQ(probe.width, 320);
        EXPECT_EQ(probe.height, 240);
        EXPECT_NEAR(probe.frameRate, 15.0, 0.01);
        EXPECT_NEAR(probe.duration, seconds, kPeriod) << probe.output;
        EXPECT_EQ(probe.frames, long(15 * seconds)) << probe.output;
        EXPECT_EQ(cap.Window()->CapturedFrames(), 15 * seconds);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SequenceCaptureTest, PreviewGoesOnWhileRecording)
{
    ASSERT_NE(Record(dir / "preview.avi", Parms(0)), 0);
    const int before = previewFrames;
    ASSERT_TRUE(WaitFor([&] { return previewFrames >= before + 8; }));
    EXPECT_TRUE(Capturing());
    EXPECT_NE(cap.Stop(), 0);
    EXPECT_FALSE(Capturing());
    // And after it.
    const int after = previewFrames;
    ASSERT_TRUE(WaitFor([&] { return previewFrames >= after + 3; }));
}

TEST_F(SequenceCaptureTest, ClipEndedEarlyIsFinishedAndReadable)
{
    struct Case {
        const char* name;
        std::function<void(SequenceCaptureTest&)> end;
    };
    const Case cases[] = {
        {"stop", [](SequenceCaptureTest& t) { t.cap.Stop(); }},
        // The abort key pressed in another window of the program.
        {"esc", [](SequenceCaptureTest& t) { QTest::keyClick(t.parent.get(), Qt::Key_Escape); }},
        {"disconnect", [](SequenceCaptureTest& t) { t.cap.DriverDisconnect(); }},
    };
    for (const Case& c : cases) {
        if (!cap.Window()->IsConnected()) {
            ASSERT_NE(cap.DriverConnect(0), 0);
        }
        const std::string path = dir / (std::string(c.name) + ".avi");
        ASSERT_NE(Record(path, Parms(30)), 0) << c.name;
        ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 8; })) << c.name;
        c.end(*this);
        ASSERT_TRUE(WaitFor([&] { return !Capturing(); }, 10000)) << c.name;

        const AviProbe probe = ProbeAvi(path);
        ASSERT_TRUE(probe.readable) << c.name << probe.output;
        EXPECT_EQ(probe.width, 320);
        EXPECT_GE(probe.frames, 8) << c.name;
        EXPECT_LT(probe.duration, 25.0) << c.name;
        EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << c.name << probe.output;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SequenceCaptureTest, OtherKeysAndMouseButtonsDoNotEndIt)
{
    CAPTUREPARMS p = Parms(30);
    ASSERT_NE(Record(dir / "keys.avi", p), 0);
    QTest::keyClick(parent.get(), Qt::Key_A);
    QTest::mouseClick(parent.get(), Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_TRUE(Capturing());
    cap.Stop();

    // With the mouse aborts set, a left click ends it.
    p.fAbortLeftMouse = 1;
    ASSERT_NE(Record(dir / "mouse.avi", p), 0);
    QTest::mouseClick(parent.get(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !Capturing(); }, 10000));
    EXPECT_TRUE(ProbeAvi(dir / "mouse.avi").readable);
}

TEST_F(SequenceCaptureTest, WithoutYieldTheCallReturnsWhenTheClipIsDone)
{
    const std::string path = dir / "noyield.avi";
    ASSERT_NE(Record(path, Parms(1, /*yield=*/false)), 0);
    EXPECT_FALSE(Capturing());
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_EQ(probe.frames, 15);
}

TEST_F(SequenceCaptureTest, UncompressedClip)
{
    cap.Window()->SetCaptureCodec(CaptureCodec::Uncompressed);
    const std::string path = dir / "raw.avi";
    ASSERT_NE(Record(path, Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_EQ(probe.codec, "rawvideo");
    EXPECT_EQ(probe.frames, 15);
}

TEST_F(SequenceCaptureTest, SecondSequenceWhileRecordingIsRefused)
{
    ASSERT_NE(Record(dir / "first.avi", Parms(30)), 0);
    EXPECT_EQ(Record(dir / "second.avi", Parms(30)), 0);
    EXPECT_TRUE(Capturing());
    cap.Stop();
    EXPECT_FALSE(fs::exists(dir / "second.avi"));
    EXPECT_TRUE(ProbeAvi(dir / "first.avi").readable);
}

TEST_F(SequenceCaptureTest, FileThatCannotBeCreatedReachesTheErrorCallback)
{
    const std::string path = dir / "no-such-folder/clip.avi";
    EXPECT_EQ(Record(path, Parms(1)), 0);
    EXPECT_FALSE(Capturing());
    EXPECT_TRUE(errors.empty()) << "reported after the call, from the event loop";
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_CREATE);
    EXPECT_FALSE(errors[0].second.empty());
    EXPECT_FALSE(fs::exists(path));
    // The driver goes on: preview and the next recording work.
    const int before = previewFrames;
    EXPECT_TRUE(WaitFor([&] { return previewFrames > before; }));
    ASSERT_NE(Record(dir / "after.avi", Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    EXPECT_EQ(ProbeAvi(dir / "after.avi").frames, 15);
}

TEST_F(SequenceCaptureTest, NotConnectedRecordsNothing)
{
    cap.DriverDisconnect();
    EXPECT_EQ(Record(dir / "none.avi", Parms(1)), 0);
    EXPECT_FALSE(fs::exists(dir / "none.avi"));
}

TEST_F(SequenceCaptureTest, FullDiskEndsTheClipWithAnErrorAndLeavesItReadable)
{
    const std::string path = dir / "full.avi";
    {
        FileSizeLimit limit(120 * 1024);
        ASSERT_TRUE(limit.Ok());
        ASSERT_NE(Record(path, Parms(10)), 0);
        ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    }
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_WRITE);
    EXPECT_LE(fs::file_size(path), 120u * 1024u);
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_EQ(probe.width, 320);
    EXPECT_GT(probe.frames, 0);
    EXPECT_LT(probe.frames, 150);
    EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << probe.output;
}

TEST_F(SequenceCaptureTest, FullTmpfsEndsTheClipWithAnErrorAndLeavesItReadable)
{
    SmallTmpfs disk(dir.Path() / "disk", "200k");
    if (!disk.Ok())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string path = (disk.Dir() / "full.avi").string();
    ASSERT_NE(Record(path, Parms(10)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_WRITE);
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_GT(probe.frames, 0);
    EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << probe.output;
}

// A finished clip cut at various places (as a full disk leaves it) is made readable again.
TEST_F(SequenceCaptureTest, RepairOfACutFileKeepsEveryWholeFrame)
{
    const std::string whole = dir / "whole.avi";
    ASSERT_NE(Record(whole, Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    std::ifstream in(whole, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20000u);

    for (double share : {0.2, 0.5, 0.77, 0.999}) {
        const std::string cut = dir / "cut.avi";
        {
            std::ofstream out(cut, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * share));
        }
        ASSERT_TRUE(RepairTruncatedAvi(cut)) << share;
        const AviProbe probe = ProbeAvi(cut);
        ASSERT_TRUE(probe.readable) << share << probe.output;
        EXPECT_GT(probe.frames, 0) << share;
        EXPECT_LE(probe.frames, 15) << share;
        EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << share << probe.output;
        EXPECT_LE(fs::file_size(cut), size_t(bytes.size() * share));
    }
    // Not an AVI file: refused, left alone.
    const std::string text = dir / "text.avi";
    std::ofstream(text) << "not a video";
    EXPECT_FALSE(RepairTruncatedAvi(text));
    EXPECT_EQ(fs::file_size(text), 11u);
}
