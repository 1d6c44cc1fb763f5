// Footage for the replay tests: clips of the demo scene written by real GStreamer pipelines,
// profiles, a temporary folder, and a runner for the suvane-replay executable.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "pipeline_run.h"
#include "tone.h"

namespace replay_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "suvane-replay-test.XXXXXX").string();
        if (char* made = mkdtemp(pattern.data()))
            m_path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

enum class Codec { Raw, Mjpeg };

struct Footage {
    int width = 162;
    int height = 122;
    int frames = 45;
    int fpsN = 15;
    int fpsD = 1;
    Codec codec = Codec::Raw;   // raw BGR keeps every byte of the demo frames
    uint64_t firstFrame = 0;    // demo frame number of the clip's first frame
    const char* muxer = "avimux";
    int soundMs = 0;            // a test tone of this length as a second stream (PCM)
    // Not empty: a variable frame rate, frame i shown from ptsMs[i] ms, the footage ending at
    // ptsMs[frames] (frames + 1 times; with a muxer that keeps them, such as matroskamux).
    std::vector<int64_t> ptsMs = {};
};

// Draws frame i (top-down RGB rows, stride bytes apart) in place of the demo scene.
using FrameRenderer = std::function<void(int i, uint8_t* rgb, size_t stride)>;

// Presentation time of frame i of the footage, ns, as the container's frame rate gives it.
inline int64_t FramePtsNs(const Footage& f, int64_t i)
{
    if (!f.ptsMs.empty())
        return f.ptsMs.at(static_cast<size_t>(i)) * 1000000;
    return static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(i), static_cast<guint64>(f.fpsD) * GST_SECOND,
                                                      static_cast<guint64>(f.fpsN)));
}

// Writes the footage through appsrc, videoconvert and the muxer (an AVI file by default).
inline void WriteDemoAvi(const std::string& path, const Footage& f, const FrameRenderer& render = {})
{
    ASSERT_TRUE(EnsureGStreamer());
    ASSERT_TRUE(f.ptsMs.empty() || f.ptsMs.size() == static_cast<size_t>(f.frames) + 1);
    const std::string encode = f.codec == Codec::Raw
                                   ? "video/x-raw,format=BGR"
                                   : "video/x-raw,format=I420 ! jpegenc quality=85";
    const std::string launch = "appsrc name=src format=time ! videoconvert ! " + encode + " ! mux.video_%u " +
                               f.muxer + " name=mux ! filesink name=sink" +
                               (f.soundMs > 0 ? " audiotestsrc num-buffers=" + std::to_string(f.soundMs / 100) +
                                                    " samplesperbuffer=800 ! audio/x-raw,rate=8000,channels=1 ! mux.audio_%u"
                                              : "");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(pipeline, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "location", path.c_str(), nullptr);
    gst_object_unref(sink);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT, f.width,
                                        "height", G_TYPE_INT, f.height, "framerate", GST_TYPE_FRACTION, f.fpsN,
                                        f.fpsD, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    const size_t stride = (3u * static_cast<size_t>(f.width) + 3u) & ~size_t{3};   // GStreamer's RGB rows
    for (int i = 0; i < f.frames; ++i) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * static_cast<size_t>(f.height), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::fill(map.data, map.data + map.size, uint8_t{0});
        if (render)
            render(i, map.data, stride);
        else
            RenderDemoFrameRgb(f.firstFrame + static_cast<uint64_t>(i), f.width, f.height, map.data, stride);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(FramePtsNs(f, i));
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(FramePtsNs(f, i + 1) - FramePtsNs(f, i));
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    const bool eos = RunToEnd(pipeline, 120);
    ASSERT_TRUE(eos) << "writing " << path << " failed";
}

// An audio-only WAV file: a file GStreamer reads that has no video stream.
inline void WriteToneWav(const std::string& path)
{
    ASSERT_TRUE(EnsureGStreamer());
    const std::string launch = "audiotestsrc num-buffers=20 ! audioconvert ! wavenc ! filesink location=\"" + path + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    ASSERT_EQ(error, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool eos = RunToEnd(pipeline, 60);
    ASSERT_TRUE(eos);
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first `bytes` bytes of a file, as a recording cut off by a crash or a full disk leaves it.
inline void WritePrefix(const std::string& from, const std::string& to, size_t bytes)
{
    const std::string all = ReadText(from);
    WriteText(to, all.substr(0, std::min(bytes, all.size())));
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a command line through the shell with standard output and error kept apart.
inline RunResult RunCommand(const std::string& command, const TempDir& dir)
{
    const std::string out = dir / "stdout.txt";
    const std::string err = dir / "stderr.txt";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace replay_test
