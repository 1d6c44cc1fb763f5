// Writing one finished event: its picture (JPEG, whole or not at all) and then its log line.
#pragma once

#include <QImage>

#include <string>

#include "event_record.h"

// The picture as JPEG bytes; empty when it cannot be encoded.
std::string EncodeEventPicture(const QImage& picture);

// Writes picture (when not null) as record.picture in folder, then appends record to the
// folder's log; a picture that cannot be written leaves record.picture empty in the log.
// True when the line was written; error says what failed.
bool WriteEventFiles(const std::string& folder, EventRecord& record, const QImage& picture, std::string& error);
