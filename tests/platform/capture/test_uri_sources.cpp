// Network cameras and video files as capture sources: what a URI names and what may be shown
// of it, and camera sessions on video files of every common coding, RTSP servers (raw, H.264,
// H.265) and an HTTP Motion JPEG server of the demo scene, all on real GStreamer elements and
// loopback servers.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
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

#include "avi_probe.h"
#include "camera_session.h"
#include "capture_devices.h"
#include "capture_source.h"
#include "decoder_threads.h"
#include "demo_scene.h"
#include "gst_init.h"
#include "wait_for.h"
#include "sequence_recorder.h"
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
        e.tap = [this](GstBuffer*, const GstVideoInfo&, GstBuffer*) { ++taps; };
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

// The mean difference per byte between a bottom-up picture and demo frame n.
double DifferenceToDemoFrame(const std::vector<uint8_t>& frame, int width, int height, uint64_t n)
{
    const std::vector<uint8_t> demo = RenderDemoFrameDib(n, width, height);
    if (frame.size() != demo.size() || demo.empty())
        return 1e9;
    long sum = 0;
    for (size_t i = 0; i < demo.size(); ++i)
        sum += std::abs(int(demo[i]) - int(frame[i]));
    return static_cast<double>(sum) / static_cast<double>(demo.size());
}

// The demo frame of 0..count-1 a lossy picture is closest to.
int NearestDemoFrame(const std::vector<uint8_t>& frame, int width, int height, int count)
{
    int best = -1;
    double bestDifference = 1e9;
    for (int n = 0; n < count; ++n)
        if (const double d = DifferenceToDemoFrame(frame, width, height, static_cast<uint64_t>(n)); d < bestDifference) {
            best = n;
            bestDifference = d;
        }
    return best;
}

// 4:2:0 chroma and a lossy coding move the scene's sharp coloured edges by some levels (a mean
// of about 3.5 per byte at 96 x 64); a picture in the wrong colours, upside down or of another
// scene is much further away, and the neighbouring frames are further than the right one.
constexpr double kLossyTolerance = 6.0;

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
    // Straight from souphttpsrc through the demuxer to the decoder, on one streaming thread:
    // no uridecodebin, decodebin or their queues.
    const std::vector<std::string> elements = w.session->ElementFactories();
    for (const char* used : {"souphttpsrc", "multipartdemux", "jpegdec"})
        EXPECT_EQ(std::count(elements.begin(), elements.end(), used), 1) << used;
    for (const char* unused : {"uridecodebin", "decodebin", "queue", "queue2", "multiqueue"})
        EXPECT_EQ(std::count(elements.begin(), elements.end(), unused), 0) << unused;
    EXPECT_EQ(w.session->VideoDecoder(), "jpegdec");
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
    if (HasFatalFailure())
        return;
    const std::vector<std::string> elements = w.session->ElementFactories();
    for (const char* used : {"souphttpsrc", "decodebin", "avidemux", "jpegdec"})
        EXPECT_EQ(std::count(elements.begin(), elements.end(), used), 1) << used;
    EXPECT_EQ(std::count(elements.begin(), elements.end(), "multipartdemux"), 0);
}

// The codings cameras and recorders use, each in its usual container, through the same session
// as any camera: every frame is decoded, and each picture handed over is the demo frame its
// time stamp says, in BGR, bottom-up, within a few levels.
TEST_F(UriSessionTest, VideoFilesOfEveryCommonCodingPlayAsTheirFrames)
{
    struct Case {
        const char* name;
        const char* file;
        const char* encodeAndMux;
    };
    const Case cases[] = {
        {"H.264 in MP4", "clip.mp4", "x264enc speed-preset=ultrafast bitrate=4000 ! mp4mux"},
        {"H.264 High 4:4:4 in MP4", "clip444.mp4",
         "videoconvert ! video/x-raw,format=Y444 ! x264enc speed-preset=ultrafast bitrate=4000 ! mp4mux"},
        {"H.265 in Matroska", "clip.mkv", "x265enc speed-preset=ultrafast bitrate=4000 ! h265parse ! matroskamux"},
        {"MPEG-4 part 2 in AVI (DIVX)", "clip.avi", "avenc_mpeg4 bitrate=4000000 ! avimux"},
        {"MPEG-4 part 2 in AVI (DX50)", "clip-dx50.avi",
         "avenc_mpeg4 bitrate=4000000 ! capssetter join=false caps=\"video/x-divx,divxversion=5\" ! avimux"},
        {"MS MPEG-4 v3 (DivX 3) in AVI", "clip-mp43.avi", "avenc_msmpeg4 bitrate=4000000 ! avimux"},
        {"VP9 in WebM", "clip.webm", "vp9enc deadline=1 target-bitrate=4000000 ! webmmux"},
    };
    constexpr int kWidth = 96, kHeight = 64, kFrames = 8, kFps = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = (folder.path / c.file).string();
        ASSERT_TRUE(WriteDemoVideo(clip, kWidth, kHeight, kFrames, kFps, c.encodeAndMux));
        Watched w;
        std::string error;
        ASSERT_TRUE(w.Open(clip, &error)) << error;
        EXPECT_EQ(w.session->Width(), kWidth);
        EXPECT_EQ(w.session->Height(), kHeight);
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pictures;
        ASSERT_TRUE(WaitLong([&] {
            HandoffFrame f = w.handoff.Acquire();
            if (f.data) {
                pictures.emplace_back(f.timeMs, std::vector<uint8_t>(f.data, f.data + f.bytes));
                w.handoff.Complete();
                w.session->PickedUp();
            }
            return w.ends.load() > 0 && !f.data;
        }));
        EXPECT_EQ(w.taps.load(), kFrames) << "every frame decoded";
        EXPECT_EQ(w.failures.load(), 0);
        ASSERT_FALSE(pictures.empty());
        for (const auto& [timeMs, picture] : pictures) {
            const uint64_t n = (timeMs * kFps + 500) / 1000;
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_LE(DifferenceToDemoFrame(picture, kWidth, kHeight, n), kLossyTolerance);
            EXPECT_EQ(NearestDemoFrame(picture, kWidth, kHeight, kFrames), static_cast<int>(n));
        }
        w.session->Close();
    }
}

// IP cameras send H.264 or H.265 over RTSP: the pictures are the demo scene's frames in their
// order, within a few levels.
TEST_F(UriSessionTest, AnRtspCameraSendingH264OrH265DeliversTheDemoFrames)
{
    for (const RtspVideo video : {RtspVideo::H264, RtspVideo::H265}) {
        SCOPED_TRACE(video == RtspVideo::H264 ? "H.264" : "H.265");
        RtspDemoServer server(96, 64, video);
        ASSERT_TRUE(server.Start());
        Watched w;
        std::string error;
        ASSERT_TRUE(w.Open(server.Uri(), &error)) << error;
        EXPECT_EQ(w.session->Width(), 96);
        EXPECT_EQ(w.session->Height(), 64);
        // The decoder GStreamer chose by rank is named: a video decoder of this coding, which
        // is libav's where the machine has no VA-API device to decode in hardware.
        const std::string decoder = w.session->VideoDecoder();
        const char* coding = video == RtspVideo::H264 ? "video/x-h264" : "video/x-h265";
        GstElementFactory* factory = gst_element_factory_find(decoder.c_str());
        ASSERT_NE(factory, nullptr) << decoder;
        GstMiniPtr<GstCaps> coded(gst_caps_new_empty_simple(coding));
        EXPECT_TRUE(gst_element_factory_can_sink_any_caps(factory, coded.get())) << decoder;
        gst_object_unref(factory);
        if (!std::filesystem::exists("/dev/dri"))
            EXPECT_EQ(decoder, video == RtspVideo::H264 ? "avdec_h264" : "avdec_h265");
        std::vector<std::vector<uint8_t>> pictures;
        ASSERT_TRUE(WaitLong([&] {
            std::vector<uint8_t> frame;
            if (w.TakeFrame(&frame))
                pictures.push_back(std::move(frame));
            return pictures.size() >= 3;
        }));
        int previous = -1;
        for (size_t k = 0; k < pictures.size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(k));
            const int n = NearestDemoFrame(pictures[k], 96, 64, 600);
            EXPECT_LE(DifferenceToDemoFrame(pictures[k], 96, 64, static_cast<uint64_t>(std::max(n, 0))), kLossyTolerance);
            EXPECT_GT(n, previous);
            previous = n;
        }
        w.session->Close();
    }
}

namespace {

// The pictures of a Motion JPEG AVI's video stream ("00db" or "00dc" chunks of its "movi" list), in order.
std::vector<std::vector<uint8_t>> AviPictures(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> pictures;
    const uint8_t movi[] = {'m', 'o', 'v', 'i'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(movi), std::end(movi));
    if (at == bytes.end())
        return pictures;
    size_t i = static_cast<size_t>(at - bytes.begin()) + 4;
    while (i + 8 <= bytes.size()) {
        const uint32_t size = bytes[i + 4] | bytes[i + 5] << 8 | bytes[i + 6] << 16 | uint32_t(bytes[i + 7]) << 24;
        if (std::memcmp(&bytes[i], "idx1", 4) == 0 || i + 8 + size > bytes.size())
            break;
        if (std::memcmp(&bytes[i], "00dc", 4) == 0 || std::memcmp(&bytes[i], "00db", 4) == 0)
            pictures.emplace_back(bytes.begin() + long(i) + 8, bytes.begin() + long(i + 8 + size));
        i += 8 + size + (size & 1);
    }
    return pictures;
}

}  // namespace

// A Motion JPEG camera's pictures go into the pre-capture ring and into a Motion JPEG clip of its
// size as the camera sent them: nothing is decoded or encoded again, the clip opens with the
// seconds before the trigger and plays (ffprobe counts its pictures). A clip of another codec
// takes them decoded; a stage that changes the pictures (a mask) makes the clip encode them.
TEST_F(UriSessionTest, AMotionJpegCamerasPicturesGoIntoItsMotionJpegClipsUnchanged)
{
    MjpegHttpServer server(80, 60);
    ASSERT_TRUE(server.Start());
    const auto& served = server.Pictures();
    ASSERT_FALSE(served.empty());
    struct Case {
        const char* name;
        bool preCapture;
        CaptureCodec codec;
        bool masked;          // a stage that changes every picture
        bool unchanged;       // the clip holds the camera's own pictures
        const char* probed;   // ffprobe's codec name
    };
    const Case cases[] = {
        {"pre-capture, Motion JPEG", true, CaptureCodec::MotionJpeg, false, true, "mjpeg"},
        {"no pre-capture, Motion JPEG", false, CaptureCodec::MotionJpeg, false, true, "mjpeg"},
        {"pre-capture, H.264", true, CaptureCodec::H264, false, false, "h264"},
        {"pre-capture, masked", true, CaptureCodec::MotionJpeg, true, false, "mjpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHandoff handoff;
        SequenceRecorder recorder;
        std::atomic<int> withJpeg{0}, withBgr{0};
        CameraSession::Events events;
        events.tap = [&](GstBuffer* bgr, const GstVideoInfo& info, GstBuffer* jpeg) {
            withJpeg += jpeg != nullptr;
            withBgr += bgr != nullptr;
            recorder.OfferFrame(bgr, info, jpeg);
        };
        events.tapWanted = [&] { return recorder.WantsFrames(); };
        events.tapWantsBgr = [&] { return recorder.WantsBgr(); };
        FrameStages stages;
        if (c.masked)
            stages.Add("mask", [](const StagePicture& picture, const FrameFacts&) {
                picture.rows.top[0] = 0;   // the top left pixel's blue
                return true;
            });
        if (c.preCapture)
            recorder.SetPreCapture(1);
        CameraSession session(MakeCaptureSource(UriDevice(server.Uri()), {}), handoff, events, stages);
        std::string error;
        ASSERT_TRUE(session.Open(true, 0, &error)) << error;
        if (c.preCapture)
            ASSERT_TRUE(WaitLong([&] { return recorder.Ring().Pictures() >= 15; }));
        else
            ASSERT_TRUE(WaitLong([&] { return withJpeg.load() + withBgr.load() > 0; }));
        EXPECT_EQ(withJpeg.load() > 0, !c.masked) << "the camera's JPEG comes with the frames it stands for";
        if (!c.masked)
            EXPECT_EQ(withBgr.load(), 0) << "nothing converted for the ring";

        SequenceSettings settings;
        settings.path = (folder.path / (std::string(c.name) + ".avi")).string();
        settings.width = 80;
        settings.height = 60;
        settings.limitEnabled = true;
        settings.limitSeconds = 1;
        settings.codec = c.codec;
        settings.usePreCapture = c.preCapture;
        ASSERT_TRUE(recorder.Start(settings, {}, {}, &error)) << error;
        EXPECT_EQ(recorder.CameraPicturesUnchanged(), c.unchanged);
        ASSERT_TRUE(WaitLong([&] { return !recorder.Running(); }));
        session.Close();
        const RecordingOutcome outcome = recorder.LastOutcome();
        ASSERT_TRUE(outcome.kept);
        const AviProbe probe = ProbeAvi(outcome.path);
        ASSERT_TRUE(probe.readable) << probe.output;
        EXPECT_EQ(probe.codec, c.probed);
        EXPECT_EQ(probe.width, 80);
        EXPECT_EQ(probe.height, 60);
        EXPECT_EQ(DecodeErrors(outcome.path), "");
        // 15 pictures after the trigger, and with pre-capture those of the second before it that
        // the ring holds (on a slow machine, under a sanitizer, not quite all of them).
        const double before = double(outcome.preCaptureMs) / (1000.0 / 15);
        EXPECT_NEAR(double(probe.frames), 15 + before, 1.0) << probe.output;
        if (c.preCapture)
            EXPECT_GE(outcome.preCaptureMs, 500);
        else
            EXPECT_EQ(outcome.preCaptureMs, 0);
        if (c.codec != CaptureCodec::MotionJpeg)
            continue;
        const auto pictures = AviPictures(outcome.path);
        EXPECT_EQ(long(pictures.size()), probe.frames);
        long camera = 0;
        for (const auto& picture : pictures)
            camera += std::find(served.begin(), served.end(), picture) != served.end();
        EXPECT_EQ(camera, c.unchanged ? long(pictures.size()) : 0);
    }
}

// Which of a camera's pictures a Motion JPEG clip may hold as they are.
TEST(ClipReadyJpeg, OnlyWholeBaselinePicturesOfTheSizeWithTheirTables)
{
    MjpegHttpServer server(80, 60, 1);
    const std::vector<uint8_t> good = server.Pictures().at(0);
    auto segment = [&](uint8_t marker) {   // offset of the first segment with the marker
        for (size_t i = 2; i + 1 < good.size(); ++i)
            if (good[i] == 0xFF && good[i + 1] == marker)
                return i;
        return size_t{0};
    };
    const size_t dht = segment(0xC4), sof = segment(0xC0);
    ASSERT_GT(dht, 0u);
    ASSERT_GT(sof, 0u);
    std::vector<uint8_t> noTables = good;   // every table segment taken out
    for (size_t at = dht; at + 3 < noTables.size() && !(noTables[at] == 0xFF && noTables[at + 1] == 0xDA);) {
        const size_t length = 2 + (size_t{noTables[at + 2]} << 8 | noTables[at + 3]);
        if (noTables[at + 1] == 0xC4)
            noTables.erase(noTables.begin() + long(at), noTables.begin() + long(at + length));
        else
            at += length;
    }
    std::vector<uint8_t> progressive = good;
    progressive[sof + 1] = 0xC2;
    std::vector<uint8_t> padded = good;
    padded.insert(padded.end(), 8, 0);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int width, height;
        bool ready;
    };
    const Case cases[] = {
        {"as served", &good, 80, 60, true},
        {"padded after its end", &padded, 80, 60, true},
        {"another size", &good, 80, 61, false},
        {"cut short", &cut, 80, 60, false},
        {"without Huffman tables", &noTables, 80, 60, false},
        {"progressive", &progressive, 80, 60, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClipReadyJpeg(c.bytes->data(), c.bytes->size(), c.width, c.height), c.ready) << c.name;
    EXPECT_FALSE(IsClipReadyJpeg(nullptr, 0, 80, 60));
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0xFF, 0xD9};
    EXPECT_FALSE(IsClipReadyJpeg(junk, sizeof junk, 80, 60));

    // A camera's picture without its tables (as many USB cameras send them) is given the
    // standard ones: a whole picture that decodes as the camera's own does (jpegenc codes
    // with the standard tables, which a decoder also takes for a picture without any).
    const std::vector<uint8_t> mended = WithStandardTables(noTables.data(), noTables.size());
    ASSERT_FALSE(mended.empty());
    EXPECT_TRUE(IsClipReadyJpeg(mended.data(), mended.size(), 80, 60));
    std::vector<uint8_t> fromCamera(80 * 60 * 3), fromMended(80 * 60 * 3, 1);
    ASSERT_TRUE(DecodeJpegBgr(good, 80, 60, fromCamera.data(), 80 * 3));
    ASSERT_TRUE(DecodeJpegBgr(mended, 80, 60, fromMended.data(), 80 * 3));
    EXPECT_EQ(fromCamera, fromMended);
    EXPECT_TRUE(WithStandardTables(good.data(), good.size()).empty()) << "it has its tables";
    EXPECT_TRUE(WithStandardTables(cut.data(), 20).empty()) << "no scan";
}

// A libav decoder decodes on the processors its thread may run on (as ffmpeg counts them), not
// on every processor of the machine: on one processor, one thread; other elements keep theirs.
TEST(DecoderThreads, FollowTheProcessorsTheProgramMayUse)
{
    ASSERT_TRUE(EnsureGStreamer());
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    for (const char* name : {"avdec_h264", "avdec_h265"}) {
        SCOPED_TRACE(name);
        GstElement* decoder = gst_element_factory_make(name, nullptr);
        ASSERT_TRUE(decoder);
        gst_object_ref_sink(decoder);
        gint threads = -1;
        std::thread([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof one, &one) == 0)
                FitDecoderThreadsToProcessors(decoder);
        }).join();
        g_object_get(decoder, "max-threads", &threads, nullptr);
        EXPECT_EQ(threads, 1);
        FitDecoderThreadsToProcessors(decoder);
        g_object_get(decoder, "max-threads", &threads, nullptr);
        EXPECT_EQ(threads, CPU_COUNT(&all));
        gst_object_unref(decoder);
    }
    GstElement* other = gst_element_factory_make("queue", nullptr);
    ASSERT_TRUE(other);
    gst_object_ref_sink(other);
    FitDecoderThreadsToProcessors(other);   // no such property: nothing happens
    gst_object_unref(other);
}
