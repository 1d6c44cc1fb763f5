// The alarm tone: sine tones played through GStreamer's audio output (see audio_output.h for
// which). On a machine without a sound device the output is a sink that follows the clock, so
// a tone still takes its time and nothing is shown or printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gst_init.h"   // without GStreamer the tone functions only wait out their time

// One stretch of a tone sequence: a sine of frequencyHz (0: silence) for durationMs.
struct ToneSegment {
    uint32_t frequencyHz = 0;
    uint32_t durationMs = 0;
};

// The program's alarm: 1000 Hz for 100 ms, 150 ms of silence, 1000 Hz for 100 ms.
const std::vector<ToneSegment>& AlarmSequence();

// Sounds a sine tone and returns when it has played, after about durationMs (at most
// durationMs + 2 s). Frequencies 37..32767 Hz are accepted, as by the Windows call it
// replaces; those above 20000 Hz sound at 20000 Hz. False at once for a frequency outside
// that range; false after the tone's time when the audio output failed.
bool Beep(uint32_t frequencyHz, uint32_t durationMs);

// Plays AlarmSequence() and returns when it has played (about 350 ms). Each call has its
// own pipeline, so alarms started close together may overlap.
bool PlayAlarm();

// Plays segments one after the other without gaps; blocks until done, bounded by their
// total time + 2 s. True when the whole sequence was played.
bool PlayToneSequence(const std::vector<ToneSegment>& segments);

// Renders segments through the same chain into a WAV file (16-bit mono PCM at 48000 Hz)
// instead of the audio output, as fast as it can. True when the file was written to its end;
// false for a sequence without length, which writes nothing.
bool RenderToneSequenceToWav(const std::vector<ToneSegment>& segments, const std::string& path);

// Receives the samples (16-bit mono at 48000 Hz) of one played sequence, after it has played.
using ToneListener = std::function<void(const std::vector<int16_t>& samples)>;

// A hook for tests: while a listener is set, every tone played (Beep, PlayAlarm,
// PlayToneSequence) goes to it in place of the audio output, through the same chain and at
// the clock's pace, so a test hears what the program plays. An empty listener ends it.
void SetToneListener(ToneListener listener);
