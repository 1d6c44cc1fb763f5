/*
 * Turns a configured command text into a running process and sees it through to its end. Run
 * splits the text into words, fills in the placeholders, checks the bound and spawns the program,
 * then adds it to a list of children. One watcher thread sleeps in poll on an eventfd and the
 * children's pidfds, and reaps what has ended. Callers and watcher share a State under one mutex,
 * which is released before the report callback is called. Finish changes the watcher's task from
 * waiting to ending what is left, and joins it.
 */
#include "event_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

// One pass with a current word and a flag. The flag, not the word's length, decides whether a word
// exists, so a pair of quotes with nothing between them still gives an empty argument. Quoted and
// plain pieces that touch join up: a'b c'd is the single word ab cd.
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
                // The backslash is dropped only before a quote or another backslash; before
                // anything else it stays, so "a\n" keeps all three characters. Stepping over the
                // escaped quote here also keeps the loop condition from taking it for the closing
                // one.
                if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\'))
                    ++j;
                word += text[j];
            }
            if (j >= text.size())
                return fail("閉じていない \" があります");
            // Left on the closing quote; the loop's own increment moves past it.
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

// Goes over the word once and appends values to a separate string, so a value that itself contains
// a percent sign is not expanded again. For example %%f becomes %f, not the clip's path.
std::string ExpandPlaceholders(std::string_view word, const CommandValues& v)
{
    std::string out;
    out.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        // A percent sign at the very end has no letter after it and is copied as it is.
        if (word[i] != '%' || i + 1 >= word.size()) {
            out += word[i];
            continue;
        }
        switch (word[i + 1]) {
        case 'f': out += v.clipPath; break;
        case 'F': out += v.writingPath; break;
        case 'p': out += v.picturePath; break;
        case 't': out += v.startTime; break;
        case 'n': out += v.peakObjects; break;
        case 'c': out += v.camera; break;
        case 'k': out += v.kind; break;
        case '%': out += '%'; break;
        // This continue belongs to the for loop and skips the extra increment below, so with %x
        // the percent sign is copied now and the x on the next round.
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

std::string CommandSkippedText(const std::string& command, int maxRunning)
{
    return "イベントのコマンドを実行しませんでした。同時に実行できるコマンドは " + std::to_string(maxRunning) +
           " 個までです。\n" + command;
}

namespace {

using Clock = std::chrono::steady_clock;

// What a report is about: a failure (not started, or ended badly) or a skipped start.
enum class ReportKind { Failure, Skipped };

// An entry owns its pidfd and stands for a process not yet waited for. The command is the text
// before splitting and expansion, since Run counts by it and reports are keyed by it.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;   // readable once the process has ended; -1 where the kernel has none
    std::string command;
};

// The result is also -1 when the call fails at run time; the watcher then looks after that child
// by polling.
int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));   // close-on-exec by itself
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

// Needs at least one word, because argv[0] is the program to look up. The argv array only points
// into words, so words must stay unchanged until the spawn call returns.
pid_t SpawnDetached(const std::vector<std::string>& words, int& error)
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
    // Sockets, the clip being written, the locks: none of the program's descriptors but the
    // three reaches the command, whether or not it was opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    // A spawned program inherits the calling thread's blocked signals, and ignored signals stay
    // ignored across exec. The empty mask and the default actions undo both, so that SIGTERM can
    // end the command whatever this process has set.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The new session makes the child the leader of its own process group, with a group id equal
    // to its pid. SignalAll relies on that when it signals the negative pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // The error number is the return value here; errno is not used.
    error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// What the callers' threads and the watcher share. The mutex guards the report, the bound, the
// lists, the counter and the finishing flag; wakeFd is set before the watcher starts and closed
// after it has been joined.
struct CommandRunner::State {
    explicit State(Report r, int max) : report(std::move(r)), maxRunning(std::max(1, max)) {}

    mutable std::mutex mutex;
    std::condition_variable idle;
    Report report;   // cleared when the runner finishes
    int maxRunning;   // of one command text
    // Kind and text together form the key, so one command can be reported once as failed and once
    // as skipped. A second failure stays silent even when its reason differs.
    std::set<std::pair<ReportKind, std::string>> reported;
    std::vector<Child> children;   // running, not reaped yet
    size_t reportsDue = 0;         // failures of reaped commands not yet handed to the report
    bool finishing = false;        // no command starts any more; the watcher ends the rest
    int wakeFd = -1;               // an eventfd that wakes the watcher
    std::thread watcher;           // "suvane-commands", started with the first command

    // The callback is copied under the lock and called after it is released, so a report that
    // calls Run or Running does not deadlock on the mutex.
    void ReportOnce(ReportKind kind, const std::string& command, const std::string& message)
    {
        Report copy;
        {
            std::lock_guard lock(mutex);
            if (!report || !reported.insert({kind, command}).second)
                return;
            copy = report;
        }
        copy(command, message);
    }

    // Adds one to the eventfd's counter. Several wakes before the watcher reads are merged into
    // one, which is enough because it looks at the whole state each round.
    void Wake() const
    {
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    // Reaps the commands that have ended; their failures are reported.
    void Reap()
    {
        // Collected under the lock and reported after it, since ReportOnce takes the same mutex.
        std::vector<std::pair<std::string, int>> failed;   // command, exit code
        {
            std::lock_guard lock(mutex);
            for (auto it = children.begin(); it != children.end();) {
                int status = 0;
                pid_t got;
                while ((got = ::waitpid(it->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
                }
                if (got == 0) {
                    ++it;
                    continue;
                }
                // A signal's number is added to 128 as shells do: SIGKILL, 9, is reported as 137.
                // Deaths by signal are left out while finishing, because the watcher itself sends
                // those signals then. A failed waitpid drops the child without a report.
                if (got > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
                    failed.emplace_back(it->command, WEXITSTATUS(status));
                else if (got > 0 && WIFSIGNALED(status) && !finishing)
                    failed.emplace_back(it->command, 128 + WTERMSIG(status));
                if (it->pidfd >= 0)
                    ::close(it->pidfd);
                it = children.erase(it);
            }
            // Idle once the failures of what was reaped have been told too.
            reportsDue += failed.size();
            if (children.empty() && reportsDue == 0)
                idle.notify_all();
        }
        for (const auto& [command, code] : failed)
            ReportOnce(ReportKind::Failure, command, CommandFailedText(command, code));
        if (!failed.empty()) {
            std::lock_guard lock(mutex);
            reportsDue -= failed.size();
            if (children.empty() && reportsDue == 0)
                idle.notify_all();
        }
    }

    // Holding the lock keeps Reap from running meanwhile. A listed child has not been waited for,
    // so its pid cannot have passed to another process.
    void SignalAll(int signal)
    {
        std::lock_guard lock(mutex);
        for (const Child& child : children)
            if (::kill(-child.pid, signal) != 0)   // the group, or the command alone if it left it
                ::kill(child.pid, signal);
    }

    // Each round takes a snapshot of the children, sends the signals that are due, sleeps until
    // something happens or a deadline comes, and reaps. It returns only once finishing is set,
    // when no child is left or the last deadline has passed.
    void Watch()
    {
        pthread_setname_np(pthread_self(), "suvane-commands");
        Clock::time_point termAt{}, killAt{}, giveUpAt{};
        bool termSent = false, killSent = false, endsSet = false;
        std::vector<pollfd> fds;
        for (;;) {
            bool anyWithoutPidfd = false;
            bool ending = false;
            // Index 0 is always the eventfd; the check after poll depends on it.
            fds.assign(1, pollfd{wakeFd, POLLIN, 0});
            {
                std::lock_guard lock(mutex);
                ending = finishing;
                for (const Child& child : children) {
                    if (child.pidfd >= 0)
                        fds.push_back(pollfd{child.pidfd, POLLIN, 0});
                    else
                        anyWithoutPidfd = true;
                }
                if (ending && children.empty())
                    return;
            }
            const Clock::time_point now = Clock::now();
            // The deadlines are fixed once, in the first round that sees finishing: SIGTERM after
            // 1000 ms, SIGKILL after 2000 ms, giving up after 3000 ms.
            if (ending && !endsSet) {
                endsSet = true;
                termAt = now + std::chrono::milliseconds(kExitGraceMs);
                killAt = termAt + std::chrono::milliseconds(kExitTermGraceMs);
                giveUpAt = killAt + std::chrono::milliseconds(1000);
            }
            if (ending && !termSent && now >= termAt) {
                termSent = true;
                SignalAll(SIGTERM);
            }
            if (ending && !killSent && now >= killAt) {
                killSent = true;
                SignalAll(SIGKILL);
            }
            if (ending && now >= giveUpAt)
                return;   // a process that even SIGKILL does not end at once (a hung disk): leave it
            // A child without a pidfd cannot wake poll, so it is looked for every 100 ms;
            // otherwise the sleep has no limit.
            int timeoutMs = anyWithoutPidfd ? 100 : -1;
            if (ending) {
                const Clock::time_point next = !termSent ? termAt : !killSent ? killAt : giveUpAt;
                // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would make the loop
                // spin until the deadline. Deadlines already reached were handled above, so the
                // value is positive and cannot turn into poll's endless wait.
                const int untilNext = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
                timeoutMs = timeoutMs < 0 ? untilNext : std::min(timeoutMs, untilNext);
            }
            if (::poll(fds.data(), fds.size(), timeoutMs) > 0 && (fds[0].revents & POLLIN)) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
            }
            // Runs whatever poll returned and tries each child, so it does not matter which
            // descriptor became readable or whether a signal interrupted the sleep.
            Reap();
        }
    }
};

CommandRunner::CommandRunner(Report report, int maxRunning)
    : m_state(std::make_unique<State>(std::move(report), maxRunning))
{
    // Non-blocking, so that neither a wake nor the watcher's read can hang.
    m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The descriptor is closed only after Finish has joined the watcher, which polls it.
CommandRunner::~CommandRunner()
{
    Finish();
    if (m_state->wakeFd >= 0)
        ::close(m_state->wakeFd);
}

// Splitting comes before expansion, so blanks in a value cannot make new words. The outcome is
// noted under the lock and reported after it.
void CommandRunner::Run(const std::string& commandText, const CommandValues& values)
{
    State& state = *m_state;
    std::string why;
    const auto split = SplitCommandWords(commandText, &why);
    if (!split) {
        state.ReportOnce(ReportKind::Failure, commandText, CommandNotStartedText(commandText, why));
        return;
    }
    if (split->empty())
        return;
    std::vector<std::string> words;
    for (const std::string& w : *split)
        words.push_back(ExpandPlaceholders(w, values));

    std::string notStarted;
    bool skipped = false;
    int skippedAt = 0;
    {
        // Held from the count to the insertion: two callers cannot both take the last free place,
        // and Finish cannot slip in between the check and the new child. Reap is kept out too, so
        // even a command that ends at once keeps its pid until its pidfd is opened.
        std::lock_guard lock(state.mutex);
        if (state.finishing)
            return;
        const auto same = std::count_if(state.children.begin(), state.children.end(),
                                        [&](const Child& child) { return child.command == commandText; });
        if (same >= state.maxRunning) {
            skipped = true;
            skippedAt = state.maxRunning;
        } else if (state.wakeFd < 0) {
            notStarted = std::strerror(EMFILE);
        } else {
            // Started before the command, so that no process runs without something to reap it. If
            // the thread cannot be created, nothing is spawned and the next Run tries again.
            if (!state.watcher.joinable()) {
                try {
                    state.watcher = std::thread([&state] { state.Watch(); });
                } catch (const std::system_error&) {
                    notStarted = "no thread";
                }
            }
            if (notStarted.empty()) {
                int error = 0;
                const pid_t pid = SpawnDetached(words, error);
                if (pid < 0) {
                    notStarted = std::strerror(error);
                } else {
                    state.children.push_back(Child{pid, OpenPidfd(pid), commandText});
                    // The watcher may be asleep on a set of descriptors that lacks the new child;
                    // waking it makes it build the set again.
                    state.Wake();
                }
            }
        }
    }
    if (skipped)
        state.ReportOnce(ReportKind::Skipped, commandText, CommandSkippedText(commandText, skippedAt));
    else if (!notStarted.empty())
        state.ReportOnce(ReportKind::Failure, commandText, CommandNotStartedText(commandText, notStarted));
}

bool CommandRunner::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_state->children.empty() && m_state->reportsDue == 0; });
}

// Lowering the bound stops nothing that already runs; new starts are skipped until enough commands
// of that text have ended.
void CommandRunner::SetMaxRunning(int maxRunning)
{
    std::lock_guard lock(m_state->mutex);
    m_state->maxRunning = std::max(1, maxRunning);
}

// A snapshot: a command that has ended but is not reaped yet is still listed.
std::vector<int> CommandRunner::Running() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<int> pids;
    for (const Child& child : m_state->children)
        pids.push_back(child.pid);
    return pids;
}

// Must not be called from a report on the watcher's thread, which would then join itself. A second
// call finds no thread to join and no children, and changes nothing.
void CommandRunner::Finish()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->report = {};
        m_state->finishing = true;
    }
    m_state->Wake();
    if (m_state->watcher.joinable())
        m_state->watcher.join();
    // What is left did not go even on SIGKILL: it is left to itself, unwatched.
    std::lock_guard lock(m_state->mutex);
    for (Child& child : m_state->children)
        if (child.pidfd >= 0)
            ::close(child.pidfd);
    m_state->children.clear();
    m_state->idle.notify_all();
}
