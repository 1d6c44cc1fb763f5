// suvane-replay: the detection engine on a video file, one JSON line per detection pass.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_size_signal.h"
#include "replay.h"
#include "replay_arguments.h"

namespace {
std::atomic<int> g_stopSignal{0};
pthread_t g_mainThread;

// The replay sees the flag between frames. A signal taken by a streaming thread is passed on to
// the main thread, whose write to a full pipe (a reader that stopped reading) it interrupts.
void OnStopSignal(int signal)
{
    g_stopSignal.store(signal);
    if (!pthread_equal(pthread_self(), g_mainThread))
        pthread_kill(g_mainThread, signal);
}

// SIGTERM and SIGINT end the replay with its clips finished (or removed, when the output could
// not be written), never with a hidden unfinished file left behind. A SIGINT ignored from the
// start (a background job of a shell) stays ignored.
void CatchStopSignals()
{
    g_mainThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no restart: a write blocked on the output returns
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && signal == SIGINT && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    const ReplayArguments parsed = ParseReplayArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(kReplayUsage, stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "suvane-replay: %s\n%s", parsed.error.c_str(), kReplayUsage);
        return kReplayCannotStart;
    }
    ReplayOptions options = parsed.options;
    CatchStopSignals();
    options.stopSignal = &g_stopSignal;
    // A clip that reaches the file size limit fails as on a full disk, with its message.
    IgnoreFileSizeSignal();

    // Each pass's line goes out as the pass happens, also into a pipe. A line that cannot be
    // written (a full disk, /dev/full) ends the replay: its output would be lost.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int writeErrno = 0;
    const auto writeLine = [&](const std::string& line) {
        if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0)
            return true;
        writeErrno = errno;
        return false;
    };
    const auto outputFailed = [&] {
        std::fprintf(stderr, "suvane-replay: standard output: %s\n",
                     std::strerror(writeErrno != 0 ? writeErrno : EIO));
        return kReplayOutputFailed;
    };
    const ReplayResult result =
        RunReplay(options, [&](const PassReport& report) { return writeLine(FormatPassJson(report) + "\n"); });
    // A model that could not be loaded: told once, the replay ran with the filter off.
    if (!result.notice.empty())
        std::fprintf(stderr, "suvane-replay: %s\n", result.notice.c_str());
    if (const int signal = g_stopSignal.load(); signal != 0 && (result.stopped || result.exitCode == 128 + signal)) {
        // Clips finished so far stay; one cut off by an output that could not be written is removed.
        const char* name = sigabbrev_np(signal);
        std::fprintf(stderr, "suvane-replay: %s: stopped by %s\n", options.videoPath.c_str(),
                     name ? ("SIG" + std::string(name)).c_str() : std::to_string(signal).c_str());
        return 128 + signal;
    }
    if (result.stopped)
        return outputFailed();
    if (result.exitCode != kReplayOk) {
        std::fflush(stdout);
        std::fprintf(stderr, "suvane-replay: %s\n", result.error.c_str());
        return result.exitCode;
    }
    if (!writeLine(FormatSummaryJson(result.summary) + "\n"))
        return outputFailed();
    return 0;
}
