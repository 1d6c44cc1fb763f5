// The same pictures give the same clip, byte for byte, at widths that are not a multiple of 16:
// the recorder's chain (live recordings) and the replay's clip writer, for every codec each
// writes, fed pictures whose bytes outside the picture hold other leftovers in each run (as
// buffers fresh from malloc do). Encoders read some of those bytes (jpegenc's last block of a
// row), and an uncompressed clip stores the row padding as it is.
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "camera_session.h"
#include "capture_devices.h"
#include "capture_source.h"
#include "clip_writer.h"
#include "demo_scene.h"
#include "gst_chain.h"
#include "replay_fixture.h"
#include "sequence_recorder.h"
#include "video_decoder.h"

using namespace replay_test;

namespace {

// Each parameterised case runs one picture sequence through one of two writers three times,
// changing only the filler around the picture, and compares what the runs stored. Picture draws,
// converts and timestamps the frames for both writers, and ClipBytes turns each finished file into
// a comparable string. The odd-size test uses the same two writers but decodes the result and
// measures it against the demo scene. The last test is separate: it reads one file through
// VideoDecoder and through CameraSession, packs both results with PackedBgr and expects equal
// frames.
enum class Writer { Recorder, Replay };

// One row of the parameter table at the end of the suite; name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct BytesCase {
    const char* name;
    Writer writer;
    CaptureCodec codec;
    const char* format;   // what is pushed: BGR (the camera's pictures) or I420 (converted already)
    int width;
    int height;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const BytesCase& c) { return os << c.name; }

// Returns a new reference that the caller must release, hence the GstMiniPtr at each call. The
// 15/1 rate must agree with the timestamps Picture sets.
GstCaps* CapsOf(const BytesCase& c)
{
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, c.format, "width", G_TYPE_INT, c.width,
                               "height", G_TYPE_INT, c.height, "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
}

// Frame i of the demo scene in the case's format; every byte outside the picture is `leftover`.
GstBuffer* Picture(const BytesCase& c, int i, uint8_t leftover)
{
    // Two layouts of the same size are needed: info is what gets pushed, bgrInfo is what the scene
    // is drawn in. For a BGR case the conversion further down is a plain copy between equal
    // formats.
    GstVideoInfo info;
    GstMiniPtr<GstCaps> caps(CapsOf(c));
    gst_video_info_from_caps(&info, caps.get());
    GstVideoInfo bgrInfo;
    gst_video_info_set_format(&bgrInfo, GST_VIDEO_FORMAT_BGR, c.width, c.height);
    // gst_video_converter_new refuses two infos with different frame rates, and
    // gst_video_info_set_format alone does not give bgrInfo the 15/1 of the caps.
    GST_VIDEO_INFO_FPS_N(&bgrInfo) = GST_VIDEO_INFO_FPS_N(&info);
    GST_VIDEO_INFO_FPS_D(&bgrInfo) = GST_VIDEO_INFO_FPS_D(&info);
    bgrInfo.colorimetry = info.colorimetry;
    GstMiniPtr<GstBuffer> bgr(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&bgrInfo), nullptr));
    GstMapInfo map;
    gst_buffer_map(bgr.get(), &map, GST_MAP_WRITE);
    // Filled before drawing, so the filler survives only where the drawing does not reach. At
    // width 161 a row has 483 picture bytes in a stride of 484, leaving one filler byte per row;
    // at width 100 the 300 bytes need no padding.
    std::fill(map.data, map.data + map.size, leftover);
    // The bytes are stored under a BGR label in the order this function writes them. The odd-size
    // test reads bgr24 back and compares it with the same function's output, so the order cancels
    // out.
    RenderDemoFrameRgb(static_cast<uint64_t>(i), c.width, c.height, map.data,
                       static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&bgrInfo, 0)));
    gst_buffer_unmap(bgr.get(), &map);
    GstBuffer* out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_map(out, &map, GST_MAP_WRITE);
    // The target gets the filler too, because its layout has gaps of its own. I420 at 161x121 has
    // luma rows of 164 bytes and room for a 122nd luma row, neither of which belongs to the
    // picture.
    std::fill(map.data, map.data + map.size, leftover);
    gst_buffer_unmap(out, &map);
    GstVideoConverter* convert = gst_video_converter_new(&bgrInfo, &info, nullptr);
    EXPECT_NE(convert, nullptr);
    GstVideoFrame from, to;
    gst_video_frame_map(&from, &bgrInfo, bgr.get(), GST_MAP_READ);
    gst_video_frame_map(&to, &info, out, GST_MAP_WRITE);
    gst_video_converter_frame(convert, &from, &to);
    gst_video_frame_unmap(&to);
    gst_video_frame_unmap(&from);
    gst_video_converter_free(convert);
    // Multiplied before dividing, so rounding does not add up: frame 1 is at 66666666 ns and frame
    // 3 at exactly 200000000 ns.
    GST_BUFFER_PTS(out) = static_cast<GstClockTime>(i) * GST_SECOND / 15;
    GST_BUFFER_DURATION(out) = GST_SECOND / 15;
    // The caller owns the returned buffer: the recorder path hands it over to appsrc, the clip
    // writer path keeps it in a GstMiniPtr.
    return out;
}

constexpr int kFrames = 8;

// The recorder's pipeline: appsrc ! the recording chain of the codec.
void WriteWithRecorderChain(const BytesCase& c, const std::string& path, uint8_t leftover)
{
    SequenceSettings settings;
    settings.path = path;
    settings.width = c.width;
    settings.height = c.height;
    settings.codec = c.codec;
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new("bytes"));
    ElementChain chain;
    chain.Add("appsrc", "frames").Append(MakeRecordingChain(settings));
    ASSERT_TRUE(chain.Complete());
    GstMiniPtr<GstCaps> caps(CapsOf(c));
    // The time format makes appsrc take the buffers' PTS as stream time, and block makes a push
    // wait while its queue is full.
    g_object_set(chain.First(), "caps", caps.get(), "format", GST_FORMAT_TIME, "block", TRUE, nullptr);
    ASSERT_EQ(chain.Build(GST_BIN(pipeline.get())), ElementChain::Result::Linked);
    GstElement* src = chain.First();
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // gst_app_src_push_buffer takes over the reference Picture returns, so nothing is released
    // here.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), Picture(c, i, leftover)), GST_FLOW_OK);
    // End of stream has to travel through to the file sink before the clip is complete; the muxer
    // finishes its file on it. The wait below ends on that message, on an error, or after 60 s
    // with a null message.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    GstMiniPtr<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Stopped before the result is checked, so a failed run also leaves the pipeline in the NULL
    // state, which GStreamer requires before the last reference goes.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS);
}

// A failed ASSERT returns from this helper only, and the calling test carries on; if no file was
// written, the check for an empty clip stops it there.
void WriteWithClipWriter(const BytesCase& c, const std::string& path, uint8_t leftover)
{
    ClipWriter writer;
    std::string error;
    GstMiniPtr<GstCaps> caps(CapsOf(c));
    ASSERT_TRUE(writer.Start(path, caps.get(), ClipCodec{c.codec, kDefaultH264Quality}, error)) << error;
    for (int i = 0; i < kFrames; ++i) {
        GstMiniPtr<GstBuffer> frame(Picture(c, i, leftover));
        // The time and duration passed here equal those Picture put on the buffer, worked out in
        // int64_t.
        ASSERT_TRUE(writer.Push(frame.get(), i * int64_t{GST_SECOND} / 15, int64_t{GST_SECOND} / 15, error)) << error;
    }
    ASSERT_TRUE(writer.Finish(error)) << error;
}

// What must be equal: an AVI file's bytes; for Matroska (whose header carries a date and a
// random identifier) every stored frame's bytes, as ffmpeg copies them out.
std::string ClipBytes(const std::string& path, const TempDir& dir)
{
    if (path.size() > 4 && path.substr(path.size() - 4) == ".avi")
        return ReadText(path);
    // Stream copy hashes the stored packets without decoding them. The listing also holds each
    // packet's timestamps and size, so a clip with the same pictures at other times differs as
    // well.
    const RunResult r = RunCommand("ffmpeg -v error -i " + Quote(path) + " -map 0:v -c copy -f framemd5 -", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

class ClipBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ClipBytesTest, SamePicturesGiveTheSameClip)
{
    const BytesCase& c = GetParam();
    ASSERT_TRUE(EnsureGStreamer());
    TempDir dir;
    // The extension also selects the comparison: ClipBytes reads .avi files whole and sends
    // anything else through ffmpeg.
    const std::string ext = c.codec == CaptureCodec::H264 ? ".mkv" : ".avi";
    std::vector<std::string> clips;
    // The first run is the reference for the other two. The value is also part of the file name,
    // giving clip0, clip165 and clip255, so the runs do not overwrite each other.
    for (uint8_t leftover : {uint8_t{0x00}, uint8_t{0xa5}, uint8_t{0xff}}) {
        const std::string path = dir / ("clip" + std::to_string(leftover) + ext);
        if (c.writer == Writer::Recorder)
            WriteWithRecorderChain(c, path, leftover);
        else
            WriteWithClipWriter(c, path, leftover);
        clips.push_back(ClipBytes(path, dir));
        // Two empty strings would compare equal and let a case pass with nothing written.
        ASSERT_FALSE(clips.back().empty());
    }
    const auto firstDifference = [&](const std::string& other) {
        // The four-iterator form stops at the end of the shorter clip, so if one clip is a prefix
        // of the other the reported position is the shorter length.
        const auto at = std::mismatch(clips[0].begin(), clips[0].end(), other.begin(), other.end());
        return std::to_string(at.first - clips[0].begin()) + " of " + std::to_string(clips[0].size()) + " and " +
               std::to_string(other.size()) + " bytes";
    };
    // EXPECT_TRUE on the comparison keeps GoogleTest from printing both binary clips, as EXPECT_EQ
    // would; the position is worked out only on failure.
    EXPECT_TRUE(clips[0] == clips[1]) << "leftovers 0x00 and 0xa5 give different clips, first at " << firstDifference(clips[1]);
    EXPECT_TRUE(clips[0] == clips[2]) << "leftovers 0x00 and 0xff give different clips, first at " << firstDifference(clips[2]);
}

// x264 takes only even sizes: a camera of an odd size still records in H.264, its picture whole
// with one black column and row added, in the recorder's chain and the replay's clip writer.
TEST(H264OddSize, ThePictureIsKeptWholeWithABlackBorderAdded)
{
    ASSERT_TRUE(EnsureGStreamer());
    for (Writer writer : {Writer::Recorder, Writer::Replay}) {
        SCOPED_TRACE(writer == Writer::Recorder ? "recorder" : "replay");
        // With I420 at 161x121 the added column and row fall exactly where the buffer holds
        // filler. The filler 0x80 is mid-grey, so an encoder fed those bytes instead of black
        // would give a border near 128, above the limit of 64.
        const BytesCase c{"odd", writer, CaptureCodec::H264, "I420", 161, 121};
        TempDir dir;
        const std::string path = dir / "clip.mkv";
        if (writer == Writer::Recorder)
            WriteWithRecorderChain(c, path, 0x80);
        else
            WriteWithClipWriter(c, path, 0x80);
        const RunResult size = RunCommand(
            "ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + Quote(path), dir);
        EXPECT_EQ(size.out, "162,122\n") << size.err;
        const RunResult frame =
            RunCommand("ffmpeg -v error -i " + Quote(path) + " -frames:v 1 -f rawvideo -pix_fmt bgr24 -", dir);
        // Raw bgr24 output has no row padding: 162 x 122 x 3 = 59292 bytes. The indexing below
        // relies on this size.
        ASSERT_EQ(frame.out.size(), 162u * 122u * 3u) << frame.err;
        std::vector<uint8_t> demo(161 * 121 * 3);
        RenderDemoFrameRgb(0, 161, 121, demo.data(), 161 * 3);
        int64_t inside = 0, border = 0;
        for (int y = 0; y < 122; ++y)
            for (int x = 0; x < 162; ++x)
                for (int k = 0; k < 3; ++k) {
                    // char may be signed, in which case a byte of 200 would read as -56 without
                    // the cast.
                    const int got = static_cast<uint8_t>(frame.out[(static_cast<size_t>(y) * 162 + x) * 3 + k]);
                    // The picture is judged by its summed error, the border by its single
                    // brightest byte, so one bright spot there is enough to fail.
                    if (x < 161 && y < 121)
                        inside += std::abs(got - demo[(static_cast<size_t>(y) * 161 + x) * 3 + k]);
                    else
                        border = std::max<int64_t>(border, got);
                }
        // The mean absolute difference per byte, with room for H.264 loss and halved chroma
        // resolution. The division truncates, so a mean of 7.9 counts as 7 and passes.
        EXPECT_LT(inside / (161 * 121 * 3), 8) << "the picture is the camera's";
        EXPECT_LT(border, 64) << "the added column and row are black";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ClipBytesTest,
    ::testing::Values(
        BytesCase{"RecorderMjpegBgr100x75", Writer::Recorder, CaptureCodec::MotionJpeg, "BGR", 100, 75},
        BytesCase{"RecorderMjpegI420_100x76", Writer::Recorder, CaptureCodec::MotionJpeg, "I420", 100, 76},
        BytesCase{"RecorderMjpegI420_161x121", Writer::Recorder, CaptureCodec::MotionJpeg, "I420", 161, 121},
        BytesCase{"RecorderRawBgr161x121", Writer::Recorder, CaptureCodec::Uncompressed, "BGR", 161, 121},
        BytesCase{"RecorderRawBgr100x75", Writer::Recorder, CaptureCodec::Uncompressed, "BGR", 100, 75},
        BytesCase{"RecorderH264I420_100x76", Writer::Recorder, CaptureCodec::H264, "I420", 100, 76},
        BytesCase{"RecorderH264I420_162x122", Writer::Recorder, CaptureCodec::H264, "I420", 162, 122},
        BytesCase{"RecorderH264I420_161x121", Writer::Recorder, CaptureCodec::H264, "I420", 161, 121},
        BytesCase{"RecorderH264Bgr101x75", Writer::Recorder, CaptureCodec::H264, "BGR", 101, 75},
        BytesCase{"ReplayMjpegI420_100x75", Writer::Replay, CaptureCodec::MotionJpeg, "I420", 100, 75},
        BytesCase{"ReplayMjpegI420_161x121", Writer::Replay, CaptureCodec::MotionJpeg, "I420", 161, 121},
        BytesCase{"ReplayMjpegBgr161x121", Writer::Replay, CaptureCodec::MotionJpeg, "BGR", 161, 121},
        BytesCase{"ReplayH264I420_100x76", Writer::Replay, CaptureCodec::H264, "I420", 100, 76},
        BytesCase{"ReplayH264I420_161x121", Writer::Replay, CaptureCodec::H264, "I420", 161, 121}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The picture of a BGR buffer as top-down rows of exactly 3 x width bytes.
std::vector<uint8_t> PackedBgr(GstBuffer* buffer, const GstVideoInfo& info)
{
    std::vector<uint8_t> rows;
    GstVideoFrame frame;
    // A buffer in another format, or one that cannot be mapped, gives an empty vector; the final
    // comparison rejects empty frames for this reason.
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR ||
        !gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
        return rows;
    const size_t row = 3 * size_t(GST_VIDEO_INFO_WIDTH(&info));
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y) {
        // The stride comes from the mapped frame, not from info, because a buffer can carry video
        // metadata with its own row layout.
        const uint8_t* from = data + size_t(y) * size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        rows.insert(rows.end(), from, from + row);
    }
    gst_video_frame_unmap(&frame);
    return rows;
}

}  // namespace

// suvane-replay sees the pictures the live program sees from the same file: its decoder's
// pictures come to BGR through the live program's conversion, for the codings cameras and clips
// use (Motion JPEG of 4:2:0 and 4:2:2, H.264) at a width that is no multiple of 16.
TEST(ReplayPictures, AreTheLiveProgramsPicturesOfTheSameFile)
{
    ASSERT_TRUE(EnsureGStreamer());
    TempDir dir;
    struct Case {
        const char* name;
        const char* encode;
    };
    const Case cases[] = {
        {"mjpeg-420.avi", "video/x-raw,format=I420,width=84,height=60 ! jpegenc ! avimux"},
        {"mjpeg-422.avi", "video/x-raw,format=Y42B,width=84,height=60 ! jpegenc ! avimux"},
        {"h264.mkv", "video/x-raw,format=I420,width=84,height=60 ! x264enc ! h264parse ! matroskamux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        GError* err = nullptr;
        GstElement* writer = gst_parse_launch(
            (std::string("videotestsrc num-buffers=12 pattern=smpte100 ! videoconvert ! ") + c.encode +
             " ! filesink location=" + path).c_str(), &err);
        ASSERT_TRUE(writer) << (err ? err->message : "");
        gst_element_set_state(writer, GST_STATE_PLAYING);
        // The file must be complete before either reader opens it.
        ASSERT_TRUE(RunToEnd(writer, 30));

        std::vector<std::vector<uint8_t>> replayed;
        VideoDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.Open(path, error)) << error;
        DecodedFrame frame;
        // The loop ends on the end of the file and on an error alike; the count of 12 below tells
        // them apart and prints the error.
        while (decoder.Next(frame, error) == DecodeStatus::Frame) {
            GstVideoInfo info;
            ASSERT_TRUE(gst_video_info_from_caps(&info, frame.Caps()));
            replayed.push_back(PackedBgr(frame.Buffer(), info));
        }
        ASSERT_EQ(replayed.size(), 12u) << error;

        // The tap and ended callbacks capture these locals by reference, so they are declared
        // before the session and outlive it. The mutex guards live, which the tap may fill from
        // another thread.
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> live;
        FrameHandoff handoff;
        CameraSession::Events events;
        events.tap = [&](GstBuffer* buffer, const GstVideoInfo& info, GstBuffer*) {
            std::lock_guard lock(mutex);
            live.push_back(PackedBgr(buffer, info));
        };
        std::atomic<int> ends{0};
        events.ended = [&] { ++ends; };
        CaptureDevice file;
        file.name = L"file";
        file.uri = path;
        CameraSession session(MakeCaptureSource(file, {}), handoff, events);
        ASSERT_TRUE(session.Open(false, 0, &error)) << error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Running out of time is not reported here; it shows as missing frames in the size
        // comparison.
        while (ends.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Closed before the lock is taken, so that a tap still waiting for the mutex can finish.
        session.Close();
        std::lock_guard lock(mutex);
        // Must stop the test on a mismatch, since the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(live.size(), replayed.size());
        for (size_t i = 0; i < live.size(); ++i)
            EXPECT_TRUE(live[i] == replayed[i] && !live[i].empty()) << "frame " << i;
    }
}
