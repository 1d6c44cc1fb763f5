#include "event_writer.h"

#include "event_files.h"
#include "event_log.h"

void EventWriter::Take(const EventNotice& notice)
{
    if (notice.kind == EventKind::CameraLost || notice.kind == EventKind::CameraBack ||
        notice.kind == EventKind::TamperEnded) {
        std::string error;
        AppendEvent(EventLogPath(notice.folder), notice.record, error);
        return;
    }
    EventNotice logged = notice;
    logged.kind = notice.kind == EventKind::TamperStarted ? EventKind::TamperLogged : EventKind::MotionLogged;
    logged.picture = QImage();
    std::string error;
    // The record as logged: without its picture's name when the picture could not be written.
    logged.written = WriteEventFiles(notice.folder, logged.record, notice.picture, error);
    m_hub.Publish(logged);
}
