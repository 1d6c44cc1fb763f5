#include "clip_name_retry.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <pthread.h>

#include "clip_file.h"

ClipNameRetry::ClipNameRetry(std::chrono::milliseconds every) : m_every(every) {}

ClipNameRetry::~ClipNameRetry() { Stop(); }

bool ClipNameRetry::WorthRetrying(int errorNumber)
{
    switch (errorNumber) {
    case EROFS:    // a file system mounted read-only, or a read-only bind of the folder
    case EACCES:   // no write permission on the folder
    case EPERM:    // an immutable or append-only folder
    case ENOSPC:   // no room for the name in the folder
    case EDQUOT:
    case EBUSY:
        return true;
    default:
        return false;
    }
}

bool ClipNameRetry::Add(const std::string& unfinishedPath, const std::string& finalPath, NamedFn onNamed)
{
    std::lock_guard lock(m_mutex);
    if (m_stop || m_waiting.size() >= kMostWaiting)
        return false;
    m_waiting.push_back({unfinishedPath, finalPath, std::move(onNamed)});
    if (!m_running) {
        // A thread that found nothing left has let go of the lock for good and is ending.
        if (m_thread.joinable())
            m_thread.join();
        m_running = true;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            m_running = false;
            m_waiting.pop_back();
            return false;
        }
    }
    return true;
}

size_t ClipNameRetry::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

uint64_t ClipNameRetry::Rounds() const
{
    std::lock_guard lock(m_mutex);
    return m_rounds;
}

void ClipNameRetry::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ClipNameRetry::Run()
{
    pthread_setname_np(pthread_self(), "suvane-rename");
    std::unique_lock lock(m_mutex);
    while (!m_stop && !m_waiting.empty()) {
        if (m_wake.wait_for(lock, m_every, [&] { return m_stop; }))
            break;
        const std::vector<Clip> round = m_waiting;
        lock.unlock();
        std::vector<const Clip*> named, done;
        for (const Clip& c : round) {
            std::string why;
            const bool ok = FinishClipFile(c.unfinished, c.final, &why);
            const int error = errno;
            if (ok) {
                named.push_back(&c);
                done.push_back(&c);
            } else if (!WorthRetrying(error)) {
                done.push_back(&c);   // gone, or another fault: the start-up repair looks at it
            }
        }
        for (const Clip* c : named)
            if (c->onNamed)
                c->onNamed();
        lock.lock();
        ++m_rounds;
        for (const Clip* c : done)
            m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                           [&](const Clip& w) { return w.unfinished == c->unfinished; }),
                            m_waiting.end());
    }
    m_running = false;
}
