/*
 * Start builds the source on the calling thread; a worker then opens it, reads the frame size,
 * closes it and queues the result to the owner's thread. Worker and destructor coordinate through
 * the shared block, whose mutex guards the session pointer and the cancel flag. m_running changes
 * only in Start and in the queued call, not on the worker.
 */
#include "source_probe.h"

#include <QPointer>

#include <pthread.h>

#include "camera_session.h"
#include "capture_source.h"
#include "frame_handoff.h"
#include "source_uri.h"

SourceProbe::SourceProbe(QObject* parent) : QObject(parent) {}

SourceProbe::~SourceProbe()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
        // Aborting under the lock keeps the worker from clearing the pointer and destroying its
        // session meanwhile.
        if (m_shared->session)
            m_shared->session->Abort();
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool SourceProbe::Running() const { return m_running; }

bool SourceProbe::Start(const CaptureDevice& device, std::function<void(const Result&)> done)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();   // the last probe's thread has told its result already
    m_running = true;
    std::unique_ptr<CaptureSource> source = MakeCaptureSource(device, {});
    const std::string uri = device.uri;
    QPointer<SourceProbe> self(this);
    m_thread = std::thread([this, self, shared = m_shared, source = std::move(source), uri, done = std::move(done)]() mutable {
        pthread_setname_np(pthread_self(), "suvane-probe");
        FrameHandoff handoff;
        CameraSession session(std::move(source), handoff, {});
        {
            std::lock_guard lock(shared->mutex);
            // A cancel before the session was published had nothing to abort, so the flag stops
            // the worker here.
            if (shared->cancelled)
                return;
            shared->session = &session;
        }
        Result result;
        result.ok = session.Open(false, 0, &result.error);
        result.width = session.Width();
        result.height = session.Height();
        result.error = RedactCredentials(result.error, uri);
        session.Close();
        // Held through the post, so the destructor cannot finish between the check and the use of
        // this.
        std::lock_guard lock(shared->mutex);
        shared->session = nullptr;
        if (shared->cancelled)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, self, result, done] {
                if (!self)
                    return;
                // Cleared first, so done may itself start the next probe.
                m_running = false;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}
