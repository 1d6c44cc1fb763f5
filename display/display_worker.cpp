/*
 * Owns the loop's thread; m_thread stays joinable until Stop joins it, which Start and Running
 * rely on.
 */
#include "display_worker.h"

#include <pthread.h>

void DisplayWorker::Start()
{
    if (m_thread.joinable())
        return;
    m_loop.ClearStop();
    m_done = false;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "suvane-display");
        m_loop.Run();
        // Set before m_finished runs, so that a serve it wakes finds the loop marked as ended.
        m_done = true;
        if (m_finished)
            m_finished();
    });
}

void DisplayWorker::Stop()
{
    Stop({});
}

void DisplayWorker::Stop(const std::function<void()>& serve)
{
    if (!m_thread.joinable())
        return;
    m_loop.RequestStop();
    if (serve)
        while (!m_done.load())
            serve();
    m_thread.join();
}
