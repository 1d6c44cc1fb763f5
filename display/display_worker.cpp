#include "display_worker.h"

#include <pthread.h>

void DisplayWorker::Start()
{
    if (m_thread.joinable())
        return;
    m_loop.ClearStop();
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "suvane-display");
        m_loop.Run();
    });
}

void DisplayWorker::Stop()
{
    if (!m_thread.joinable())
        return;
    m_loop.RequestStop();
    m_thread.join();
}
