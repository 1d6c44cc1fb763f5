// The commands run when an event starts and ends ([Config] OnEventStart, OnEventEnd). The
// command text is split into words here, never by a shell, and the placeholders are replaced
// inside the words afterwards, so a clip name with blanks or quotes stays one argument and
// cannot change what runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Words as a shell splits plain text, without anything else a shell does: blanks and tabs
// separate words; '...' keeps everything inside as it is; "..." keeps everything but \" and \\,
// which stand for " and \; outside quotes a backslash keeps the next character. Nothing for a
// quote left open or a backslash at the end (error then says which).
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text, std::string* error = nullptr);

// What the placeholders stand for. The start command gets %F, %t and %n (the clip is still being
// written and has no picture yet: %f and %p are empty); the end command gets %f, %p (empty when
// the event has no picture), %t and %n (%F is empty: nothing is being written any more).
struct CommandValues {
    std::string clipPath;      // %f: the finished clip
    std::string picturePath;   // %p
    std::string startTime;     // %t
    std::string peakObjects;   // %n
    std::string writingPath;   // %F: the clip while it is being written (its unfinished name)
    std::string camera;        // %c: the camera's name (the commands of a camera lost, found or tampered with)
    std::string kind;          // %k: what the camera's picture shows (camera-covered, camera-moved)
};

// word with %f, %F, %p, %t, %n, %c and %k replaced and %% made %; any other % stays as it is.
std::string ExpandPlaceholders(std::string_view word, const CommandValues& values);

// Starts the words (the first looked up on PATH) with standard input, output and error on
// /dev/null and no other descriptor of this process, in a session of its own (a signal to the
// program's terminal does not reach it, and the program with whatever it starts is one process
// group). The pid, or -1 with error set to the errno; the caller reaps it.
pid_t SpawnDetached(const std::vector<std::string>& words, int& error);

// How many commands of one text may run at once; one started while as many of its text run
// is skipped (so a start command that never ends cannot stop the end command).
inline constexpr int kMaxRunningCommands = 8;
// At the end, the commands still running get kExitGraceMs to end by themselves; then each one's
// process group (the command and whatever it started) is sent SIGTERM, and SIGKILL
// kExitTermGraceMs later.
inline constexpr int kExitGraceMs = 1000;
inline constexpr int kExitTermGraceMs = 1000;

// Runs commands in the background: the program is started with its standard input, output and
// error on /dev/null, no other descriptor of this process, in a session of its own; one
// watcher thread (started with the first command) reaps every command, so no caller ever
// waits. A command that cannot be split, not be started, or ends with a failure is reported once
// per command text; so is one skipped because kMaxRunningCommands of its text run already. Reports come on
// the caller's thread or the watcher's; later reports of the same kind and text stay silent.
class CommandRunner {
public:
    using Report = std::function<void(const std::string& command, const std::string& message)>;
    explicit CommandRunner(Report report, int maxRunning = kMaxRunningCommands);
    ~CommandRunner();   // Finish
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Starts commandText with values; an empty text runs nothing.
    void Run(const std::string& commandText, const CommandValues& values);
    // Waits up to timeoutMs until no command started here is running and the failure of every
    // one that ended has been reported; true when so.
    bool WaitIdle(int timeoutMs);
    // The bound for the commands started from now on (at least 1).
    void SetMaxRunning(int maxRunning);
    // The process ids of the commands running now.
    std::vector<int> Running() const;
    // The program ends: reports stop, no command starts any more, and the commands still
    // running are ended by the rule above (at most kExitGraceMs + kExitTermGraceMs, and a
    // second more for a process that does not go at once). Then the watcher is gone.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The condition under which the program shows a report (followed by a blank and the command).
inline constexpr const char* kEventCommandCondition = "event command";

// The Japanese texts of the reports.
std::string CommandNotStartedText(const std::string& command, const std::string& reason);
std::string CommandFailedText(const std::string& command, int exitCode);
std::string CommandSkippedText(const std::string& command, int maxRunning);
