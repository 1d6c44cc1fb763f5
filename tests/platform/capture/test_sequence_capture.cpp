// Streaming capture of the capture window into AVI files, with the demo camera through real
// GStreamer pipelines; every file is read back by ffprobe. Time limit, yield, STOP, the abort
// key, preview during a recording, files that cannot be created, a disk that fills up, and the
// repair of a cut file.
#include "capture_devices.h"
#include "capture_window.h"
#include "avi_repair.h"
#include "clip_file.h"
#include "clip_repair.h"
#include "demo_scene.h"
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
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Matches dwRequestMicroSecPerFrame in Parms(). Fifteen frames last 0.99999 s and not exactly 1 s,
// so durations are compared with a tolerance counted in these periods.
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
        ASSERT_TRUE(SetDemoCameraOptions(camera));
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
        // Starts from the window's current setup and changes just the fields the tests depend on;
        // the others keep the values the window reports.
        CAPTUREPARMS p{};
        EXPECT_NE(cap.GetSequenceSetup(&p, sizeof p), 0);
        p.dwRequestMicroSecPerFrame = 66666;
        p.fYield = yield ? 1 : 0;
        // 27 is the virtual key code of Escape, the key that the "esc" case below sends.
        p.vKeyAbort = 27;
        p.fAbortLeftMouse = 0;
        p.fAbortRightMouse = 0;
        p.fLimitEnabled = limitSeconds > 0 ? 1 : 0;
        p.wTimeLimit = limitSeconds;
        return p;
    }

    // Setup and file name must be in place before Sequence() starts the clip. The result is that
    // of Sequence(): 0 means no recording took place. With yield on, a nonzero result means the
    // clip has started, not that it is finished.
    LRESULT Record(const std::string& path, const CAPTUREPARMS& p)
    {
        EXPECT_NE(cap.SetSequenceSetup(&p, sizeof p), 0);
        EXPECT_NE(cap.FileSetCaptureFile(fs::path(path).wstring()), 0);
        return cap.Sequence();
    }

    bool Capturing() { return cap.Window() && cap.Window()->IsCapturing(); }

public:
    DemoCameraOptions camera;   // the demo camera's, 320 x 240 unless a fixture says otherwise
    // Public because the end actions in ClipEndedEarlyIsFinishedAndReadable reach cap and parent
    // through a SequenceCaptureTest reference. Test bodies belong to derived classes, which may
    // not use protected members through a reference to the base.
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
        // For the 3 s limit, 45 frames of 66666 us last 2.99997 s, so the duration may be off by
        // up to one frame while the frame count must be exact.
        EXPECT_NEAR(probe.duration, seconds, kPeriod) << probe.output;
        EXPECT_EQ(probe.frames, long(15 * seconds)) << probe.output;
        EXPECT_EQ(cap.Window()->CapturedFrames(), 15 * seconds);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SequenceCaptureTest, PreviewGoesOnWhileRecording)
{
    // A limit of 0 switches the time limit off, so nothing but Stop() below ends this clip,
    // however long the preview frames take to arrive.
    ASSERT_NE(Record(dir / "preview.avi", Parms(0)), 0);
    const int before = previewFrames;
    ASSERT_TRUE(WaitFor([&] { return previewFrames >= before + 8; }));
    EXPECT_TRUE(Capturing());
    EXPECT_NE(cap.Stop(), 0);
    // Checked without running the event loop in between: Stop() must have ended the recording by
    // the time it returns.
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
        // The "disconnect" case leaves the window without a camera. This lets a case that follows
        // it start connected, so the table can be reordered or extended.
        if (!cap.Window()->IsConnected()) {
            ASSERT_NE(cap.DriverConnect(0), 0);
        }
        const std::string path = dir / (std::string(c.name) + ".avi");
        ASSERT_NE(Record(path, Parms(30)), 0) << c.name;
        // Ending the clip before any frame was written would test something else. The 8 frames
        // seen here are also the lower bound for the finished file.
        ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 8; })) << c.name;
        c.end(*this);
        ASSERT_TRUE(WaitFor([&] { return !Capturing(); }, 10000)) << c.name;

        const AviProbe probe = ProbeAvi(path);
        ASSERT_TRUE(probe.readable) << c.name << probe.output;
        EXPECT_EQ(probe.width, 320);
        EXPECT_GE(probe.frames, 8) << c.name;
        // Well under the 30 s limit, which shows that the action ended the clip and not the timer.
        EXPECT_LT(probe.duration, 25.0) << c.name;
        EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << c.name << probe.output;
    }
    EXPECT_TRUE(errors.empty());
}

// A manual recording to a fixed name whose folder turns read-only while it records: the clip
// before under that name is not taken for it, and the new one replaces it once the folder is
// writable again.
TEST_F(SequenceCaptureTest, ReadOnlyFolderAtTheEndKeepsTheClipUntilItCanBeNamed)
{
    const fs::path folder = dir.Path() / "manual";
    fs::create_directory(folder);
    const std::string path = (folder / "capture.avi").string();
    std::ofstream(path) << "the last recording";
    std::mutex mutex;
    std::vector<RecordingOutcome> outcomes;
    cap.Window()->SetRecordingEndedHook([&](const RecordingOutcome& o) {
        std::lock_guard lock(mutex);
        outcomes.push_back(o);
    });
    auto ended = [&] {
        std::lock_guard lock(mutex);
        return outcomes.size();
    };
    ASSERT_NE(Record(path, Parms(1)), 0);
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.Ok()) {
        cap.Stop();
        cap.Window()->SetRecordingEndedHook({});
        GTEST_SKIP() << "a read-only bind mount is not allowed here";
    }
    ASSERT_TRUE(WaitFor([&] { return ended() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(outcomes[0].kept) << "the file under the name is the last recording";
        EXPECT_TRUE(outcomes[0].namePending);
    }
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); })) << "the folder's refusal is told";
    EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_WRITE);
    std::ifstream last(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(last)), {}), "the last recording");
    EXPECT_TRUE(fs::exists(UnfinishedClipPath(path)));

    readOnly.Release();
    ASSERT_TRUE(WaitFor([&] { return ended() == 2; }));
    cap.Window()->SetRecordingEndedHook({});
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(outcomes[1].kept);
        EXPECT_EQ(outcomes[1].path, path);
    }
    EXPECT_EQ(ProbeAvi(path).frames, 15);
    EXPECT_FALSE(fs::exists(UnfinishedClipPath(path)));
}

TEST_F(SequenceCaptureTest, OtherKeysAndMouseButtonsDoNotEndIt)
{
    CAPTUREPARMS p = Parms(30);
    ASSERT_NE(Record(dir / "keys.avi", p), 0);
    QTest::keyClick(parent.get(), Qt::Key_A);
    QTest::mouseClick(parent.get(), Qt::LeftButton);
    // Gives the event loop time to act on the key and the click; checking at once could pass
    // before either had any effect.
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
    // No WaitFor here: with yield off, the call itself has to last until the file is complete.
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
    // Record() also expects the new setup and file name to be accepted during a recording. Just
    // the start is refused, and the running clip must keep its own file and stay readable.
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

// A 10 s clip is given far less room than it needs. The recorder has to notice the failed write,
// report it, and still leave a file whose headers agree with the frames that fitted.
TEST_F(SequenceCaptureTest, FullDiskEndsTheClipWithAnErrorAndLeavesItReadable)
{
    const std::string path = dir / "full.avi";
    {
        // Limited to this block, so that the room is restricted during the recording but no longer
        // when the file is probed.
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
    // 10 s at 15 frames a second would be 150 frames, so fewer means that the full disk cut the
    // clip short.
    EXPECT_LT(probe.frames, 150);
    EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << probe.output;
}

TEST_F(SequenceCaptureTest, FullTmpfsEndsTheClipWithAnErrorAndLeavesItReadable)
{
    // Stays in scope to the end of the test, because the clip is read back from this small volume.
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
    // The smallest share below keeps a fifth of the file, over 4000 bytes, and that piece still
    // has to contain at least one whole frame.
    ASSERT_GT(bytes.size(), 20000u);

    for (double share : {0.2, 0.5, 0.77, 0.999}) {
        const std::string cut = dir / "cut.avi";
        {
            std::ofstream out(cut, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * share));
        }
        ASSERT_TRUE(RepairAvi(cut, AviIndex::Drop).ok) << share;
        const AviProbe probe = ProbeAvi(cut);
        ASSERT_TRUE(probe.readable) << share << probe.output;
        EXPECT_GT(probe.frames, 0) << share;
        EXPECT_LE(probe.frames, 15) << share;
        EXPECT_NEAR(probe.duration, probe.frames * kPeriod, kPeriod) << share << probe.output;
        // The repair may shorten the file but not lengthen it, since a file cut by a full disk has
        // no room to grow.
        EXPECT_LE(fs::file_size(cut), size_t(bytes.size() * share));
    }
    // Not an AVI file: refused, left alone.
    const std::string text = dir / "text.avi";
    // The temporary stream is closed at the end of this statement, so all 11 bytes are in the file
    // before RepairAvi opens it.
    std::ofstream(text) << "not a video";
    EXPECT_FALSE(RepairAvi(text, AviIndex::Drop).ok);
    EXPECT_EQ(fs::file_size(text), 11u);
}

namespace {

// The demo frame (0..last) that a decoded picture (top-down BGR, w x h) is closest to.
uint64_t NearestDemoFrame(const std::vector<uint8_t>& bgr, int w, int h, uint64_t last)
{
    // Renders each candidate frame and sums the absolute differences over all colour values.
    // Compression changes pixel values, so the smallest sum decides and not equality. On a tie the
    // earlier frame wins. The cost grows with last, as that many pictures plus one are drawn.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint64_t best = 0;
    uint64_t bestDiff = UINT64_MAX;
    for (uint64_t n = 0; n <= last; ++n) {
        RenderDemoFrameRgb(n, w, h, rgb.data(), size_t(w) * 3);
        uint64_t diff = 0;
        // The two pictures store their channels in opposite order, so rgb[i + c] is compared with
        // bgr[i + 2 - c]: for c = 0, red at offset 0 against red at offset 2.
        for (size_t i = 0; i < rgb.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                diff += uint64_t(std::abs(int(rgb[i + c]) - int(bgr[i + 2 - c])));
        if (diff < bestDiff) {
            bestDiff = diff;
            best = n;
        }
    }
    return best;
}

// Frame `index` of a clip as top-down BGR bytes (empty when ffmpeg cannot give it).
std::vector<uint8_t> DecodeFrame(const std::string& path, int index, int w, int h)
{
    // The comma inside eq() is escaped because ffmpeg would otherwise take it as the separator
    // between two filters. -nostdin keeps ffmpeg from reading the input of the test run.
    const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                       " -vf " + ShellQuote("select=eq(n\\," + std::to_string(index) + ")") +
                                       " -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    // A missing frame or a failed command gives too few bytes, for example 0 instead of 320 x 240
    // x 3 = 230400, and is returned as an empty picture.
    if (raw.size() != size_t(w) * h * 3)
        return {};
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

}  // namespace

TEST_F(SequenceCaptureTest, WhileWritingTheClipCarriesItsUnfinishedNameOnly)
{
    const std::string path = dir / "clip.avi";
    ASSERT_NE(Record(path, Parms(1)), 0);
    // Tested right after the start, while the clip is still being written. The final name must
    // appear once the clip is complete, so that whoever finds it never picks up a half-written
    // file.
    EXPECT_TRUE(fs::exists(path + ".part"));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".part"));
    EXPECT_EQ(cap.Window()->CapturedFile(), fs::path(path).wstring());
}

TEST_F(SequenceCaptureTest, FullDiskFromTheStartLeavesNoEmptyOrUnreadableFileUnderTheFinalName)
{
    // 0 bytes, less than the headers, the headers and a frame or two.
    for (rlim_t room : {rlim_t{0}, rlim_t{600}, rlim_t{2048}, rlim_t{12000}}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room");
        // Errors left from the previous size would satisfy the wait below before this round had
        // reported anything.
        errors.clear();
        const std::string path = dir / ("full" + std::to_string(room) + ".avi");
        {
            FileSizeLimit limit(room);
            ASSERT_TRUE(limit.Ok());
            // The result is not checked, because with so little room either the start or a later
            // write may fail. What counts is that an error arrives and that no .part file stays
            // behind.
            Record(path, Parms(3));
            ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
        }
        ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
        EXPECT_FALSE(fs::exists(path + ".part"));
        // Both outcomes are allowed: no file at all, or a file that can be read and holds at least
        // one frame.
        if (fs::exists(path)) {
            const AviProbe probe = ProbeAvi(path);
            ASSERT_TRUE(probe.readable) << probe.output;
            EXPECT_GT(probe.frames, 0);
        }
    }
}

TEST_F(SequenceCaptureTest, PreCaptureClipOpensWithTheSecondBeforeTheTrigger)
{
    // The demo camera streams frame n at n / 15 s from its connection; the preview frames say
    // which one is on screen when the recording is asked for.
    std::vector<uint8_t> onScreen;
    cap.SetCallbackFrame([&](CapHandle, VIDEOHDR* hdr) -> LRESULT {
        onScreen.assign(hdr->lpData, hdr->lpData + hdr->dwBytesUsed);
        return 1;
    });
    cap.Window()->SetPreCapture(1);
    QTest::qWait(2500);   // the ring fills with a second
    ASSERT_FALSE(onScreen.empty());
    std::vector<uint8_t> atTrigger(onScreen.size());
    // A row is 320 x 3 = 960 bytes, already a multiple of 4, so there is no padding to skip. Row 0
    // of the top-down picture comes from row 239 of the preview buffer.
    for (int y = 0; y < 240; ++y)   // bottom-up to top-down
        std::copy_n(onScreen.data() + (239 - y) * 960, 960, atTrigger.data() + y * 960);

    const std::string path = dir / "pre.avi";
    // Applies to the next recording alone: the plain clip at the end of this test gets no earlier
    // second, although SetPreCapture(1) is still in force.
    cap.Window()->SetNextSequenceExtras(true, 0);
    ASSERT_NE(Record(path, Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    // One frame more or less, in the clip's own period (30 frames of 66666 us fall short of
    // 2 s, so a frame short is just over one period from 2.0).
    EXPECT_NEAR(probe.duration, 30 * kPeriod, 1.5 * kPeriod) << probe.output;
    // 15 frames from before the trigger and 15 for the 1 s limit.
    EXPECT_NEAR(double(probe.frames), 30.0, 1.0) << probe.output;

    // Searches the first 30 s of the demo stream, frames 0 to 450. The trigger comes about 2.5 s
    // after the connection, near frame 38, so there is ample room for a slow machine.
    const uint64_t last = 15 * 30;
    const uint64_t trigger = NearestDemoFrame(atTrigger, 320, 240, last);
    const std::vector<uint8_t> first = DecodeFrame(path, 0, 320, 240);
    ASSERT_FALSE(first.empty());
    const uint64_t opening = NearestDemoFrame(first, 320, 240, last);
    EXPECT_LT(opening, trigger) << "the clip opens before the trigger";
    // One second back is 15 frames. The margin of 3 allows for the preview picture being a little
    // older than the newest camera frame, and for a neighbouring frame being the closest match
    // after compression.
    EXPECT_NEAR(double(trigger - opening), 15.0, 3.0);

    // Without the ask a clip starts at the trigger, as before.
    const std::string plain = dir / "plain.avi";
    ASSERT_NE(Record(plain, Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    EXPECT_EQ(ProbeAvi(plain).frames, 15);
}

TEST_F(SequenceCaptureTest, ExtendedClipIsCutAtItsLongest)
{
    const std::string path = dir / "long.avi";
    cap.Window()->SetNextSequenceExtras(false, 2);
    ASSERT_NE(Record(path, Parms(1)), 0);
    // Asked again and again to go on for another second: it stops at 2 s.
    ASSERT_TRUE(WaitFor([&] {
        cap.Window()->ExtendSequence(1000);
        QTest::qWait(50);
        return !Capturing();
    }));
    AviProbe probe = ProbeAvi(path);
    EXPECT_EQ(probe.frames, 30) << probe.output;
    EXPECT_NEAR(probe.duration, 2.0, kPeriod) << probe.output;

    // A clip that was not given room to grow keeps its limit.
    const std::string fixed = dir / "fixed.avi";
    ASSERT_NE(Record(fixed, Parms(1)), 0);
    ASSERT_TRUE(WaitFor([&] {
        cap.Window()->ExtendSequence(1000);
        QTest::qWait(50);
        return !Capturing();
    }));
    // The same stream of requests has no effect here, as the extras set for the first clip did not
    // carry over to this one.
    EXPECT_EQ(ProbeAvi(fixed).frames, 15);
}

TEST_F(SequenceCaptureTest, H264ClipIsMatroskaThatPlaysWholeAndCut)
{
    cap.Window()->SetCaptureCodec(CaptureCodec::H264);
    const std::string asked = dir / "h264.avi";
    // Record() is given the .avi name, but the clip must appear under .mkv and CapturedFile() must
    // report that name, so callers should ask for it instead of reusing the path they passed in.
    const std::string path = dir / "h264.mkv";   // the extension follows the container
    ASSERT_NE(Record(asked, Parms(2)), 0);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(fs::exists(asked));
    EXPECT_EQ(cap.Window()->CapturedFile(), fs::path(path).wstring());
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.frames, 30) << probe.output;
    EXPECT_NEAR(ContainerDuration(path), 2.0, kPeriod);
    EXPECT_EQ(DecodeErrors(path), "");

    // Cut short, it still plays up to the cut; the start-up repair gives it its length.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = dir / "cut.mkv";
    // Keeps the first 80% of the bytes. The temporary stream closes at the end of the statement,
    // so the cut file is complete on disk before it is probed.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() * 8 / 10));
    const AviProbe cutProbe = ProbeAvi(cut);
    // Unlike the cut AVI file above, this one is probed before any repair and must already be
    // readable.
    ASSERT_TRUE(cutProbe.readable) << cutProbe.output;
    EXPECT_GT(cutProbe.frames, 0);
    EXPECT_LT(cutProbe.frames, 30);
    std::string error;
    const std::string mended = dir / "mended.mkv";
    // Writes a new file and returns the number of frames it holds, which must equal what the probe
    // found in the cut clip: the repair may not lose a frame that could still be read.
    const int64_t frames = RemuxMatroska(cut, mended, &error);
    EXPECT_EQ(frames, cutProbe.frames) << error;
    EXPECT_EQ(DecodeErrors(mended), "");
    EXPECT_NEAR(ContainerDuration(mended), frames * kPeriod, 2 * kPeriod);
}

// The pictures of the seconds before the trigger go to the encoder at once, faster than it takes
// them, so its queue is full when the disk fills: the recording still ends, with the error, and
// leaves no unfinished file and nothing unreadable under its name.
class LargeSequenceCaptureTest : public SequenceCaptureTest {
public:
    LargeSequenceCaptureTest()
    {
        camera.width = 1280;   // pictures that fill the encoder's queue at once
        camera.height = 720;
    }
};

TEST_F(LargeSequenceCaptureTest, FullDiskDuringThePreCapturePicturesEndsTheClip)
{
    cap.Window()->SetPreCapture(2);
    QTest::qWait(2500);   // the ring fills with two seconds
    for (rlim_t room : {rlim_t{150 * 1024}, rlim_t{600 * 1024}}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room");
        errors.clear();
        const std::string path = dir / ("pre" + std::to_string(room) + ".avi");
        {
            FileSizeLimit limit(room);
            ASSERT_TRUE(limit.Ok());
            cap.Window()->SetNextSequenceExtras(true, 0);
            ASSERT_NE(Record(path, Parms(1)), 0);
            ASSERT_TRUE(WaitFor([&] { return !Capturing(); })) << "the recording never ended";
        }
        ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
        EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_WRITE);
        EXPECT_FALSE(fs::exists(UnfinishedClipPath(path)));
        if (fs::exists(path)) {
            const AviProbe probe = ProbeAvi(path);
            ASSERT_TRUE(probe.readable) << probe.output;
            EXPECT_GT(probe.frames, 0);
        }
    }
}
