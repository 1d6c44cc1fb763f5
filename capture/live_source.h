// LiveSource: the camera the view watches, lost and found again. It knows which camera that is
// (by its name in the driver list), whether it is there, why the last attempt failed, and when
// to try again; it watches for a camera that stops delivering, tries a lost one again on a
// probe's thread, and says in the picture what it is doing. Connecting the camera once the probe
// found it answering, with everything sized for it, stays the view's job (the Hooks).
// Every source is kept alike: a camera of the machine, a network camera, a video file. A lost
// camera never shows a box nor ends the program. User-interface thread, except LostFlag.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cap_handle.h"
#include "capture_window.h"
#include "capture_devices.h"
#include "source_failure.h"
#include "source_keeper.h"
#include "source_probe.h"

struct FrameFeed;

// Where the driver list names the camera name (-1: not there).
int IndexOfSource(const std::vector<CaptureDevice>& list, const std::wstring& name);

class LiveSource : public QObject {
public:
    struct Hooks {
        // Connects the camera at this index of the driver list (-1: not listed) and starts its
        // preview, with every frame-sized buffer made for its size; false when it does not deliver.
        std::function<bool(int index)> reconnect;
        // The program is ending (or the view is gone): no attempt is made or finished any more.
        std::function<bool()> ending;
        // What the picture says about the camera changed: draw it again.
        std::function<void()> changed;
        // A camera that delivered is lost (once per loss, whatever the attempts), and a lost one
        // delivers again (none: not told).
        std::function<void()> lost;
        std::function<void()> back;
    };
    // How often the camera's state is looked at while it delivers (the time-out); while it is
    // lost, as often as the countdown drawn changes (once a second) and when the attempt is due.
    static constexpr int kWatchMs = 250;

    // camera is the view's capture window (also the one it reconnects), timeoutSeconds the
    // setting SourceTimeout, feed the frames stored for the worker (its background starts again
    // when a camera comes back).
    LiveSource(CapHandle& camera, const std::atomic<int32_t>& timeoutSeconds, FrameFeed& feed, Hooks hooks);

    // The camera chosen at the start; keepTrying: a failure to connect waits and tries again
    // (else a driver error ends the program).
    void Choose(const std::wstring& name, bool keepTrying);
    const std::wstring& Name() const { return m_name; }
    // The decoder the connected stream got (capture_window.h), empty when none plays.
    std::string Decoder() const { return m_camera.Window() ? m_camera.Window()->VideoDecoder() : std::string(); }
    bool KeepsTrying() const { return m_bKeepTrying; }
    // A network camera or a video file is not connected at the start but by the first attempt,
    // on the probe's thread, once the window is up.
    void ConnectByFirstAttempt() { m_bFirstAttemptPending = true; }
    // Watching begins (the window is up): the time-out, the attempts, the first attempt.
    void Start();

    // The camera delivers: connected at the start, or a frame that arrives.
    void Connected();
    void FrameArrived();
    // The camera is gone (an error of the stream, a time-out), or is not there at the start. The
    // clip being recorded of it is finished, playable: a frozen picture shows nothing.
    void OnSourceLost();
    // Whether the camera is lost (or awaited); and whether it has never delivered yet.
    bool IsLost() const { return m_bLost.load() == 1; }
    bool Awaited() const { return m_keeper.IsLost() && !m_keeper.EverConnected(); }
    // 1 while the camera is lost: the worker runs no detection pass then. Any thread.
    const std::atomic<int32_t>* LostFlag() const { return &m_bLost; }
    const SourceKeeper& Keeper() const { return m_keeper; }

    // Video files start again at their end, or stay on their last picture. A file at its end
    // plays again from its beginning once looping is turned on: its time-out counts from then.
    void SetLoopFiles(bool loop);

    // The line drawn over the picture while the camera is lost (empty while it is not), with
    // the reason of the last failed attempt where one is known; and that attempt's technical
    // text, the details line below it.
    QString LostSourceText() const;
    QString LostSourceDetails() const;
    // The line drawn over the dimmed last picture of a video file at its end that does not
    // start again (empty otherwise).
    QString EndedSourceText() const;

private:
    // A look at the camera's state, and the time of the next one.
    void WatchSource();
    void Watch();
    // A look this much after the countdown's change finds the new text whatever the timer's slack.
    static constexpr int kCountdownMarginMs = 10;
    void TryAgain();
    void Reconnect(int index);

    CapHandle& m_camera;
    const std::atomic<int32_t>& m_nTimeoutSeconds;
    FrameFeed& m_feed;
    Hooks m_hooks;
    std::wstring m_name;
    bool m_bKeepTrying = false;
    bool m_bSourceListed = true;           // the lost camera of the machine was in the device list at the last look
    bool m_bFirstAttemptPending = false;   // a network camera or file: connected by the first attempt
    SourceKeeper m_keeper;
    SourceProbe m_probe;
    SourceFailure m_failure;               // why the last attempt failed
    QTimer m_timer;
    QString m_shownText;                   // the lost camera's text when the picture was last drawn
    std::atomic<int32_t> m_bLost{0};       // read by the worker: no pass while 1
};
