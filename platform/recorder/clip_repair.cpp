#include "clip_repair.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <gst/gst.h>

#include "avi_repair.h"
#include "clip_file.h"
#include "gst_chain.h"
#include "gst_init.h"
#include "gst_ref.h"

namespace fs = std::filesystem;

namespace {

constexpr GstClockTime kRemuxTimeout = 120 * GST_SECOND;
// The copy of a Matroska clip is made beside it as NAME.mkv.remux-XXXXXX.part (older versions
// used NAME.mkv.remux.part); a crash may leave one, which the next start removes.
constexpr const char* kRemuxSuffix = ".remux";
constexpr size_t kRemuxRandom = 6;

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether final (an unfinished path without ".part") names a copy the remux makes.
bool IsRemuxCopy(const std::string& final)
{
    const std::string plain = std::string(".mkv") + kRemuxSuffix;
    if (EndsWith(final, plain))
        return true;
    const size_t tail = plain.size() + 1 + kRemuxRandom;
    return final.size() > tail && final.compare(final.size() - tail, plain.size() + 1, plain + "-") == 0;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer counter)
{
    ++*static_cast<int64_t*>(counter);
    return GST_PAD_PROBE_OK;
}

int64_t RemuxMatroskaFds(int from, int to, std::string* error);

RepairedClip LeftAlone(const std::string& path, ClipFileKind kind)
{
    RepairedClip r;
    r.path = path;
    r.leftAlone = true;
    r.why = ClipFileKindText(kind);
    return r;
}

RepairedClip RepairOne(const std::string& unfinished, const std::string& final)
{
    RepairedClip r;
    r.path = final;
    std::string source = unfinished;
    std::string copy;
    if (EndsWith(final, ".mkv")) {
        ClipFileKind kind = ClipFileKind::Missing;
        Fd in(OpenOwnClipFile(unfinished, O_RDONLY, &kind));
        if (in.get() < 0) {
            if (kind != ClipFileKind::Missing)
                return LeftAlone(unfinished, kind);
            r.path = unfinished;
            return r;
        }
        // A name no one has: mkostemps creates it with O_EXCL, which no link can satisfy.
        std::string name = final + kRemuxSuffix + "-" + std::string(kRemuxRandom, 'X') + kUnfinishedClipSuffix;
        Fd out(mkostemps(name.data(), static_cast<int>(std::strlen(kUnfinishedClipSuffix)), O_CLOEXEC));
        if (out.get() < 0) {
            r.path = unfinished;   // kept for the next start
            return r;
        }
        copy = name;
        std::string error;
        const int64_t frames = RemuxMatroskaFds(in.get(), out.get(), &error);
        if (frames <= 0) {
            unlink(copy.c_str());
            if (frames == 0)
                r.removed = unlink(unfinished.c_str()) == 0;
            else
                r.path = unfinished;   // kept for the next start
            return r;
        }
        source = copy;
        r.frames = static_cast<uint32_t>(frames);
    } else {
        const AviRepairResult avi = RepairAvi(unfinished, AviIndex::Rebuild);
        if (avi.kind != ClipFileKind::Own && avi.kind != ClipFileKind::Missing)
            return LeftAlone(unfinished, avi.kind);
        if (avi.writeFailed || avi.kind == ClipFileKind::Missing) {
            r.path = unfinished;   // kept for the next start
            return r;
        }
        if (!avi.ok || avi.frames == 0) {
            r.removed = unlink(unfinished.c_str()) == 0;
            return r;
        }
        r.frames = avi.frames;
    }
    const std::string given = FinishClipFileUnderFreeName(source, final, nullptr);
    r.finished = !given.empty();
    if (!r.finished) {
        // The cut original stays for the next start; a copy that cannot be named would be lost.
        if (!copy.empty())
            unlink(copy.c_str());
        r.path = unfinished;
        return r;
    }
    r.path = given;
    if (!copy.empty())
        unlink(unfinished.c_str());
    return r;
}

}  // namespace

int64_t RemuxMatroska(const std::string& from, const std::string& to, std::string* error)
{
    auto fail = [&](const std::string& why) -> int64_t {
        if (error)
            *error = why + ": " + std::strerror(errno);
        return -1;
    };
    Fd in(OpenOwnClipFile(from, O_RDONLY));
    if (in.get() < 0)
        return fail("the file cannot be read");
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0)
        return fail("the copy cannot be created");
    const int64_t frames = RemuxMatroskaFds(in.get(), out.get(), error);
    if (frames < 0)
        unlink(to.c_str());
    return frames;
}

namespace {

// The copy through descriptors that were checked when they were opened: fdsrc and fdsink
// never open a path of their own, so no link put in the folder meanwhile can redirect them.
int64_t RemuxMatroskaFds(int from, int to, std::string* error)
{
    auto fail = [&](const std::string& why) -> int64_t {
        if (error)
            *error = why;
        return -1;
    };
    if (!EnsureGStreamer())
        return fail("GStreamer cannot be started");
    GstObjectPtr<GstElement> pipeline(AdoptSink(gst_pipeline_new("suvane-remux")));
    // fdsrc ! matroskademux, and h264parse ! matroskamux ! fdsink: the two are joined when
    // the demuxer's video pad appears.
    ElementChain reading, writing;
    reading.Add("fdsrc", nullptr).Add("matroskademux", nullptr);
    writing.Add("h264parse", nullptr).Add("matroskamux", nullptr).Add("fdsink", nullptr);
    if (!pipeline || !reading.Complete() || !writing.Complete())
        return fail("the Matroska elements are missing");
    GstElement* demux = reading.Last();
    GstElement* parse = writing.First();
    GstElement* sink = writing.Last();
    g_object_set(reading.First(), "fd", from, nullptr);
    g_object_set(sink, "fd", to, nullptr);
    if (reading.Build(GST_BIN(pipeline.get())) != ElementChain::Result::Linked ||
        writing.Build(GST_BIN(pipeline.get())) != ElementChain::Result::Linked)
        return fail("the copy cannot be linked");
    // The demuxer's video pad appears once it has read the headers.
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer parser) {
                         GstObjectPtr<GstPad> in(gst_element_get_static_pad(static_cast<GstElement*>(parser), "sink"));
                         if (!gst_pad_is_linked(in.get()))
                             gst_pad_link(pad, in.get());
                     }),
                     parse);
    int64_t frames = 0;
    GstObjectPtr<GstPad> out(gst_element_get_static_pad(parse, "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &frames, nullptr);

    GstObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return fail("the file cannot be read");
    }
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
    if (fsync(to) != 0)
        return fail("the copy cannot be written to the disk");
    return frames;
}

}  // namespace

std::vector<RepairedClip> RepairUnfinishedClips(const std::string& folder)
{
    std::vector<RepairedClip> repaired;
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    std::vector<std::string> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string final = FinalClipPath(path);
        const bool copy = IsRemuxCopy(final);
        if (!copy && !EndsWith(final, ".avi") && !EndsWith(final, ".mkv"))
            continue;
        // The entry itself, not what a link names: only the folder's own files are touched.
        const ClipFileKind kind = KindOfClipPath(path);
        if (kind != ClipFileKind::Own) {
            if (kind != ClipFileKind::Missing)
                repaired.push_back(LeftAlone(path, kind));
            continue;
        }
        if (copy)
            unlink(path.c_str());   // a copy that a crash interrupted; its source is still there
        else
            found.push_back(path);
    }
    for (const std::string& path : found)
        repaired.push_back(RepairOne(path, FinalClipPath(path)));
    return repaired;
}
