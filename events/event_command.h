// The commands run when an event starts and ends ([Config] OnEventStart, OnEventEnd). The
// command text is split into words here, never by a shell, and the placeholders are replaced
// inside the words afterwards, so a clip name with blanks or quotes stays one argument and
// cannot change what runs.
#pragma once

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

// What the placeholders stand for.
struct CommandValues {
    std::string clipPath;      // %f
    std::string picturePath;   // %p
    std::string startTime;     // %t
    std::string peakObjects;   // %n
};

// word with %f, %p, %t and %n replaced and %% made %; any other % stays as it is.
std::string ExpandPlaceholders(std::string_view word, const CommandValues& values);

// Runs commands in the background: the program is started with its output going nowhere, and a
// thread of its own waits for it, so no caller ever waits. A command that cannot be split, not
// be started, or ends with a failure is reported once per command text through the report
// function (on the waiting thread); later failures of the same text stay silent.
class CommandRunner {
public:
    using Report = std::function<void(const std::string& message)>;
    explicit CommandRunner(Report report);
    ~CommandRunner();   // reports stop; running commands go on by themselves
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Starts commandText with values; an empty text runs nothing.
    void Run(const std::string& commandText, const CommandValues& values);
    // Waits up to timeoutMs until no command started here is running; true when none is.
    bool WaitIdle(int timeoutMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The Japanese texts of the reports.
std::string CommandNotStartedText(const std::string& command, const std::string& reason);
std::string CommandFailedText(const std::string& command, int exitCode);
