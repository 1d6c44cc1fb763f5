// DisplayWorker: runs a DisplayLoop on a thread of its own until it is stopped.
#pragma once

#include <thread>

#include "display_loop.h"

class DisplayWorker {
public:
    explicit DisplayWorker(DisplayLoop& loop) : m_loop(loop) {}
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

    bool Running() const { return m_thread.joinable(); }

private:
    DisplayLoop& m_loop;
    std::thread m_thread;
};
