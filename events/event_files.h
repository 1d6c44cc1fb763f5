// Writing one finished event: its picture (JPEG, whole or not at all) and then its log line.
#pragma once

#include <QImage>

#include <optional>
#include <string>

#include "event_record.h"

// The picture as JPEG bytes; empty when it cannot be encoded.
std::string EncodeEventPicture(const QImage& picture);

// Writes picture (when not null) as record.picture in folder, then appends record to the
// folder's log; a picture that cannot be written leaves record.picture empty in the log.
// True when the line was written; error says what failed.
bool WriteEventFiles(const std::string& folder, EventRecord& record, const QImage& picture, std::string& error);

// The event of a clip that a crash left without one, rebuilt when the clip is repaired at the
// next start from what the clip holds: its start from its name (an automatic clip's local time
// stamp), its end when it was last written (lastWrittenMs, never before the start), the trigger
// of the settings; what was seen during it is lost (no counts, no box, no picture). Nothing
// for a name that is not an automatic clip's.
std::optional<EventRecord> EventOfRepairedClip(const std::string& clipName, int64_t lastWrittenMs,
                                               EventTrigger trigger, int32_t threshold);
