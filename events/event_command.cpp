/*
 * Runs a command line as a child process and reports its failures. Run turns the text into words
 * and hands them to a detached thread, which spawns the process and waits for its end. The runner
 * and its threads share one State through shared_ptr; its mutex guards the running count that
 * WaitIdle waits on, the report function and the set of texts already reported.
 */
#include "event_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

extern char** environ;

// inWord is kept apart from the content of word so that quotes can make an empty argument: ''
// yields one empty word, while blanks yield none. Adjacent pieces join until a blank: a"b c"'d'
// becomes the single word ab cd.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text, std::string* error)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    auto fail = [&](const char* why) -> std::optional<std::vector<std::string>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return fail("閉じていない ' があります");
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
            inWord = true;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Stepping over the backslash also keeps an escaped quote from ending the loop.
                // Any other backslash stays: "a\"b\c" gives a"b\c.
                if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\'))
                    ++j;
                word += text[j];
            }
            if (j >= text.size())
                return fail("閉じていない \" があります");
            i = j;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= text.size())
                return fail("末尾に \\ があります");
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// One pass over word, so a % inside an inserted value is not expanded again. %%f gives %f: the
// second % is consumed with the first and f is then copied as plain text.
std::string ExpandPlaceholders(std::string_view word, const CommandValues& v)
{
    std::string out;
    out.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%' || i + 1 >= word.size()) {
            out += word[i];
            continue;
        }
        switch (word[i + 1]) {
        case 'f': out += v.clipPath; break;
        case 'p': out += v.picturePath; break;
        case 't': out += v.startTime; break;
        case 'n': out += v.peakObjects; break;
        case '%': out += '%'; break;
        default: out += word[i]; continue;   // not a placeholder: the next character stays too
        }
        ++i;
    }
    return out;
}

std::string CommandNotStartedText(const std::string& command, const std::string& reason)
{
    return "イベントのコマンドを実行できません。\n" + command + "\n(" + reason + ")";
}

std::string CommandFailedText(const std::string& command, int exitCode)
{
    return "イベントのコマンドが失敗しました(終了コード " + std::to_string(exitCode) + ")。\n" + command;
}

struct CommandRunner::State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    Report report;                  // cleared when the runner goes
    std::set<std::string> reported; // command texts already reported

    void ReportOnce(const std::string& command, const std::string& message)
    {
        Report copy;
        {
            // The lock covers only the checks and the copy; the report runs unlocked, so it may
            // call Run without deadlocking on this mutex. Without a report function the text is
            // not marked as reported.
            std::lock_guard lock(mutex);
            if (!report || !reported.insert(command).second)
                return;
            copy = report;
        }
        copy(message);
    }
    void Done()
    {
        std::lock_guard lock(mutex);
        if (--running == 0)
            idle.notify_all();
    }
};

CommandRunner::CommandRunner(Report report) : m_state(std::make_shared<State>())
{
    m_state->report = std::move(report);
}

// The threads keep their own reference to State, so the mutex and the count outlive the runner;
// only the report function is dropped.
CommandRunner::~CommandRunner()
{
    std::lock_guard lock(m_state->mutex);
    m_state->report = {};
}

namespace {

// Starts the words with standard input, output and error on /dev/null, in a session of its
// own (a signal to the program's terminal does not reach it). The pid, or the errno.
pid_t Spawn(const std::vector<std::string>& words, int& error)
{
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked or ignored signal is inherited by a new program, so the child is given an empty
    // mask and default handling.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, and looks argv[0] up in PATH
    // when it has no slash.
    error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

void CommandRunner::Run(const std::string& commandText, const CommandValues& values)
{
    std::string why;
    const auto split = SplitCommandWords(commandText, &why);
    if (!split) {
        m_state->ReportOnce(commandText, CommandNotStartedText(commandText, why));
        return;
    }
    if (split->empty())
        return;
    std::vector<std::string> words;
    for (const std::string& w : *split)
        words.push_back(ExpandPlaceholders(w, values));

    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        // Counted before the thread exists, so a WaitIdle right after Run cannot miss this
        // command. Done must be called once for it on each path below.
        ++state->running;
    }
    try {
        std::thread([state, words = std::move(words), commandText] {
            int error = 0;
            const pid_t pid = Spawn(words, error);
            if (pid < 0) {
                state->ReportOnce(commandText, CommandNotStartedText(commandText, std::strerror(error)));
            } else {
                int status = 0;
                // A signal may interrupt the wait; trying again lets the child be reaped, so it
                // does not stay as a zombie.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                // A death by signal is reported as shells do, as 128 plus the signal number:
                // SIGKILL, 9, gives 137. Exit code 0 reports nothing.
                if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                    state->ReportOnce(commandText, CommandFailedText(commandText, WEXITSTATUS(status)));
                else if (WIFSIGNALED(status))
                    state->ReportOnce(commandText, CommandFailedText(commandText, 128 + WTERMSIG(status)));
            }
            // Comes last, so this thread's report has been made when WaitIdle sees the count at
            // zero.
            state->Done();
        }).detach();
    } catch (const std::system_error&) {
        state->Done();
        state->ReportOnce(commandText, CommandNotStartedText(commandText, "no thread"));
    }
}

bool CommandRunner::WaitIdle(int timeoutMs)
{
    // The wait releases the mutex, so Done can lower the count meanwhile.
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state->running == 0; });
}
