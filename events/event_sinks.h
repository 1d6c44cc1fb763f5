// The sinks of the event hub that tell someone what happened: the desktop notification, the
// user's commands and the event list window. Each does one job; the program subscribes them
// where it is put together (the log writer, the fourth, is in event_writer.h). These three are
// taken on the user-interface thread: they read settings of it and show windows.
#pragma once

#include <QPointer>

#include <functional>
#include <string>

#include "desktop_notifier.h"
#include "event_command.h"
#include "event_hub.h"

class CEventListDlg;
class ConditionNotices;

// What the placeholders of the start command (atEnd false: %F the clip being written, no
// picture yet) and of the end command (%f and %p the finished clip and its picture) stand for.
CommandValues CommandValuesOf(const EventRecord& record, const std::string& folder, bool atEnd);

// The notification's text of a camera lost (its name and when) or back (and how long it was away),
// or covered or turned (its name and when it began).
QString CameraNoticeText(const EventNotice& notice);
inline constexpr const char* kNotifyCameraLostText = "カメラとの接続が切れました";
inline constexpr const char* kNotifyCameraBackText = "カメラとの接続が戻りました";
// Of a camera covered or blinded, and of one turned or out of focus (its name and when it began).
inline constexpr const char* kNotifyCameraCoveredText = "カメラがふさがれたか、まぶしい光を受けています";
inline constexpr const char* kNotifyCameraMovedText = "カメラの向きか焦点が変わりました";

// "動きを検出しました" at an event's start, replaced at its end by the end with its figures and
// picture, or closed when the event is withdrawn; while enabled() says so.
class NotificationSink : public EventSink {
public:
    explicit NotificationSink(std::function<bool()> enabled) : m_enabled(std::move(enabled)) {}
    bool Wants(EventKind kind) const override;
    void Take(const EventNotice& notice) override;
    // Waits a little for the notification service's answers still due, so the last end is sent.
    void Stop() override { m_notifier.Flush(kStopWaitMs); }

    static constexpr int kStopWaitMs = 1000;

private:
    std::function<bool()> m_enabled;
    DesktopNotifier m_notifier;
};

// The start command at an event's start, the end command once its files are written; the
// texts are asked for each time (they change with the settings). A command that fails is told
// in notices, a box that blocks nothing. At the end the commands still running end by the rule
// of CommandRunner::Finish.
class CommandSink : public EventSink {
public:
    CommandSink(std::function<std::string()> startCommand, std::function<std::string()> endCommand,
                ConditionNotices* notices);
    ~CommandSink() override;
    bool Wants(EventKind kind) const override;
    void Take(const EventNotice& notice) override;
    void Stop() override;

    CommandRunner& Runner() { return m_runner; }
    // The commands of a camera lost (once its loss is told) and found again (after a loss that
    // was told); %c is the camera's name, %t the time. None until set.
    void SetCameraCommands(std::function<std::string()> lost, std::function<std::string()> found)
    {
        m_lostCommand = std::move(lost);
        m_foundCommand = std::move(found);
    }
    // The command of a camera covered or turned, at its start once its line and picture are
    // written: %c the camera's name, %t when it began, %p its picture, %k its kind. None until set.
    void SetTamperCommand(std::function<std::string()> tamper) { m_tamperCommand = std::move(tamper); }

private:
    struct Reports;
    std::function<std::string()> m_startCommand;
    std::function<std::string()> m_endCommand;
    std::function<std::string()> m_lostCommand;
    std::function<std::string()> m_foundCommand;
    std::function<std::string()> m_tamperCommand;
    std::shared_ptr<Reports> m_reports;   // shared with the reports still on their way
    CommandRunner m_runner;
};

// The event list window follows the log: each event written (a motion event, a tamper's start)
// makes it look at the log again while it is shown; it watches the log for the other lines. list() gives the window (null while there is none).
class EventListSink : public EventSink {
public:
    explicit EventListSink(std::function<CEventListDlg*()> list) : m_list(std::move(list)) {}
    bool Wants(EventKind kind) const override { return kind == EventKind::MotionLogged || kind == EventKind::TamperLogged; }
    void Take(const EventNotice& notice) override;

private:
    std::function<CEventListDlg*()> m_list;
};
