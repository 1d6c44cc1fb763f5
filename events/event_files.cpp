/*
 * Turns one finished event into files. The picture is encoded in memory and written before the log
 * line, so the line names a picture only when that picture reached the folder. A second path
 * builds a record from a clip's name when no finished event is at hand.
 */
#include "event_files.h"

#include <QBuffer>
#include <QDateTime>

#include <algorithm>
#include <regex>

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
        // A failed picture is not the caller's error: its message stays here, and the log line
        // alone decides the result.
        std::string pictureError;
        if (bytes.empty() || !WriteFileWhole(PathInFolder(folder, record.picture), bytes, pictureError))
            record.picture.clear();
    }
    return AppendEvent(EventLogPath(folder), record, error);
}

std::optional<EventRecord> EventOfRepairedClip(const std::string& clipName, int64_t lastWrittenMs,
                                               EventTrigger trigger, int32_t threshold)
{
    static const std::regex kName(R"((\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3})\.(avi|mkv))");
    std::smatch m;
    if (!std::regex_match(clipName, m, kName))
        return std::nullopt;
    // The pattern counts digits only: a name with month 13 matches it and is refused here as no
    // valid date.
    const QDateTime start = QDateTime::fromString(QString::fromStdString(m[1].str()), "yyyy-MM-dd-HH-mm-ss-zzz");
    if (!start.isValid())
        return std::nullopt;
    EventRecord record;
    record.startMs = start.toMSecsSinceEpoch();
    record.endMs = std::max(record.startMs, lastWrittenMs);
    record.clip = clipName;
    record.trigger = trigger;
    record.threshold = threshold;
    return record;
}
