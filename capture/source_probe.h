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

#include <QString>

#include "capture_devices.h"
#include "source_failure.h"

class CameraSession;

class SourceProbe : public QObject {
public:
    struct Result {
        bool ok = false;
        int width = 0;            // the frame size it delivers, when ok
        int height = 0;
        std::string error;        // why not (GStreamer's technical text), credentials taken out
        SourceFailure failure;    // why not, for the user (its details: error)
    };

    explicit SourceProbe(QObject* parent = nullptr);
    ~SourceProbe() override;

    // Starts a probe of device; done runs on this object's thread with the result. False (and
    // nothing starts) while another probe runs.
    bool Start(const CaptureDevice& device, std::function<void(const Result&)> done);
    bool Running() const;

    // How long the host of a network source that failed without saying why is tried.
    static constexpr int kNetworkCheckMs = 3000;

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

// The line that tells a user why a source failed (Japanese), empty when nothing more can be
// said than the technical text; and that text as the details line.
QString FailureReasonLine(const SourceFailure& failure);
QString FailureDetailsLine(const std::string& technical);
