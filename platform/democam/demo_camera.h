// The demo camera as a GStreamer source: an appsrc fed by a thread of its own with the
// frames of the demo scene, top-down BGR rows (the format the capture pipeline asks for, so
// nothing converts them) padded as GStreamer pads them, stamped and paced like a live camera
// at 15 frames per second. Downstream it is treated exactly like a camera's source element.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <gst/gst.h>

#include "capture_devices.h"
#include "gst_ref.h"

class DemoCameraSource {
public:
    explicit DemoCameraSource(const DemoCameraOptions& options);
    ~DemoCameraSource();
    DemoCameraSource(const DemoCameraSource&) = delete;
    DemoCameraSource& operator=(const DemoCameraSource&) = delete;

    // The source element (an appsrc); null when it cannot be made.
    GstElement* Element() const { return m_appsrc.get(); }

    // Starts feeding frames 0, 1, 2, ...; at most once.
    void Start();
    // Stops and joins the feeding thread. Idempotent.
    void Stop();

private:
    void Run();

    DemoCameraOptions m_options;
    GstObjectPtr<GstElement> m_appsrc;      // our reference; the pipeline holds its own
    std::mutex m_mutex;                     // guards m_stop
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
