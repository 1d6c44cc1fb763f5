// Where the alarm tone is played. The output is chosen by what the machine has, in a fixed
// order, rather than by autoaudiosink's ranking, which on a machine with the bad plugin set
// picks the OpenAL sink and has it print errors on every beep when there is no sound device.
#pragma once

#include <filesystem>

enum class AudioOutput { PulseAudio, PipeWire, Alsa, Silent };

// What the machine offers: a sound server's socket or a playback device, and whether the
// GStreamer sink that speaks to it is installed.
struct AudioEnvironment {
    bool pulseServer = false;     // PULSE_SERVER set, or the server's socket in the runtime folder
    bool pulseSink = false;       // pulsesink installed
    bool pipewireServer = false;  // the PipeWire socket in the runtime folder
    bool pipewireSink = false;    // pipewiresink installed
    bool alsaDevice = false;      // a playback device node that we may open
    bool alsaSink = false;        // alsasink installed
};

// PulseAudio (also served by PipeWire's pulse server), else PipeWire, else ALSA, else a
// silent sink that follows the clock, so a tone still takes its time and nothing is printed.
AudioOutput ChooseAudioOutput(const AudioEnvironment& environment);

// The factory name of the output's GStreamer sink.
const char* AudioOutputFactory(AudioOutput output);

// Looks at the machine: the sound servers' sockets under runtimeDir (normally
// $XDG_RUNTIME_DIR), the playback devices in soundDevices (normally /dev/snd), the installed
// sinks. Needs GStreamer started for the sinks.
AudioEnvironment ProbeAudioEnvironment(const std::filesystem::path& runtimeDir,
                                       const std::filesystem::path& soundDevices);

// The output of this process, probed once at the first call (GStreamer must be started).
AudioOutput ProcessAudioOutput();
