// DisplayWorker: runs a DisplayLoop on a thread of its own (named "suvane-display") until it
// is stopped. The view runs the program's worker through it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "display_loop.h"

class DisplayWorker {
public:
    // finished: called on the worker's thread once its loop has ended, so that a thread
    // stopping it while it serves other work (Stop with serve) wakes up.
    explicit DisplayWorker(DisplayLoop& loop, std::function<void()> finished = {})
        : m_loop(loop), m_finished(std::move(finished))
    {
    }
    ~DisplayWorker() { Stop(); }
    DisplayWorker(const DisplayWorker&) = delete;
    DisplayWorker& operator=(const DisplayWorker&) = delete;

    // Clears the stop flag, then runs the loop (set-up, cycles, end) on a new thread. As the
    // flag is cleared before the thread exists, a Stop right after Start is never lost.
    // Does nothing while the worker runs.
    void Start();

    // Sets the stop flag and waits until the loop has ended (at most one cycle, plus a pass
    // and a drawing in progress). Does nothing when the worker does not run.
    void Stop();
    // The same for a thread the worker may be waiting for (the user-interface thread, which
    // carries out the capture operations the worker asks of it): until the loop has ended it
    // calls serve, which serves that thread's pending work and may block until there is more
    // or until `finished` has been called.
    void Stop(const std::function<void()>& serve);

    bool Running() const { return m_thread.joinable(); }

private:
    DisplayLoop& m_loop;
    std::function<void()> m_finished;
    std::thread m_thread;
    std::atomic<bool> m_done{false};   // the loop has ended
};
