#include "event_writer.h"

#include "event_files.h"

void EventWriter::Take(const EventNotice& notice)
{
    EventNotice logged = notice;
    logged.kind = EventKind::MotionLogged;
    logged.picture = QImage();
    std::string error;
    // The record as logged: without its picture's name when the picture could not be written.
    logged.written = WriteEventFiles(notice.folder, logged.record, notice.picture, error);
    m_hub.Publish(logged);
}
