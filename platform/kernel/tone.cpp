#include "tone.h"

#include <gst/gst.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio_output.h"
#include "gst_chain.h"
#include "gst_ref.h"
#include "kernel_time.h"

namespace {

std::mutex g_listenerMutex;
std::shared_ptr<const ToneListener> g_listener;   // guarded by g_listenerMutex

std::shared_ptr<const ToneListener> CurrentListener()
{
    std::lock_guard lock(g_listenerMutex);
    return g_listener;
}

// The samples a listener's sink has been handed, on the streaming thread.
struct HeardSamples {
    std::mutex mutex;
    std::vector<int16_t> samples;

    static void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self)
    {
        auto* heard = static_cast<HeardSamples*>(self);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        std::lock_guard lock(heard->mutex);
        const size_t at = heard->samples.size();
        heard->samples.resize(at + map.size / sizeof(int16_t));
        std::memcpy(heard->samples.data() + at, map.data, map.size / sizeof(int16_t) * sizeof(int16_t));
        gst_buffer_unmap(buffer, &map);
    }
};

// The output of a played tone: the machine's audio output, or for a listener a sink that
// follows the clock and hands every buffer to `heard`.
GstObjectPtr<GstElement> MakeToneOutput(HeardSamples* heard)
{
    const AudioOutput chosen = heard ? AudioOutput::Silent : ProcessAudioOutput();
    GstObjectPtr<GstElement> sink = MakeElement(AudioOutputFactory(chosen));
    if (sink && chosen == AudioOutput::Silent) {
        g_object_set(sink.get(), "sync", TRUE, nullptr);
        if (heard) {
            g_object_set(sink.get(), "signal-handoffs", TRUE, nullptr);
            g_signal_connect(sink.get(), "handoff", G_CALLBACK(HeardSamples::OnHandoff), heard);
        }
    }
    return sink;
}


constexpr int kSampleRate = 48000;
constexpr double kVolume = 0.5;
constexpr double kHighestFrequency = 20000.0;    // audiotestsrc's limit
constexpr uint64_t kWaitMarginMs = 2000;         // beyond the sequence's own length

uint64_t TotalMs(const std::vector<ToneSegment>& segments)
{
    uint64_t total = 0;
    for (const ToneSegment& s : segments)
        total += s.durationMs;
    return total;
}

// A source that produces exactly one segment: buffers of 10 ms when the length allows,
// else of 1 ms, so that every length comes out to the sample.
GstObjectPtr<GstElement> MakeSegmentSource(const ToneSegment& segment)
{
    GstObjectPtr<GstElement> src = MakeElement("audiotestsrc");
    if (!src)
        return src;
    const bool tenths = segment.durationMs % 10 == 0;
    const uint64_t buffers = tenths ? segment.durationMs / 10 : segment.durationMs;
    const int samplesPerBuffer = tenths ? kSampleRate / 100 : kSampleRate / 1000;
    double frequency = static_cast<double>(segment.frequencyHz);
    if (frequency > kHighestFrequency)
        frequency = kHighestFrequency;
    gst_util_set_object_arg(G_OBJECT(src.get()), "wave", segment.frequencyHz == 0 ? "silence" : "sine");
    g_object_set(src.get(),
                 "freq", frequency,
                 "volume", kVolume,
                 "samplesperbuffer", samplesPerBuffer,
                 "num-buffers", static_cast<int>(buffers > INT_MAX ? INT_MAX : buffers),
                 nullptr);
    return src;
}

// Builds segment sources -> caps -> concat -> audioconvert -> audioresample -> output and
// runs it to its end. wavPath null: the audio output; else wavenc -> filesink.
bool RunToneSequence(const std::vector<ToneSegment>& segments, const std::string* wavPath)
{
    const uint64_t totalMs = TotalMs(segments);
    if (totalMs == 0)
        return wavPath == nullptr;  // nothing to play; nothing to write either
    const auto start = std::chrono::steady_clock::now();
    // Playing blocks for the sequence's length even when the output fails, as a tone would.
    const auto waitOutTheTone = [&] {
        if (wavPath)
            return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start).count();
        if (elapsed >= 0 && static_cast<uint64_t>(elapsed) < totalMs)
            Sleep(static_cast<uint32_t>(totalMs - static_cast<uint64_t>(elapsed)));
    };
    if (!EnsureGStreamer()) {
        waitOutTheTone();
        return false;
    }

    // gst_pipeline_new returns a floating reference: sink it so the holder owns it.
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new(nullptr));
    const std::shared_ptr<const ToneListener> listener = wavPath ? nullptr : CurrentListener();
    HeardSamples heard;
    ElementChain chain;
    chain.Add(MakeElement("concat")).Add(MakeElement("audioconvert")).Add(MakeElement("audioresample"));
    if (wavPath) {
        chain.Add(MakeElement("wavenc")).Add(MakeElement("filesink"));
        if (GstElement* file = chain.Last())
            g_object_set(file, "location", wavPath->c_str(), nullptr);
    } else {
        chain.Add(MakeToneOutput(listener ? &heard : nullptr));
    }
    bool built = pipeline && chain.Build(GST_BIN(pipeline.get())) == ElementChain::Result::Linked;
    GstElement* concat = chain.First();

    GstMiniPtr<GstCaps> caps(gst_caps_new_simple("audio/x-raw",
        "format", G_TYPE_STRING, "S16LE",
        "layout", G_TYPE_STRING, "interleaved",
        "rate", G_TYPE_INT, kSampleRate,
        "channels", G_TYPE_INT, 1,
        nullptr));
    for (const ToneSegment& segment : segments) {
        if (!built)
            break;
        if (segment.durationMs == 0)
            continue;
        ElementChain part;
        part.Add(MakeSegmentSource(segment)).Add(MakeElement("capsfilter"));
        if (GstElement* filter = part.Last())
            g_object_set(filter, "caps", caps.get(), nullptr);
        // Each link requests the next sink pad of concat, which plays its pads in that order.
        built = part.Build(GST_BIN(pipeline.get())) == ElementChain::Result::Linked &&
                gst_element_link(part.Last(), concat);
    }
    if (!built) {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        waitOutTheTone();
        return false;
    }

    bool played = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        // gst_element_get_bus and gst_bus_timed_pop_filtered hand over full references.
        GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
        const GstClockTime limit = (totalMs + kWaitMarginMs) * GST_MSECOND;
        GstMiniPtr<GstMessage> message(gst_bus_timed_pop_filtered(
            bus.get(), limit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        played = message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!played)
        waitOutTheTone();
    if (listener) {
        std::lock_guard lock(heard.mutex);
        (*listener)(heard.samples);
    }
    return played;
}

} // namespace

const std::vector<ToneSegment>& AlarmSequence()
{
    // Never destroyed: an alarm thread may still be playing it while the process exits.
    static const auto* alarm = new std::vector<ToneSegment>{{1000, 100}, {0, 150}, {1000, 100}};
    return *alarm;
}

bool Beep(uint32_t frequencyHz, uint32_t durationMs)
{
    if (frequencyHz < 37 || frequencyHz > 32767)
        return false;
    return RunToneSequence({ToneSegment{frequencyHz, durationMs}}, nullptr);
}

bool PlayAlarm()
{
    return RunToneSequence(AlarmSequence(), nullptr);
}

bool PlayToneSequence(const std::vector<ToneSegment>& segments)
{
    return RunToneSequence(segments, nullptr);
}

bool RenderToneSequenceToWav(const std::vector<ToneSegment>& segments, const std::string& path)
{
    return RunToneSequence(segments, &path);
}

void SetToneListener(ToneListener listener)
{
    std::lock_guard lock(g_listenerMutex);
    g_listener = listener ? std::make_shared<const ToneListener>(std::move(listener)) : nullptr;
}
