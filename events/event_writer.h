// Writes finished events on a thread of its own, in order, so that neither the JPEG encoding
// nor the fsyncs ever hold up the detection worker.
#pragma once

#include <QImage>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "event_record.h"

class EventWriter {
public:
    // written: called on the writer's thread after each event's files are written (or failed),
    // with the record as logged and its folder.
    using Written = std::function<void(const EventRecord& record, const std::string& folder, bool ok)>;
    explicit EventWriter(Written written = {});
    ~EventWriter();   // writes what is queued, then ends its thread
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    void Write(const std::string& folder, const EventRecord& record, const QImage& picture);
    // Waits until everything queued so far is written.
    void Drain();

private:
    struct Job {
        std::string folder;
        EventRecord record;
        QImage picture;
    };
    void Run();

    Written m_written;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
