/*
 * Turns the hub's notices into desktop notifications, runs of the user's commands and reloads of
 * the event list. Each sink names the kinds it takes in Wants and acts on them in Take. Settings
 * and command texts come from callbacks asked at each notice, so a change applies without
 * subscribing again. CommandSink also has a way back: its runner reports failures, which are
 * queued to the user-interface thread through state that can outlive the sink.
 */
#include "event_sinks.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>

#include "clip_file.h"
#include "condition_notices.h"
#include "event_list_dlg.h"
#include "event_log.h"

// Fills either the writing path or the finished paths, never both; the other fields keep their
// defaults. An event without a picture gets an empty picture path instead of one joined to the
// folder.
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

namespace {

QString TimeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
}

}  // namespace

// Tests for a tamper, then for a return, and words everything else as a loss, so only camera
// notices belong here. A loss and a tamper show startMs, while a return shows endMs, the moment
// the camera came back. The time away has one decimal: an awayMs of 12340 becomes 12.3 seconds.
QString CameraNoticeText(const EventNotice& notice)
{
    const EventRecord& r = notice.record;
    const QString name = QStringLiteral("「%1」").arg(QString::fromStdString(r.camera));
    if (notice.kind == EventKind::TamperLogged)
        return QString::fromUtf8(r.kind == kKindCameraCovered ? kNotifyCameraCoveredText : kNotifyCameraMovedText) +
               "\n" + name + "\n" + TimeText(r.startMs);
    if (notice.kind == EventKind::CameraBack)
        return QString::fromUtf8(kNotifyCameraBackText) + "\n" + name + "\n" + TimeText(r.endMs) +
               QStringLiteral("   %1 秒間").arg(QString::number(static_cast<double>(r.awayMs) / 1000.0, 'f', 1));
    return QString::fromUtf8(kNotifyCameraLostText) + "\n" + name + "\n" + TimeText(r.startMs);
}

bool NotificationSink::Wants(EventKind kind) const
{
    return kind == EventKind::MotionStarted || kind == EventKind::MotionLogged || kind == EventKind::MotionWithdrawn ||
           kind == EventKind::CameraLostTold || kind == EventKind::CameraBack || kind == EventKind::TamperLogged;
}

// The start, the end and the withdrawal of an event all pass the same startMs, the value that ties
// the three calls together. m_enabled is asked anew for each notice.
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
    case EventKind::CameraLostTold:
        if (m_enabled())
            m_notifier.Tell(CameraNoticeText(notice));
        break;
    case EventKind::CameraBack:
        if (notice.told && m_enabled())   // a loss not told is not told as over either
            m_notifier.Tell(CameraNoticeText(notice));
        break;
    case EventKind::TamperLogged:
        if (m_enabled())
            m_notifier.Tell(CameraNoticeText(notice),
                            record.picture.empty()
                                ? QString()
                                : QString::fromStdString(PathInFolder(notice.folder, record.picture)));
        break;
    default:
        break;
    }
}

// Where the reports of failed commands go: the notices, on the user-interface thread, until
// the sink stops.
struct CommandSink::Reports {
    // A QPointer turns null when the notices object is destroyed, so a report that arrives later
    // finds nothing to call.
    QPointer<ConditionNotices> notices;
    std::atomic<bool> stopped{false};
};

// The runner's callback holds its own shared pointer to the reports, so a queued report stays
// valid after the sink is gone. This relies on m_reports being declared before m_runner in the
// class, since members are initialised in that order.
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
                  // Both tests run when the queued call is carried out, not when it is posted, so
                  // a report posted before Stop but reached after it is dropped.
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

// MotionWithdrawn is left out, so a withdrawn event runs no command. Take relies on this list: it
// would treat an unlisted kind as an event's start.
bool CommandSink::Wants(EventKind kind) const
{
    return kind == EventKind::MotionStarted || kind == EventKind::MotionLogged || kind == EventKind::CameraLostTold ||
           kind == EventKind::CameraBack || kind == EventKind::TamperLogged;
}

void CommandSink::Take(const EventNotice& notice)
{
    if (notice.kind == EventKind::TamperLogged) {
        // Calling an empty std::function throws, so a command that was never set is skipped here.
        if (!m_tamperCommand)
            return;
        CommandValues values;
        values.camera = notice.record.camera;
        values.kind = notice.record.kind;
        values.startTime = FormatLocalIsoTime(notice.record.startMs);
        values.picturePath =
            notice.record.picture.empty() ? std::string() : PathInFolder(notice.folder, notice.record.picture);
        m_runner.Run(m_tamperCommand(), values);
        return;
    }
    if (notice.kind == EventKind::CameraLostTold || notice.kind == EventKind::CameraBack) {
        const bool lost = notice.kind == EventKind::CameraLostTold;
        const std::function<std::string()>& text = lost ? m_lostCommand : m_foundCommand;
        // A return runs its command only when the loss before it was told. The time passed on is
        // the start of the loss or, for a return, its end.
        if (!text || (!lost && !notice.told))
            return;
        CommandValues values;
        values.camera = notice.record.camera;
        values.startTime = FormatLocalIsoTime(lost ? notice.record.startMs : notice.record.endMs);
        m_runner.Run(text(), values);
        return;
    }
    const bool atEnd = notice.kind == EventKind::MotionLogged;
    // Neither callback is tested for being empty, so the constructor must be given both.
    const std::string command = atEnd ? m_endCommand() : m_startCommand();
    m_runner.Run(command, CommandValuesOf(notice.record, notice.folder, atEnd));
}

void CommandSink::Stop()
{
    // The flag is set before Finish, so commands that fail while being ended raise no notice. The
    // destructor calls Stop as well, so it can run twice.
    m_reports->stopped = true;
    m_runner.Finish();   // commands still running: a second to end, then SIGTERM, then SIGKILL
}

void EventListSink::Take(const EventNotice&)
{
    // There may be no callback, no window or only a hidden one; in each case the notice is dropped
    // without reading the log.
    CEventListDlg* list = m_list ? m_list() : nullptr;
    if (list && list->isVisible())
        list->Reload();
}
