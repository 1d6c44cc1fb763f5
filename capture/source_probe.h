// SourceProbe: tries a capture source on a thread of its own and tells the result on the
// thread of its owner. Connecting can take seconds (a network camera that does not answer),
// which the window must not wait for: a lost camera is tried again this way, and the sources
// dialog's test button uses it. One probe at a time; the destructor cancels a running one.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture_devices.h"

class CameraSession;

class SourceProbe : public QObject {
public:
    struct Result {
        bool ok = false;
        int width = 0;            // the frame size it delivers, when ok
        int height = 0;
        std::string error;        // why not, credentials taken out
    };

    explicit SourceProbe(QObject* parent = nullptr);
    ~SourceProbe() override;

    // Starts a probe of device; done runs on this object's thread with the result. False (and
    // nothing starts) while another probe runs.
    bool Start(const CaptureDevice& device, std::function<void(const Result&)> done);
    bool Running() const;

private:
    struct Shared {
        std::mutex mutex;
        CameraSession* session = nullptr;   // the running probe's, to cancel it
        bool cancelled = false;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
    bool m_running = false;
};
