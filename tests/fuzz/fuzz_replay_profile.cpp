// What suvane-replay does with a profile: the settings, the frame buffers of the footage's
// size, the detection area and its mask, then detection passes over changing frames on the
// replay's simulated clock, with whatever values the profile holds.
#include <cstdint>
#include <cstring>

#include "area_mask.h"
#include "detection_pass.h"
#include "fuzz_input_file.h"
#include "profile_load.h"

namespace {

struct Clock : TickSource {
    uint32_t now = 0;
    uint32_t GetTickCount() override { return now; }
};
struct Triggers : AlarmStarter, AutoCaptureStarter {
    int alarms = 0, recordings = 0;
    void StartAlarm() override { ++alarms; }
    void StartAutoCapture() override { ++recordings; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ProfileFile profile(WriteFuzzFile("Suvane.ini", data, size));
    AppRecord app;
    FrameRing ring;
    CObjectAnalyzer analyzer(&app);
    LoadReplaySettings(app, profile);
    // The passes follow the clock; a profile's interval only decides which cycles run one.
    const int width = 1 + static_cast<int>(size % 53);
    const int height = 1 + static_cast<int>((size / 53) % 41);
    CreateFrameBuffers(app, ring, width, height);
    LoadDetectionArea(app, profile, width, height);
    RebuildAreaMask(app);

    Clock clock;
    Triggers triggers;
    TriggerPorts ports{clock, triggers, triggers};
    PassState state = PassState::AtLoopStart(0);
    uint32_t seed = static_cast<uint32_t>(size) * 2654435761u;
    for (int cycle = 0; cycle < 8; ++cycle) {
        clock.now += 67;   // the display cycle
        // A new frame each cycle: noise mixed with the input's bytes.
        uint8_t* pixels = app.m_imgFrame.m_pBits;
        for (size_t i = 0; i < app.m_imgFrame.m_nBitsSize; ++i) {
            seed = seed * 1664525u + 1013904223u;
            pixels[i] = static_cast<uint8_t>((seed >> 24) ^ (size ? data[i % size] : 0));
        }
        const PassOutcome outcome = RunDetectionPassIfDue(analyzer, ring, width, height, state, nullptr, ports);
        if (outcome == PassOutcome::Ran) {
            FUZZ_CHECK(state.nLabelEnd >= FIRST_LABEL);
            FUZZ_CHECK(state.nMovingCells >= 0);
            (void)MovingRate(app.m_nLatticeSize.load(), state.nMovingCells, width, height);
        }
    }
    return 0;
}
