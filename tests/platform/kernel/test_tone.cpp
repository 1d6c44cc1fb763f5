// The alarm tone. The sequences are rendered into WAV files through the same chain that
// plays them, or heard by a listener in place of the output, and the samples are measured;
// playing itself runs on the output the machine has (with no sound device, a sink that follows
// the clock).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "tone.h"
#include "tone_ear.h"

namespace {

struct Wav {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Reads a RIFF WAVE file chunk by chunk; false when it is not one.
bool ReadWav(const std::string& path, Wav* wav)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le32(b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size())
            return false;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            wav->format = Le16(b, body);
            wav->channels = Le16(b, body + 2);
            wav->rate = Le32(b, body + 4);
            wav->bits = Le16(b, body + 14);
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            wav->samples.resize(size / 2);
            for (size_t i = 0; i < wav->samples.size(); ++i)
                wav->samples[i] = static_cast<int16_t>(Le16(b, body + 2 * i));
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    return haveFormat && haveData;
}

// A stretch of the signal: [begin, end) in samples, silent or sounding.
struct Stretch {
    bool sounding;
    size_t begin, end;
};

// Splits the signal into sounding and silent stretches. A sine passes through 0 now and
// then; only a run of zeros of at least 1 ms counts as silence.
std::vector<Stretch> SplitRuns(const std::vector<int16_t>& s, uint32_t rate)
{
    const size_t minGap = rate / 1000;
    std::vector<Stretch> runs;
    const auto add = [&runs](bool sounding, size_t begin, size_t end) {
        if (!runs.empty() && runs.back().sounding == sounding)
            runs.back().end = end;
        else
            runs.push_back({sounding, begin, end});
    };
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        while (j < s.size() && s[j] == 0)
            ++j;
        if (j == i) {
            add(true, i, i + 1);
            ++i;
        } else {
            add(j - i < minGap, i, j);
            i = j;
        }
    }
    return runs;
}

// Frequency of a sounding stretch from its sign changes (two per period).
double FrequencyOf(const std::vector<int16_t>& s, const Stretch& run, uint32_t rate)
{
    int changes = 0, previous = 0;
    size_t first = 0, last = 0;
    for (size_t i = run.begin; i < run.end; ++i) {
        const int sign = s[i] > 0 ? 1 : s[i] < 0 ? -1 : 0;
        if (sign == 0)
            continue;
        if (previous != 0 && sign != previous) {
            if (changes == 0)
                first = i;
            last = i;
            ++changes;
        }
        previous = sign;
    }
    if (changes < 2)
        return 0;
    return (changes - 1) / 2.0 * rate / static_cast<double>(last - first);
}

double Ms(size_t samples, uint32_t rate) { return 1000.0 * static_cast<double>(samples) / rate; }

class ToneFiles : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(EnsureGStreamer()); }
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("suvane-tone-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Renders segments and reads the file back, checking its format.
    Wav Render(const std::vector<ToneSegment>& segments)
    {
        const std::string path = (m_dir / "tone.wav").string();
        Wav wav;
        EXPECT_TRUE(RenderToneSequenceToWav(segments, path));
        EXPECT_TRUE(ReadWav(path, &wav)) << path;
        EXPECT_EQ(wav.format, 1);       // PCM
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.rate, 48000u);
        return wav;
    }

    std::filesystem::path m_dir;
};

} // namespace

namespace {

// The alarm's samples: two tones of 1000 Hz and 100 ms with 150 ms of silence between.
void ExpectAlarm(const Wav& wav)
{
    ASSERT_EQ(wav.rate, 48000u);
    EXPECT_NEAR(Ms(wav.samples.size(), wav.rate), 350.0, 1.0);

    const std::vector<Stretch> runs = SplitRuns(wav.samples, wav.rate);
    ASSERT_EQ(runs.size(), 3u);
    ASSERT_TRUE(runs[0].sounding);
    ASSERT_FALSE(runs[1].sounding);
    ASSERT_TRUE(runs[2].sounding);
    EXPECT_EQ(runs[0].begin, 0u);
    // Each tone starts at phase 0, so its first sample is 0: allow a sample either way.
    EXPECT_NEAR(Ms(runs[0].end - runs[0].begin, wav.rate), 100.0, 2.0);
    EXPECT_NEAR(Ms(runs[1].end - runs[1].begin, wav.rate), 150.0, 2.0);
    EXPECT_NEAR(Ms(runs[2].begin, wav.rate), 250.0, 2.0) << "the second tone begins after 250 ms";
    EXPECT_NEAR(Ms(runs[2].end - runs[2].begin, wav.rate), 100.0, 2.0);

    for (const Stretch& tone : {runs[0], runs[2]}) {
        EXPECT_NEAR(FrequencyOf(wav.samples, tone, wav.rate), 1000.0, 10.0);
        int peak = 0;
        for (size_t i = tone.begin; i < tone.end; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(wav.samples[i])));
        EXPECT_GT(peak, 8000) << "audible, not a trickle";
        EXPECT_LT(peak, 32767) << "not clipped";
    }
}

} // namespace

TEST_F(ToneFiles, AlarmIsTwoTonesOf1000HzWithAPauseBetween)
{
    ExpectAlarm(Render(AlarmSequence()));
}

// What PlayAlarm sends to the output, heard in its place, is the alarm; a Beep is its tone.
TEST_F(ToneFiles, PlayedAlarmAndBeepAreHeardAsTheyAreRendered)
{
    ToneEar ear;
    EXPECT_TRUE(PlayAlarm());
    EXPECT_TRUE(Beep(440, 50));
    const auto heard = ear.Heard();
    ASSERT_EQ(heard.size(), 2u);
    ExpectAlarm(Wav{1, 1, 16, 48000, heard[0]});
    ASSERT_EQ(heard[1].size(), 50u * 48);
    EXPECT_NEAR(FrequencyOf(heard[1], Stretch{true, 0, heard[1].size()}, 48000), 440.0, 5.0);
}

TEST_F(ToneFiles, ToneHasItsFrequencyAndLengthToTheMillisecond)
{
    struct Case { uint32_t hz, ms; };
    // Lengths in tens of ms and others, which the source builds from different buffers.
    for (const Case c : {Case{1000, 100}, Case{440, 37}, Case{2500, 250}, Case{750, 1}, Case{32767, 20}}) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(c.ms) + " ms");
        const Wav wav = Render({{c.hz, c.ms}});
        ASSERT_EQ(wav.rate, 48000u);
        EXPECT_EQ(wav.samples.size(), static_cast<size_t>(c.ms) * 48);
        if (c.ms >= 20) {
            const double expected = c.hz > 20000 ? 20000.0 : c.hz;   // the highest the output sounds
            const Stretch all{true, 0, wav.samples.size()};
            EXPECT_NEAR(FrequencyOf(wav.samples, all, wav.rate), expected, expected * 0.01);
        }
    }
}

TEST_F(ToneFiles, SilenceSegmentsAreSilent)
{
    const Wav wav = Render({{0, 40}, {1000, 10}, {0, 3}});
    ASSERT_EQ(wav.samples.size(), 53u * 48);
    for (size_t i = 0; i < 40 * 48; ++i)
        ASSERT_EQ(wav.samples[i], 0) << i;
    for (size_t i = 50 * 48; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], 0) << i;
}

TEST_F(ToneFiles, FailuresAreReportedAndDoNotHang)
{
    EXPECT_FALSE(RenderToneSequenceToWav(AlarmSequence(), (m_dir / "no-such-folder" / "x.wav").string()));
    EXPECT_FALSE(RenderToneSequenceToWav({}, (m_dir / "empty.wav").string()));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "empty.wav"));
}

namespace {

// Everything the process writes to its standard error while fn runs.
template <typename Fn>
std::string StderrOf(Fn fn)
{
    std::fflush(stderr);
    char path[] = "/tmp/suvane-stderr-XXXXXX";
    const int capture = mkstemp(path);
    const int saved = dup(2);
    dup2(capture, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[512];
    lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = read(capture, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(capture);
    unlink(path);
    return text;
}

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(Beep, BlocksForItsLengthAndSaysNothing)
{
    ASSERT_TRUE(EnsureGStreamer());
    for (const uint32_t ms : {100u, 250u}) {
        int64_t elapsed = 0;
        const std::string said = StderrOf([&] {
            const auto start = std::chrono::steady_clock::now();
            Beep(1000, ms);
            elapsed = MsSince(start);
        });
        EXPECT_EQ(said, "");
        EXPECT_GE(elapsed, static_cast<int64_t>(ms) - 10);
        EXPECT_LT(elapsed, static_cast<int64_t>(ms) + 2000 + 10000) << "bounded wait";
    }
}

TEST(Beep, AlarmPlaysItsWholeSequence)
{
    ASSERT_TRUE(EnsureGStreamer());
    const auto start = std::chrono::steady_clock::now();
    const std::string said = StderrOf([] { PlayAlarm(); });
    const int64_t elapsed = MsSince(start);
    EXPECT_EQ(said, "");
    EXPECT_GE(elapsed, 340);
    EXPECT_LT(elapsed, 350 + 2000 + 10000);
}

TEST(Beep, OverlappingAlarmsBothFinish)
{
    ASSERT_TRUE(EnsureGStreamer());
    std::vector<int64_t> took(3, -1);
    std::vector<std::thread> alarms;
    for (int64_t& ms : took) {
        alarms.emplace_back([&ms] {
            const auto start = std::chrono::steady_clock::now();
            PlayAlarm();
            ms = MsSince(start);
        });
    }
    for (std::thread& t : alarms)
        t.join();
    for (const int64_t ms : took) {
        EXPECT_GE(ms, 340);
        EXPECT_LT(ms, 350 + 2000 + 10000);
    }
}

TEST(Beep, FrequencyOutsideTheAcceptedRangeIsRefusedAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    for (const uint32_t hz : {0u, 36u, 32768u, 100000u})
        EXPECT_FALSE(Beep(hz, 60000)) << hz;
    EXPECT_TRUE(Beep(1000, 0));
    EXPECT_LT(MsSince(start), 10000) << "refused without playing";
}

// The output is chosen in a fixed order from what the machine has; a server or a device
// without its sink, or a sink without its server or device, does not count.
TEST(AudioOutputChoice, FirstOfPulsePipeWireAlsaElseSilent)
{
    struct Case {
        AudioEnvironment machine;
        AudioOutput want;
    };
    const Case cases[] = {
        {{}, AudioOutput::Silent},
        {{true, true, true, true, true, true}, AudioOutput::PulseAudio},
        {{true, false, true, true, true, true}, AudioOutput::PipeWire},
        {{false, true, true, true, true, true}, AudioOutput::PipeWire},
        {{false, true, false, true, true, true}, AudioOutput::Alsa},
        {{false, true, true, false, true, true}, AudioOutput::Alsa},
        {{false, true, false, false, true, false}, AudioOutput::Silent},
        {{false, false, false, false, false, true}, AudioOutput::Silent},
        {{true, false, false, false, false, false}, AudioOutput::Silent},
    };
    for (const Case& c : cases) {
        const AudioEnvironment& m = c.machine;
        EXPECT_EQ(ChooseAudioOutput(m), c.want) << m.pulseServer << m.pulseSink << m.pipewireServer << m.pipewireSink
                                                 << m.alsaDevice << m.alsaSink;
    }
    EXPECT_STREQ(AudioOutputFactory(AudioOutput::PulseAudio), "pulsesink");
    EXPECT_STREQ(AudioOutputFactory(AudioOutput::PipeWire), "pipewiresink");
    EXPECT_STREQ(AudioOutputFactory(AudioOutput::Alsa), "alsasink");
    EXPECT_STREQ(AudioOutputFactory(AudioOutput::Silent), "fakesink");
}

namespace {

// A listening Unix socket at path, as a sound server leaves in its runtime folder.
int ListenAt(const std::filesystem::path& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
        ADD_FAILURE() << "cannot listen at " << path;
    return fd;
}

void Touch(const std::filesystem::path& path) { std::ofstream(path).put('\0'); }

} // namespace

// The probe finds the servers by their sockets (a plain file there is no server) and a
// device by a playback node (a capture node is none).
TEST(AudioOutputChoice, ProbeFindsServersBySocketAndDevicesByPlaybackNode)
{
    ASSERT_TRUE(EnsureGStreamer());
    const char* pulseServer = std::getenv("PULSE_SERVER");
    const std::string savedPulseServer = pulseServer ? pulseServer : "";
    unsetenv("PULSE_SERVER");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("suvane-audio-" + std::to_string(getpid()));
    const std::filesystem::path run = dir / "run", snd = dir / "snd";
    std::filesystem::create_directories(run / "pulse");
    std::filesystem::create_directories(snd);

    Touch(run / "pulse" / "native");
    Touch(snd / "pcmC0D0c");
    Touch(snd / "controlC0");
    AudioEnvironment found = ProbeAudioEnvironment(run, snd);
    EXPECT_FALSE(found.pulseServer) << "a plain file";
    EXPECT_FALSE(found.pipewireServer);
    EXPECT_FALSE(found.alsaDevice) << "only a capture node";
    EXPECT_EQ(ChooseAudioOutput(found), AudioOutput::Silent);
    EXPECT_FALSE(ProbeAudioEnvironment("", dir / "missing").alsaDevice);

    std::filesystem::remove(run / "pulse" / "native");
    const int pulse = ListenAt(run / "pulse" / "native");
    const int pipewire = ListenAt(run / "pipewire-0");
    Touch(snd / "pcmC1D3p");
    found = ProbeAudioEnvironment(run, snd);
    EXPECT_TRUE(found.pulseServer);
    EXPECT_TRUE(found.pipewireServer);
    EXPECT_TRUE(found.alsaDevice);
    // The sinks are what this machine has installed; the set-up installs these two.
    EXPECT_TRUE(found.pulseSink);
    EXPECT_TRUE(found.alsaSink);

    close(pulse);
    close(pipewire);
    std::filesystem::remove_all(dir);
    if (!savedPulseServer.empty())
        setenv("PULSE_SERVER", savedPulseServer.c_str(), 1);
}
