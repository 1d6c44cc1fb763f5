#include "live_source.h"

#include <chrono>
#include <utility>

#include "detection_pass.h"

namespace {
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int IndexOfSource(const std::vector<CaptureDevice>& list, const std::wstring& name)
{
    for (size_t k = 0; k < list.size(); ++k)
        if (list[k].name == name)
            return static_cast<int>(k);
    return -1;
}

LiveSource::LiveSource(CapHandle& camera, const std::atomic<int32_t>& timeoutSeconds, FrameFeed& feed, Hooks hooks)
    : m_camera(camera), m_nTimeoutSeconds(timeoutSeconds), m_feed(feed), m_hooks(std::move(hooks))
{
}

void LiveSource::Choose(const std::wstring& name, bool keepTrying)
{
    m_name = name;
    m_bKeepTrying = keepTrying;
}

void LiveSource::Start()
{
    connect(&m_timer, &QTimer::timeout, this, &LiveSource::WatchSource, Qt::UniqueConnection);
    m_timer.start(kWatchMs);
    // A network camera or a video file is first tried on the probe's thread, as every later
    // attempt is: the window is there at once, however long the source takes to answer.
    if (std::exchange(m_bFirstAttemptPending, false))
        TryAgain();
}

void LiveSource::Connected()
{
    m_keeper.Connected(NowMs());
}

void LiveSource::FrameArrived()
{
    if (m_keeper.IsLost()) {
        // A new connection delivers (the format dialog connected the camera again).
        if (m_keeper.EverConnected())
            m_feed.RestartBackground();
        m_keeper.Connected(NowMs());
        m_bLost = 0;
        if (m_hooks.back)
            m_hooks.back();
    }
    m_keeper.FrameSeen(NowMs());
}

void LiveSource::OnSourceLost()
{
    if (m_keeper.IsLost())
        return;
    if (m_keeper.EverConnected() && m_hooks.lost)   // a camera awaited since the start is not lost
        m_hooks.lost();
    m_keeper.Lost(NowMs());
    m_bLost = 1;
    m_bSourceListed = true;   // a camera pulled out leaves the list; its return is seen then
    // A recording of a frozen picture shows nothing: the clip running is finished, playable.
    if (CaptureWindow* w = m_camera.Window(); w && w->IsCapturing())
        m_camera.Stop();
    m_hooks.changed();
}

void LiveSource::WatchSource()
{
    Watch();
    // While the camera is lost, the next look is when the countdown's text changes (or the
    // attempt is due), at most a second on: not four looks a second at a text that stands.
    int nextMs = kWatchMs;
    if (m_keeper.IsLost()) {
        const int64_t left = m_keeper.NextAttemptMs() - NowMs();
        nextMs = left > 0 ? static_cast<int>((left - 1) % 1000) + 1 + kCountdownMarginMs : 1000;
    }
    if (m_timer.interval() != nextMs || !m_timer.isActive())
        m_timer.start(nextMs);
}

void LiveSource::Watch()
{
    const int64_t now = NowMs();
    CaptureWindow* w = m_camera.Window();
    if (!w || m_hooks.ending())
        return;
    // A file that ended and stays on its last picture delivers nothing, and is not lost.
    if (m_keeper.Current() == SourceKeeper::State::Live && !w->SourceEnded() &&
        m_keeper.TimedOut(now, m_nTimeoutSeconds.load())) {
        m_camera.DriverDisconnect();
        OnSourceLost();
    }
    if (!m_keeper.IsLost()) {
        m_shownText.clear();
        return;
    }
    // The countdown: drawn again when its text changes (once a second), not at every look.
    if (QString text = LostSourceText(); text != m_shownText) {
        m_shownText = std::move(text);
        m_hooks.changed();
    }
    if (m_probe.Running())
        return;
    if (m_keeper.AttemptDue(now)) {
        TryAgain();
        return;
    }
    // A network camera or a video file never shows in the device list: no probing for it.
    const auto last = LastCaptureDeviceList();
    if (const int at = IndexOfSource(*last, m_name); at >= 0 && !(*last)[static_cast<size_t>(at)].uri.empty())
        return;
    // A camera of the machine that is plugged in again shows in the device list (probed anew
    // at most every two seconds): it is tried at once, not at the end of a long wait.
    const auto list = CaptureDeviceList();
    const int at = IndexOfSource(*list, m_name);
    const bool listed = at >= 0 && (*list)[static_cast<size_t>(at)].uri.empty();
    const bool cameBack = listed && !m_bSourceListed;
    m_bSourceListed = listed;
    if (cameBack)
        TryAgain();
}

void LiveSource::TryAgain()
{
    // The list anew: a USB camera that came back is found under its name again.
    const auto list = CaptureDeviceList();
    const int at = IndexOfSource(*list, m_name);
    if (at < 0) {
        m_failure = {};   // not there: nothing was tried
        m_keeper.AttemptFailed(NowMs());
        return;
    }
    // Tried on a thread of its own first: a camera that does not answer never holds up the
    // window.
    m_probe.Start((*list)[static_cast<size_t>(at)], [this](const SourceProbe::Result& result) {
        if (!result.ok || m_hooks.ending()) {
            m_failure = result.failure;   // why, drawn in the picture until the next attempt tells
            m_keeper.AttemptFailed(NowMs());
            m_hooks.changed();
            return;
        }
        m_failure = {};
        Reconnect(IndexOfSource(*LastCaptureDeviceList(), m_name));
    });
}

void LiveSource::Reconnect(int index)
{
    if (!m_hooks.reconnect(index)) {
        m_keeper.AttemptFailed(NowMs());
        return;
    }
    // A camera that comes back shows another moment, perhaps another scene or size: what was
    // seen before the loss is no background for it.
    if (m_keeper.EverConnected())
        m_feed.RestartBackground();
    m_keeper.Connected(NowMs());
    m_bLost = 0;
    if (m_hooks.back)
        m_hooks.back();
    m_hooks.changed();
}

void LiveSource::SetLoopFiles(bool loop)
{
    CaptureWindow* w = m_camera.Window();
    if (!w)
        return;
    const bool ended = w->SourceEnded();
    w->SetLoopFiles(loop);
    if (ended && !w->SourceEnded())
        m_keeper.FrameSeen(NowMs());   // the time-out counts from the restart
}

QString LiveSource::LostSourceText() const
{
    if (!m_keeper.IsLost())
        return {};
    const QString name = QString::fromStdWString(m_name);
    const QString what = m_keeper.EverConnected() ? QStringLiteral("カメラ「%1」との接続が切れました。").arg(name)
                                                  : QStringLiteral("カメラ「%1」を待っています。").arg(name);
    const int seconds = m_keeper.SecondsToNextAttempt(NowMs());
    const QString next = m_probe.Running() || seconds == 0 ? QStringLiteral("接続を試しています…")
                                                           : QStringLiteral("%1 秒後にもう一度接続します。").arg(seconds);
    const QString reason = FailureReasonLine(m_failure);
    return reason.isEmpty() ? what + "\n" + next : what + "\n" + reason + "\n" + next;
}

QString LiveSource::LostSourceDetails() const
{
    if (!m_keeper.IsLost() || FailureReasonLine(m_failure).isEmpty())
        return {};
    return FailureDetailsLine(m_failure.details);
}

QString LiveSource::EndedSourceText() const
{
    const CaptureWindow* w = m_camera.Window();
    if (m_keeper.IsLost() || !w || !w->IsConnected() || !w->SourceEnded())
        return {};
    return QStringLiteral("動画ファイルの終わりです");
}
