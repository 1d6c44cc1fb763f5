/*
 * Opens a capture source on a worker thread and hands the outcome back to the owner's thread as a
 * queued call. Start() and the callback both run on the owner's thread, so m_running needs no
 * lock. What both threads touch, the running session and the cancel flag, sits in Shared behind
 * its mutex. The functions at the end turn a failure into text for the user.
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
        // Abort() is called under the mutex because the session lives on the worker's stack: the
        // worker clears the pointer under the same mutex before the session goes.
        std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
        if (m_shared->session)
            m_shared->session->Abort();
    }
    // The lock is released by now. The worker takes it once more at its end, so joining while
    // holding it would deadlock.
    if (m_thread.joinable())
        m_thread.join();
}

bool SourceProbe::Running() const { return m_running; }

bool SourceProbe::Start(const CaptureDevice& device, std::function<void(const Result&)> done)
{
    if (m_running)
        return false;
    // Assigning to a std::thread that is still joinable would end the program.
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
            if (shared->cancelled)
                return;
            shared->session = &session;
        }
        Result result;
        // A FIFO or a device named as a video file is never opened: it could block for ever.
        result.failure = CheckFileSource(uri);
        if (result.failure.kind == SourceFailure::Kind::Unknown) {
            result.ok = session.Open(false, 0, &result.error);
            result.width = session.Width();
            result.height = session.Height();
            session.Close();
            bool cancelled;
            {
                std::lock_guard lock(shared->mutex);
                cancelled = shared->cancelled;
            }
            // A cancelled probe skips the explanation: the destructor is waiting in join(), and
            // the network check may take kNetworkCheckMs.
            if (!result.ok && !cancelled)
                result.failure = ExplainSourceFailure(uri, session.LastError(), kNetworkCheckMs);
            if (!result.ok && result.failure.details.empty())
                result.failure.details = result.error;
        }
        if (!result.ok) {
            result.error = RedactCredentials(result.failure.details.empty() ? result.error : result.failure.details, uri);
            result.failure.details = result.error;
        }
        // Held while the call is queued: either the destructor has set cancelled and nothing is
        // posted, or the object still lives and its QObject part drops a call still pending when
        // it is destroyed.
        std::lock_guard lock(shared->mutex);
        shared->session = nullptr;
        if (shared->cancelled)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, self, result, done] {
                if (!self)
                    return;
                // Cleared before done runs, so that done can start the next probe at once.
                m_running = false;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

QString FailureReasonLine(const SourceFailure& failure)
{
    const QString subject = QString::fromStdString(failure.subject);
    using Kind = SourceFailure::Kind;
    switch (failure.kind) {
    case Kind::Unauthorized:
        return QStringLiteral("ユーザー名かパスワードが違います。");
    case Kind::HostNotFound:
        return QStringLiteral("ホスト「%1」が見つかりません。").arg(subject);
    case Kind::Refused:
        return QStringLiteral("%1 が接続を拒否しました。").arg(subject);
    case Kind::NoAnswer:
        return QStringLiteral("%1 から応答がありません。").arg(subject);
    case Kind::NoDecoder:
        return subject.isEmpty() ? QStringLiteral("この形式のデコーダーがありません。")
                                 : QStringLiteral("この形式のデコーダーがありません: %1").arg(subject);
    case Kind::NotVideo:
        return QStringLiteral("動画ではありません。");
    case Kind::Undecodable:
        return QStringLiteral("動画を読み取れません（壊れているか、読めない形式です）。");
    case Kind::NotFound:
        return QStringLiteral("ファイルまたはストリームが見つかりません。");
    case Kind::NotRegularFile:
        return QStringLiteral("通常のファイルではないので、動画ファイルとして開けません。");
    case Kind::Unknown:
        break;
    }
    // Reached for Unknown. ShowTestResult() takes the empty string as the sign to show the
    // technical text instead.
    return {};
}

QString FailureDetailsLine(const std::string& technical)
{
    return technical.empty() ? QString() : QStringLiteral("詳細: %1").arg(QString::fromStdString(technical));
}
