/*
 * Saves an event's picture first and its log line last, so a picture name in the log stands for a
 * file already written.
 */
#include "event_files.h"

#include <QBuffer>

#include "event_log.h"

std::string EncodeEventPicture(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPG", 90))
        return {};
    return bytes.toStdString();
}

bool WriteEventFiles(const std::string& folder, EventRecord& record, const QImage& picture, std::string& error)
{
    if (picture.isNull()) {
        record.picture.clear();
    } else {
        if (record.picture.empty())
            record.picture = PictureNameForClip(record.clip);
        const std::string bytes = EncodeEventPicture(picture);
        std::string pictureError;
        // The picture's error is dropped: the event is still logged, and the result tells only
        // whether the line was written.
        if (bytes.empty() || !WriteFileWhole(PathInFolder(folder, record.picture), bytes, pictureError))
            record.picture.clear();
    }
    return AppendEvent(EventLogPath(folder), record, error);
}
