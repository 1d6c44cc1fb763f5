/*
 * Runs a single worker over a first-in, first-out queue. Write adds a job and returns, Run takes
 * jobs one by one, and Drain and the destructor wait for it; the queue and both flags are guarded
 * by m_mutex.
 */
#include "event_writer.h"

#include <pthread.h>

#include "event_files.h"

EventWriter::EventWriter(Written written) : m_written(std::move(written))
{
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "event writer");
        Run();
    });
}

EventWriter::~EventWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EventWriter::Write(const std::string& folder, const EventRecord& record, const QImage& picture)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{folder, record, picture});
    }
    m_wake.notify_all();
}

void EventWriter::Drain()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the last job leaves it before its files are written.
    m_done.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
}

void EventWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;   // stopped, and everything written
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // Unlocked, so Write can queue more meanwhile. The callback must not call Drain, which
        // would wait for an m_busy that is cleared only after the callback returns.
        lock.unlock();
        std::string error;
        const bool ok = WriteEventFiles(job.folder, job.record, job.picture, error);
        if (m_written)
            m_written(job.record, job.folder, ok);
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}
