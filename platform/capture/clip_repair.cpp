/*
 * Turns recordings that were left unfinished into playable clips under their final names.
 * RepairUnfinishedClips collects the candidates of a folder and hands each to RepairOne, which
 * treats the two containers differently: a Matroska file is copied by RemuxMatroska through a
 * GStreamer pipeline that writes the container anew, while an AVI file is repaired in place with
 * its index rebuilt. FinishClipFile then gives the result its final name. The work is done on the
 * calling thread, which waits for each file in turn.
 */
#include "clip_repair.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <gst/gst.h>

#include "avi_repair.h"
#include "clip_file.h"
#include "gst_chain.h"
#include "gst_init.h"
#include "gst_ref.h"

namespace fs = std::filesystem;

namespace {

// The limit for one file, not for the whole folder; RemuxMatroska blocks its caller for up to
// these two minutes.
constexpr GstClockTime kRemuxTimeout = 120 * GST_SECOND;
constexpr const char* kRemuxSuffix = ".remux";

// The length test comes first because the subtraction would wrap round for a string shorter than
// the tail. The comparison is case-sensitive, so ".MKV" does not match ".mkv".
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs on the pipeline's streaming thread for each buffer that leaves the parser, and lets it pass
// unchanged.
GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer counter)
{
    ++*static_cast<int64_t*>(counter);
    return GST_PAD_PROBE_OK;
}

RepairedClip RepairOne(const std::string& unfinished, const std::string& final)
{
    RepairedClip r;
    r.path = final;
    std::string source = unfinished;
    if (EndsWith(final, ".mkv")) {
        const std::string copy = final + kRemuxSuffix + kUnfinishedClipSuffix;
        std::string error;
        const int64_t frames = RemuxMatroska(unfinished, copy, &error);
        // The sign decides what becomes of the source: 0 means it holds no picture and it is
        // deleted, while a negative result means the copy failed and the source stays. The partial
        // copy goes in both cases.
        if (frames <= 0) {
            std::remove(copy.c_str());
            if (frames == 0) {
                r.removed = std::remove(unfinished.c_str()) == 0;
            } else {
                r.path = unfinished;   // kept for the next start
            }
            return r;
        }
        std::remove(unfinished.c_str());
        source = copy;
        r.frames = static_cast<uint32_t>(frames);
    } else {
        const AviRepairResult avi = RepairAvi(unfinished, AviIndex::Rebuild);
        if (!avi.ok || avi.frames == 0) {
            r.removed = std::remove(unfinished.c_str()) == 0;
            return r;
        }
        r.frames = avi.frames;
    }
    r.finished = FinishClipFile(source, final, nullptr);
    if (!r.finished)
        r.path = source;
    return r;
}

}  // namespace

// Copies the H.264 stream without decoding it. Returns the number of buffers copied, 0 when there
// was nothing to copy, or -1 with the reason in error, which may be null.
int64_t RemuxMatroska(const std::string& from, const std::string& to, std::string* error)
{
    auto fail = [&](const std::string& why) -> int64_t {
        if (error)
            *error = why;
        return -1;
    };
    if (!EnsureGStreamer())
        return fail("GStreamer cannot be started");
    GstObjectPtr<GstElement> pipeline(AdoptSink(gst_pipeline_new("suvane-remux")));
    // filesrc ! matroskademux, and h264parse ! matroskamux ! filesink: the two are joined when
    // the demuxer's video pad appears.
    ElementChain reading, writing;
    reading.Add("filesrc", nullptr).Add("matroskademux", nullptr);
    writing.Add("h264parse", nullptr).Add("matroskamux", nullptr).Add("filesink", nullptr);
    if (!pipeline || !reading.Complete() || !writing.Complete())
        return fail("the Matroska elements are missing");
    GstElement* demux = reading.Last();
    GstElement* parse = writing.First();
    GstElement* sink = writing.Last();
    g_object_set(reading.First(), "location", from.c_str(), nullptr);
    g_object_set(sink, "location", to.c_str(), nullptr);
    if (reading.Build(GST_BIN(pipeline.get())) != ElementChain::Result::Linked ||
        writing.Build(GST_BIN(pipeline.get())) != ElementChain::Result::Linked)
        return fail("the copy cannot be linked");
    // The demuxer's video pad appears once it has read the headers.
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer parser) {
                         GstObjectPtr<GstPad> in(gst_element_get_static_pad(static_cast<GstElement*>(parser), "sink"));
                         // Only one pad can feed the parser: once a link stands, further pads of
                         // the demuxer are passed over. A pad whose format the parser refuses
                         // leaves it unlinked for the next one.
                         if (!gst_pad_is_linked(in.get()))
                             gst_pad_link(pad, in.get());
                     }),
                     parse);
    // The probe writes to this local variable, and it is destroyed before the pipeline is. Every
    // way out after the start therefore sets the pipeline to NULL first, which ends the streaming
    // threads.
    int64_t frames = 0;
    GstObjectPtr<GstPad> out(gst_element_get_static_pad(parse, "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &frames, nullptr);

    GstObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return fail("the file cannot be read");
    }
    // Other messages are discarded while waiting. End of stream is posted only once the file sink
    // has received it, so by then the muxer has written its closing data; a null result means the
    // time ran out.
    GstMiniPtr<GstMessage> m(gst_bus_timed_pop_filtered(bus.get(), kRemuxTimeout,
                                                        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    bool ok = m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS;
    std::string why = !m ? "the copy did not finish in time" : "";
    if (m && !ok) {
        GError* raw = nullptr;
        gst_message_parse_error(m.get(), &raw, nullptr);
        GErrorPtr err(raw);
        why = err && err->message ? err->message : "the copy failed";
        // A file cut before its first frame ends in an error with nothing copied.
        if (frames == 0 && GST_MESSAGE_SRC(m.get()) != GST_OBJECT(sink)) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return 0;
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!ok)
        return fail(why);
    return frames;
}

std::vector<RepairedClip> RepairUnfinishedClips(const std::string& folder)
{
    std::vector<RepairedClip> repaired;
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    std::vector<std::string> found;
    // The names are collected before any repair, because repairing creates, renames and deletes
    // files in this same folder. An error while reading the folder ends the loop without an
    // exception, and the files found so far are still repaired.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || fileError)
            continue;
        const std::string final = FinalClipPath(path);
        if (EndsWith(final, std::string(".mkv") + kRemuxSuffix))
            fs::remove(path, fileError);   // a copy that a crash interrupted; its source is still there
        else if (EndsWith(final, ".avi") || EndsWith(final, ".mkv"))
            found.push_back(path);
    }
    for (const std::string& path : found)
        repaired.push_back(RepairOne(path, FinalClipPath(path)));
    return repaired;
}
