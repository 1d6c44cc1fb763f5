// Why a source cannot be watched, as the probe tells it (the main window's picture and the
// sources dialog's test show its lines): real sources that fail the way users meet them, on
// loopback servers and files of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gst/gst.h>

#include "capture_devices.h"
#include "free_port.h"
#include "source_probe.h"
#include "stream_servers.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path dir;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "suvane-failures-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

bool RunPipeline(const std::string& line)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// The probe's result for uri (waits for it on the event loop).
std::optional<SourceProbe::Result> Probe(const std::string& uri)
{
    CaptureDevice device;
    device.name = L"test";
    device.uri = uri;
    SourceProbe probe;
    std::optional<SourceProbe::Result> result;
    if (!probe.Start(device, [&](const SourceProbe::Result& r) { result = r; }))
        return std::nullopt;
    WaitUntil([&] { return result.has_value(); }, 30000);
    return result;
}

using Kind = SourceFailure::Kind;

}  // namespace

TEST(SourceFailures, EachCommonCauseIsToldInWordsWithGStreamersTextAsDetails)
{
    ASSERT_TRUE(EnsureGStreamer());
    Folder folder;
    ASSERT_FALSE(folder.dir.empty());
    MjpegHttpServer refusing(64, 48, 1);
    refusing.RefuseEveryLogin();
    ASSERT_TRUE(refusing.Start());
    const std::string refusingUri = "http://viewer:wrong-secret@127.0.0.1:" + std::to_string(refusing.Port()) + "/video.mjpg";
    // A web page and a sound file where a camera's stream was expected.
    MjpegHttpServer page(64, 48, 1);
    const std::string html = "<html><head><title>Camera</title></head><body><p>Log in first.</p></body></html>\n";
    page.ServeBody(std::vector<uint8_t>(html.begin(), html.end()), "text/html");
    ASSERT_TRUE(page.Start());
    const std::string pageUri = "http://127.0.0.1:" + std::to_string(page.Port()) + "/video.mjpg";
    const int closed = FreeLoopbackPort();
    ASSERT_GT(closed, 0);
    const std::string where = "127.0.0.1:" + std::to_string(closed);

    std::ofstream(folder / "notes.txt") << "not a picture in sight\n";
    ASSERT_TRUE(RunPipeline("audiotestsrc num-buffers=20 ! wavenc ! filesink location=\"" + folder / "sound.wav" + "\""));
    ASSERT_EQ(::mkfifo((folder / "camera.fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "a folder");

    struct Case {
        std::string uri;
        Kind kind;
        QString line;
        std::string detailsHold;   // a piece of GStreamer's (or the system's) own text
    };
    const Case cases[] = {
        {refusingUri, Kind::Unauthorized, QStringLiteral("ユーザー名かパスワードが違います。"), "401"},
        {"http://" + where + "/video.mjpg", Kind::Refused, QString::fromStdString(where) + QStringLiteral(" が接続を拒否しました。"),
         "Connection refused"},
        {"rtsp://" + where + "/stream", Kind::Refused, QString::fromStdString(where) + QStringLiteral(" が接続を拒否しました。"),
         "Connection refused"},
        {"http://camera.invalid/video.mjpg", Kind::HostNotFound, QStringLiteral("ホスト「camera.invalid」が見つかりません。"),
         "camera.invalid"},
        {"rtsp://user:pw-secret@camera.invalid/stream", Kind::HostNotFound,
         QStringLiteral("ホスト「camera.invalid」が見つかりません。"), "camera.invalid"},
        {pageUri, Kind::NotVideo, QStringLiteral("動画ではありません。"), "text/html"},
        {folder / "notes.txt", Kind::NotVideo, QStringLiteral("動画ではありません。"), "Could not determine type of stream"},
        {folder / "sound.wav", Kind::NotVideo, QStringLiteral("動画ではありません。"), "audio"},
        {folder / "camera.fifo", Kind::NotRegularFile,
         QStringLiteral("通常のファイルではないので、動画ファイルとして開けません。"), "is not a regular file"},
        {folder / "a folder", Kind::NotRegularFile, QStringLiteral("通常のファイルではないので、動画ファイルとして開けません。"),
         "is not a regular file"},
        {folder / "missing.avi", Kind::NotFound, QStringLiteral("ファイルまたはストリームが見つかりません。"), "missing.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::optional<SourceProbe::Result> r = Probe(c.uri);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->failure.kind, c.kind) << r->error;
        EXPECT_EQ(FailureReasonLine(r->failure), c.line) << r->error;
        EXPECT_NE(r->error.find(c.detailsHold), std::string::npos) << r->error;
        EXPECT_EQ(FailureDetailsLine(r->error), QStringLiteral("詳細: ") + QString::fromStdString(r->error));
        EXPECT_EQ(r->error.find("secret"), std::string::npos) << r->error;
        EXPECT_EQ(r->failure.details, r->error);
    }
}

// A video whose format no installed decoder reads: the format is named. The JPEG decoders are
// taken out of decodebin's choice for this test (a rank of none), as on a machine without them.
TEST(SourceFailures, AVideoFormatWithoutADecoderIsNamed)
{
    ASSERT_TRUE(EnsureGStreamer());
    Folder folder;
    const std::string clip = folder / "pictures.avi";
    ASSERT_TRUE(WriteDemoClip(clip, 64, 48, 5, 10));
    std::vector<std::pair<GstPluginFeature*, guint>> demoted;
    for (const char* name : {"jpegdec", "avdec_mjpeg", "avdec_jpegls", "vaapijpegdec", "v4l2jpegdec"})
        if (GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), name)) {
            demoted.emplace_back(f, gst_plugin_feature_get_rank(f));
            gst_plugin_feature_set_rank(f, GST_RANK_NONE);
        }
    const std::optional<SourceProbe::Result> r = Probe(clip);
    for (auto& [feature, rank] : demoted) {
        gst_plugin_feature_set_rank(feature, rank);
        gst_object_unref(feature);
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->failure.kind, Kind::NoDecoder) << r->error;
    EXPECT_EQ(FailureReasonLine(r->failure), QStringLiteral("この形式のデコーダーがありません: JPEG")) << r->error;
    EXPECT_NE(r->error.find("image/jpeg"), std::string::npos) << r->error;

    // With its decoder back the same file plays.
    const std::optional<SourceProbe::Result> again = Probe(clip);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->ok) << again->error;
}
