// The program itself as a child process, as a user's machine runs it: the executable with a
// profile of the test's own (copies started on one profile share their locks, as copies run
// from one folder do), the demo camera, and waits with generous deadlines so that a broken
// child fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A folder for the program's "Suvane.ini" and the files it writes.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& ini = "")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "suvane-program-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        m_dir = pattern;
        std::ofstream(Profile()) << ini;
    }
    ~ProgramFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& Dir() const { return m_dir; }
    std::string Profile() const { return (m_dir / "Suvane.ini").string(); }
    std::string operator/(const std::string& name) const { return (m_dir / name).string(); }

private:
    std::filesystem::path m_dir;
};

// A runtime folder as a session gives one: the user's, mode 0700.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "suvane-runtime-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_dir = pattern;
        ::chmod(m_dir.c_str(), 0700);
    }
    ~RuntimeFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Env() const { return "XDG_RUNTIME_DIR=" + m_dir; }

private:
    std::string m_dir;
};

struct ProgramOptions {
    std::vector<std::string> environment;        // "NAME=value", over the test's own
    rlim_t fileSizeLimit = RLIM_INFINITY;         // RLIMIT_FSIZE of the child
    // Run a copy of the executable in the folder, without --profile, so that it reads the
    // "Suvane.ini" beside it as a program unpacked into a folder of its own does.
    bool copyBesideProfile = false;
};

// One running copy of the program; killed at the end of the test if it is still there.
class ProgramProcess {
public:
    ProgramProcess(const ProgramFolder& folder, const ProgramOptions& options = {})
        : m_output(folder / ("output-" + std::to_string(++Counter()) + ".txt"))
    {
        std::string exe = SUVANE_EXE;
        const std::string profile = folder.Profile();
        if (options.copyBesideProfile) {
            // A hard link where the file system allows it, else a copy: /proc/self/exe then
            // names the folder either way.
            std::error_code ec;
            const std::string copy = folder / "Suvane";
            if (!std::filesystem::exists(copy))
                std::filesystem::create_hard_link(exe, copy, ec);
            if (ec)
                std::filesystem::copy_file(exe, copy, ec);
            exe = copy;
        }
        // The test's environment, with the demo camera alone and the options' entries over it.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<std::string> overrides = {"SUVANE_DEMO_CAMERA=only"};
        overrides.insert(overrides.end(), options.environment.begin(), options.environment.end());
        for (const std::string& o : overrides) {
            const std::string name = o.substr(0, o.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(o);
        }
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--profile"),
                        const_cast<char*>(profile.c_str()), nullptr};
        if (options.copyBesideProfile)
            argv[1] = nullptr;
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        const bool limited = options.fileSizeLimit != RLIM_INFINITY;

        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here to the exec. The signals a test process
            // may ignore or block are given back their default, as a login shell would.
            const int out = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGXFSZ, SIGPIPE, SIGTERM, SIGINT, SIGHUP})
                signal(s, SIG_DFL);
            if (limited)
                setrlimit(RLIMIT_FSIZE, &limit);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    ~ProgramProcess()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Signal(int number) const { return m_pid > 0 && !m_status && kill(m_pid, number) == 0; }

    // The wait status once the child has ended; empty while it runs after timeoutMs.
    std::optional<int> WaitExit(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_status && m_pid > 0) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
                m_status = status;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_status;
    }
    bool Running() { return !WaitExit(0); }

    // What the child wrote to its standard output and error, for failure messages.
    std::string Output() const
    {
        std::ifstream in(m_output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static int& Counter()
    {
        static int counter = 0;
        return counter;
    }

    std::string m_output;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// "exit 0", "exit 1", "signal 15 (Terminated)", for failure messages.
inline std::string DescribeStatus(const std::optional<int>& status)
{
    if (!status)
        return "still running";
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "signal " + std::to_string(WTERMSIG(*status)) + " (" + strsignal(WTERMSIG(*status)) + ")";
    return "status " + std::to_string(*status);
}

inline bool ExitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}
