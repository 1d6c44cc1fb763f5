// One window per profile and camera. The first copy of the program that connects a camera
// with a profile claims the pair; a later copy started with the same profile and camera finds
// the claim, asks the window that holds it to come to the front, and leaves the device alone
// instead of fighting over it. A copy that ends, also by a crash, gives its claim up.
//
// The claim is a lock file in the user's runtime folder ($XDG_RUNTIME_DIR) whose owner is
// checked by its process id; beside it a local socket takes the requests to come forward.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class CameraClaim : public QObject {
    Q_OBJECT
public:
    CameraClaim(const std::string& profilePath, const std::wstring& cameraName);
    ~CameraClaim() override;

    enum class Result {
        Taken,           // this copy watches the camera now
        HeldAndRaised,   // another copy watches it and was asked to come to the front
        Held,            // another copy watches it but could not be reached
    };
    // Tries to claim the pair. bringToFront runs (on this thread) whenever a later copy asks
    // this one to come forward.
    Result Take(std::function<void()> bringToFront);

    // The path of the claim's lock file, for tests.
    const QString& LockPath() const { return m_lockPath; }

private:
    void OnRequest();

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::function<void()> m_bringToFront;
};
