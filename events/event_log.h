// The event log file: appended one whole line at a time and fsync'ed, so a crash loses at most
// the line being written; a line a crash cut is skipped by the reader. Appends and removals take
// an exclusive lock on the file (flock), so the program and suvane-replay, or the writer thread
// and the event list, never lose each other's lines.
#pragma once

#include <string>
#include <vector>

#include "event_record.h"

// The log's path in folder (the automatic-recording folder; empty: the current directory).
std::string EventLogPath(const std::string& folder);
// folder + "/" + name, or name alone when folder is empty.
std::string PathInFolder(const std::string& folder, const std::string& name);

// Appends the event's line with one write and fsyncs the file. A last line that a crash left
// without its end is ended first, in the same write, so it cannot swallow the new one.
bool AppendEvent(const std::string& logPath, const EventRecord& record, std::string& error);

// Every readable event of the log in file order; a missing file has none.
std::vector<EventRecord> ReadEventLog(const std::string& logPath);

// Removes the lines of the event whose clip is clipName: the rest is written to a new file,
// fsync'ed and renamed over the log. True also when no line named it.
bool RemoveEventFromLog(const std::string& logPath, const std::string& clipName, std::string& error);

// Removes, in one rewrite under the same lock, every line whose clip or picture is one of
// fileNames (the files the storage limit deleted), a tamper's end with its start, and the
// camera's lines that name no file (lost, back) begun no later than the newest line removed
// for a file: they go with the log's oldest part. True also when no line named one.
bool RemoveEventsOfFiles(const std::string& logPath, const std::vector<std::string>& fileNames, std::string& error);

// Writes bytes to path as a whole file: a temporary name in the same folder, fsync, rename.
bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string& error);
