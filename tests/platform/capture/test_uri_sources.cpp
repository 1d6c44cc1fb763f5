// Network cameras and video files as capture sources: what a URI names and what may be shown
// of it, and camera sessions on a video file, an RTSP server and an HTTP Motion JPEG server of
// the demo scene, all on real GStreamer elements and loopback servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_session.h"
#include "capture_devices.h"
#include "capture_source.h"
#include "demo_scene.h"
#include "gst_init.h"
#include "wait_for.h"
#include "source_uri.h"
#include "stream_servers.h"

namespace {

// Streams on a busy machine: waited for generously.
template <class F>
bool WaitLong(F done)
{
    return WaitFor(done, std::chrono::seconds(20));
}

CaptureDevice UriDevice(const std::string& uri)
{
    CaptureDevice d;
    d.name = L"test source";
    d.uri = uri;
    return d;
}

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        char tmpl[] = "/tmp/suvane-uri-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// A session on one source, counting what arrives.
struct Watched {
    FrameHandoff handoff;
    std::atomic<int> taps{0}, ready{0}, failures{0}, ends{0};
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;   // copies of the frames picked up
    std::unique_ptr<CameraSession> session;

    CameraSession::Events Events()
    {
        CameraSession::Events e;
        e.tap = [this](GstBuffer*, const GstVideoInfo&) { ++taps; };
        e.frameReady = [this] { ++ready; };
        e.failed = [this](const std::string&) { ++failures; };
        e.ended = [this] { ++ends; };
        return e;
    }
    bool Open(const std::string& uri, std::string* error)
    {
        session = std::make_unique<CameraSession>(MakeCaptureSource(UriDevice(uri), {}), handoff, Events());
        return session->Open(true, 0, error);
    }
    // Takes the waiting frame, if any, and lets the next one be announced.
    bool TakeFrame(std::vector<uint8_t>* out)
    {
        HandoffFrame f = handoff.Acquire();
        if (!f.data)
            return false;
        out->assign(f.data, f.data + f.bytes);
        handoff.Complete();
        session->PickedUp();
        return true;
    }
};

// The demo frame number whose picture equals frame, or -1.
int DemoFrameNumber(const std::vector<uint8_t>& frame, int width, int height, int searchUpTo)
{
    for (int n = 0; n < searchUpTo; ++n)
        if (RenderDemoFrameDib(static_cast<uint64_t>(n), width, height) == frame)
            return n;
    return -1;
}

// The mean difference per byte between a bottom-up picture and the nearest of the demo frames
// 0..count-1, which a JPEG coding changes a little.
int DifferenceToNearestDemoFrame(const std::vector<uint8_t>& frame, int width, int height, int count)
{
    if (frame.size() != size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height))
        return 1 << 30;
    int best = 1 << 30;
    for (int n = 0; n < count; ++n) {
        const std::vector<uint8_t> demo = RenderDemoFrameDib(static_cast<uint64_t>(n), width, height);
        long sum = 0;
        for (size_t i = 0; i < demo.size(); ++i)
            sum += std::abs(int(demo[i]) - int(frame[i]));
        best = std::min<int>(best, static_cast<int>(sum / static_cast<long>(demo.size())));
    }
    return best;
}

// Opens the server's 80 x 60 stream in w and checks its first picture. JPEG changes the pixels
// a little: the picture is near one of the demo frames 0..count-1, not equal.
void ExpectDemoPicturesOver(const MjpegHttpServer& server, int count, Watched& w)
{
    std::string error;
    ASSERT_TRUE(w.Open(server.Uri(), &error)) << error;
    EXPECT_EQ(w.session->Width(), 80);
    EXPECT_EQ(w.session->Height(), 60);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(WaitLong([&] { return w.TakeFrame(&frame); }));
    EXPECT_LE(DifferenceToNearestDemoFrame(frame, 80, 60, count), 8);
}

}  // namespace

TEST(SourceUri, NamesSourcesAndHidesCredentials)
{
    struct Case {
        const char* text;
        bool source, file, credentials;
        const char* redacted;
    };
    const Case cases[] = {
        {"rtsp://192.168.1.20:554/stream1", true, false, false, "rtsp://192.168.1.20:554/stream1"},
        {"RTSP://user:pa55word@cam/live", true, false, true, "RTSP://cam/live"},
        {"http://admin@cam.local/video.mjpg", true, false, true, "http://cam.local/video.mjpg"},
        {"https://u:p@w@cam/x?a=b@c", true, false, true, "https://cam/x?a=b@c"},   // the last @ of the host part
        {"file:///home/user/clip.avi", true, true, false, "file:///home/user/clip.avi"},
        {"/home/user/clip.avi", true, true, false, "/home/user/clip.avi"},
        {"clip.mp4", true, true, false, "clip.mp4"},
        {"ftp://host/clip.avi", false, false, false, "ftp://host/clip.avi"},
        {"", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsSourceUri(c.text), c.source);
        EXPECT_EQ(IsFileSource(c.text), c.file);
        EXPECT_EQ(HasCredentials(c.text), c.credentials);
        EXPECT_EQ(RedactUri(c.text), c.redacted);
    }

    const std::string uri = "rtsp://viewer:s3cr3tpass@10.0.0.5/stream";
    const std::string text = "Could not open " + uri + " (viewer:s3cr3tpass@10.0.0.5), password s3cr3tpass";
    const std::string shown = RedactCredentials(text, uri);
    EXPECT_EQ(shown.find("s3cr3tpass"), std::string::npos) << shown;
    EXPECT_NE(shown.find("rtsp://10.0.0.5/stream"), std::string::npos) << shown;

    // The edit field shows a mask; a mask left as it was keeps the stored password.
    EXPECT_EQ(MaskPassword(uri), "rtsp://viewer:********@10.0.0.5/stream");
    EXPECT_EQ(UnmaskPassword("rtsp://viewer:********@10.0.0.6/stream", uri), "rtsp://viewer:s3cr3tpass@10.0.0.6/stream");
    EXPECT_EQ(UnmaskPassword("rtsp://viewer:new@10.0.0.5/stream", uri), "rtsp://viewer:new@10.0.0.5/stream");
    EXPECT_EQ(MaskPassword("rtsp://viewer@10.0.0.5/"), "rtsp://viewer@10.0.0.5/") << "no password, nothing to mask";

    EXPECT_EQ(ToGstUri("/tmp/a b.avi"), "file:///tmp/a%20b.avi");
    EXPECT_EQ(ToGstUri("rtsp://h/x"), "rtsp://h/x");
}

struct UriSessionTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(EnsureGStreamer()); }
    TempFolder folder;
};

// A video file: its own frame size, its own rate (not as fast as it decodes), an end that is
// no failure, and a new beginning when the owner rewinds it.
TEST_F(UriSessionTest, AVideoFilePlaysAtItsRateEndsAndRewinds)
{
    const std::string clip = (folder.path / "clip 1.avi").string();   // a space in the name too
    ASSERT_TRUE(WriteDemoClip(clip, 88, 56, 10, 10));
    for (const std::string& uri : {clip, ToGstUri(clip)}) {
        SCOPED_TRACE(uri);
        Watched w;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.Open(uri, &error)) << error;
        EXPECT_EQ(w.session->Width(), 88);
        EXPECT_EQ(w.session->Height(), 56);
        ASSERT_TRUE(WaitLong([&] { return w.ends.load() > 0; }));
        // Ten frames at ten a second take about a second; decoded freely they would take
        // a few milliseconds.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
        EXPECT_EQ(w.taps.load(), 10);
        EXPECT_EQ(w.failures.load(), 0);

        ASSERT_TRUE(w.session->Rewind());
        EXPECT_TRUE(WaitLong([&] { return w.taps.load() >= 15; })) << "the file plays again from its beginning";
        w.session->Close();
    }
}

TEST_F(UriSessionTest, AFileThatIsNoVideoOrMissingFailsToOpen)
{
    const std::string text = (folder.path / "notes.avi").string();
    FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a video", f);
    std::fclose(f);
    for (const std::string& uri : {text, (folder.path / "missing.avi").string()}) {
        SCOPED_TRACE(uri);
        Watched w;
        std::string error;
        EXPECT_FALSE(w.Open(uri, &error));
        EXPECT_FALSE(error.empty());
    }
}

// The RTSP server sends the demo scene as raw video: every picture arrives exactly as the demo
// camera renders that frame, so detection sees what it would see from the demo camera.
TEST_F(UriSessionTest, AnRtspStreamDeliversTheDemoFramesUnchanged)
{
    RtspDemoServer server(64, 48);
    ASSERT_TRUE(server.Start());
    Watched w;
    std::string error;
    ASSERT_TRUE(w.Open(server.Uri(), &error)) << error;
    EXPECT_EQ(w.session->Width(), 64);
    EXPECT_EQ(w.session->Height(), 48);
    std::vector<int> numbers;
    ASSERT_TRUE(WaitLong([&] {
        std::vector<uint8_t> frame;
        if (w.TakeFrame(&frame))
            numbers.push_back(DemoFrameNumber(frame, 64, 48, 600));
        return numbers.size() >= 3;
    }));
    for (size_t k = 0; k < numbers.size(); ++k) {
        EXPECT_GE(numbers[k], 0) << "picture " << k << " is no demo frame";
        if (k > 0) {
            EXPECT_GT(numbers[k], numbers[k - 1]);
        }
    }

    // The server goes away: the session says so.
    server.Stop();
    EXPECT_TRUE(WaitLong([&] { return w.failures.load() > 0; }));
}

TEST_F(UriSessionTest, AnHttpMotionJpegStreamDeliversPictures)
{
    MjpegHttpServer server(80, 60);
    ASSERT_TRUE(server.Start());
    Watched w;
    ExpectDemoPicturesOver(server, 30, w);
    if (HasFatalFailure())
        return;
    server.Stop();
    EXPECT_TRUE(WaitLong([&] { return w.failures.load() > 0; })) << "the end of a live stream is a failure";
}

// Not every HTTP stream is a camera's multipart Motion JPEG: a video file from a web server
// is decoded as any other.
TEST_F(UriSessionTest, AVideoFileOverHttpIsDecoded)
{
    const std::string clip = (folder.path / "clip.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 80, 60, 10, 10));
    std::ifstream in(clip, std::ios::binary);
    std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(body.empty());
    MjpegHttpServer server(80, 60);
    server.ServeBody(std::move(body), "video/x-msvideo");
    ASSERT_TRUE(server.Start());
    Watched w;
    ExpectDemoPicturesOver(server, 10, w);
}
