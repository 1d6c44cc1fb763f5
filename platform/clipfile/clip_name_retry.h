// Complete clips whose folder refused their final name for now (a read-only file system, no
// write permission, no room for the name): each keeps its unfinished name and is renamed as
// soon as the folder takes it again, tried every few seconds on a thread of its own
// ("suvane-rename"), so that a clip finished while its folder was read-only gets its name (and
// its event) without waiting for the next start. A clip still waiting when the object goes
// keeps its unfinished name; the start-up repair finishes it then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ClipNameRetry {
public:
    // Called on the retry's thread once the clip has its final name.
    using NamedFn = std::function<void()>;

    explicit ClipNameRetry(std::chrono::milliseconds every = std::chrono::seconds(2));
    ~ClipNameRetry();   // Stop()
    ClipNameRetry(const ClipNameRetry&) = delete;
    ClipNameRetry& operator=(const ClipNameRetry&) = delete;

    // Whether a failed rename's errno is one that passes when the folder is writable again.
    static bool WorthRetrying(int errorNumber);
    // More are not kept waiting: they are left to the start-up repair.
    static constexpr size_t kMostWaiting = 256;

    // Renames unfinishedPath to finalPath (FinishClipFile) as soon as the folder allows it.
    // False when too many wait already.
    bool Add(const std::string& unfinishedPath, const std::string& finalPath, NamedFn onNamed);
    // How many clips wait, and how many rounds of attempts were made so far.
    size_t Waiting() const;
    uint64_t Rounds() const;
    // Ends the thread; what waits keeps its unfinished name. Idempotent.
    void Stop();

private:
    struct Clip {
        std::string unfinished;
        std::string final;
        NamedFn onNamed;
    };
    void Run();

    const std::chrono::milliseconds m_every;
    mutable std::mutex m_mutex;          // guards the members below
    std::condition_variable m_wake;
    std::vector<Clip> m_waiting;
    bool m_stop = false;
    bool m_running = false;              // the thread runs (it ends when nothing waits)
    uint64_t m_rounds = 0;
    std::thread m_thread;
};
