/*
 * Decides which GStreamer sink plays sound in this process. ProcessAudioOutput passes the facts
 * gathered by ProbeAudioEnvironment to ChooseAudioOutput, which looks at nothing but its argument,
 * so the order of preference can be tried with made-up facts. AudioOutputFactory turns the choice
 * into a factory name.
 */
#include "audio_output.h"

#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "gst_ref.h"

namespace {

bool IsSocket(const std::filesystem::path& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool HasFactory(const char* name)
{
    // The find returns a full reference, which the holder gives back on return; no element is
    // made.
    GstObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
    return factory != nullptr;
}

// A playback PCM node such as pcmC0D0p that this process may open for writing.
bool HasPlaybackDevice(const std::filesystem::path& soundDevices)
{
    // With an error code, a folder that cannot be opened gives an empty range instead of throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(soundDevices, error)) {
        const std::string name = entry.path().filename().string();
        // The prefix test comes first, so back() never meets an empty name; pcmC0D0c fails on its
        // last letter.
        if (name.rfind("pcmC", 0) == 0 && name.back() == 'p' && access(entry.path().c_str(), W_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

AudioOutput ChooseAudioOutput(const AudioEnvironment& e)
{
    // A server without its sink falls through to the next pair.
    if (e.pulseServer && e.pulseSink)
        return AudioOutput::PulseAudio;
    if (e.pipewireServer && e.pipewireSink)
        return AudioOutput::PipeWire;
    if (e.alsaDevice && e.alsaSink)
        return AudioOutput::Alsa;
    return AudioOutput::Silent;
}

const char* AudioOutputFactory(AudioOutput output)
{
    switch (output) {
    case AudioOutput::PulseAudio: return "pulsesink";
    case AudioOutput::PipeWire: return "pipewiresink";
    case AudioOutput::Alsa: return "alsasink";
    case AudioOutput::Silent: break;
    }
    return "fakesink";
}

AudioEnvironment ProbeAudioEnvironment(const std::filesystem::path& runtimeDir,
                                       const std::filesystem::path& soundDevices)
{
    AudioEnvironment e;
    const char* pulseServer = std::getenv("PULSE_SERVER");
    // An empty PULSE_SERVER counts as unset.
    e.pulseServer = (pulseServer && *pulseServer) || (!runtimeDir.empty() && IsSocket(runtimeDir / "pulse" / "native"));
    e.pipewireServer = !runtimeDir.empty() && IsSocket(runtimeDir / "pipewire-0");
    e.alsaDevice = HasPlaybackDevice(soundDevices);
    e.pulseSink = HasFactory("pulsesink");
    e.pipewireSink = HasFactory("pipewiresink");
    e.alsaSink = HasFactory("alsasink");
    return e;
}

AudioOutput ProcessAudioOutput()
{
    // Concurrent first callers wait for one probe; later changes to the machine go unnoticed.
    static const AudioOutput output = [] {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return ChooseAudioOutput(ProbeAudioEnvironment(runtime ? runtime : "", "/dev/snd"));
    }();
    return output;
}
