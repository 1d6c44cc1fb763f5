#include "event_sinks.h"

#include <QCoreApplication>

#include <atomic>

#include "clip_file.h"
#include "condition_notices.h"
#include "event_list_dlg.h"
#include "event_log.h"

CommandValues CommandValuesOf(const EventRecord& record, const std::string& folder, bool atEnd)
{
    CommandValues values;
    if (atEnd) {
        values.clipPath = PathInFolder(folder, record.clip);
        values.picturePath = record.picture.empty() ? std::string() : PathInFolder(folder, record.picture);
    } else {
        values.writingPath = UnfinishedClipPath(PathInFolder(folder, record.clip));
    }
    values.startTime = FormatLocalIsoTime(record.startMs);
    values.peakObjects = std::to_string(record.peakObjects);
    return values;
}

bool NotificationSink::Wants(EventKind kind) const
{
    return kind == EventKind::MotionStarted || kind == EventKind::MotionLogged || kind == EventKind::MotionWithdrawn;
}

void NotificationSink::Take(const EventNotice& notice)
{
    const EventRecord& record = notice.record;
    switch (notice.kind) {
    case EventKind::MotionStarted:
        if (m_enabled())
            m_notifier.EventStarted(record.startMs);
        break;
    case EventKind::MotionLogged:
        if (m_enabled())
            m_notifier.EventEnded(record.startMs, EventRowText(record),
                                  record.picture.empty()
                                      ? QString()
                                      : QString::fromStdString(PathInFolder(notice.folder, record.picture)));
        break;
    case EventKind::MotionWithdrawn:
        m_notifier.EventWithdrawn(record.startMs);   // whether or not it is still enabled: its start may be up
        break;
    default:
        break;
    }
}

// Where the reports of failed commands go: the notices, on the user-interface thread, until
// the sink stops.
struct CommandSink::Reports {
    QPointer<ConditionNotices> notices;
    std::atomic<bool> stopped{false};
};

CommandSink::CommandSink(std::function<std::string()> startCommand, std::function<std::string()> endCommand,
                         ConditionNotices* notices)
    : m_startCommand(std::move(startCommand)), m_endCommand(std::move(endCommand)),
      m_reports(std::make_shared<Reports>()),
      m_runner([reports = m_reports](const std::string& command, const std::string& message) {
          // From any thread: the notice goes up on the user-interface thread, one per command
          // text, and stays until the user closes it; it blocks nothing.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [reports, command, message] {
                  if (reports->notices && !reports->stopped.load())
                      reports->notices->Report(kEventCommandCondition + (" " + command), message,
                                               QString::fromStdString(message), {},
                                               ConditionNotices::Lasting::UntilAcknowledged);
              },
              Qt::QueuedConnection);
      })
{
    m_reports->notices = notices;
}

CommandSink::~CommandSink() { Stop(); }

bool CommandSink::Wants(EventKind kind) const
{
    return kind == EventKind::MotionStarted || kind == EventKind::MotionLogged;
}

void CommandSink::Take(const EventNotice& notice)
{
    const bool atEnd = notice.kind == EventKind::MotionLogged;
    const std::string command = atEnd ? m_endCommand() : m_startCommand();
    m_runner.Run(command, CommandValuesOf(notice.record, notice.folder, atEnd));
}

void CommandSink::Stop()
{
    m_reports->stopped = true;
    m_runner.Finish();   // commands still running: a second to end, then SIGTERM, then SIGKILL
}

void EventListSink::Take(const EventNotice&)
{
    CEventListDlg* list = m_list ? m_list() : nullptr;
    if (list && list->isVisible())
        list->Reload();
}
