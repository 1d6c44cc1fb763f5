// The running copy's control from the command line: `suvane --arm`, `--disarm` and `--status`
// reach the copy of the same profile through a local socket of its own, named by a digest of
// the profile's full path in the user's runtime folder ($XDG_RUNTIME_DIR, which must be a folder
// of this user's of mode 0700; the socket is made mode 0600). Both ends check who is at the
// other (SO_PEERCRED): the copy answers only its own user, and the command line trusts only an
// answer of its own user.
//
// A request is one short line ("arm", "disarm", "status"); the answer is one JSON line with the
// state after the request: {"armed":true,"camera":"...","event":false}. The copy reads and
// answers on the user-interface thread without ever waiting for the peer.
//
// Of two copies of one profile (each on a camera of its own) the first started holds the
// control socket (a lock file beside it); the command line reaches that one.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "command_line.h"

// The runtime folder for the program's sockets: $XDG_RUNTIME_DIR when it names a folder (not a
// link) of this user's that nobody else may enter (mode 0700). Empty otherwise, with the reason
// in *problem.
std::string PrivateRuntimeFolder(std::string* problem);

// The control socket's path for the profile, in folder.
std::string ControlSocketPath(const std::string& folder, const std::string& profilePath);

// True when the process at the other end of the connected local socket runs as this user.
bool PeerIsThisUser(int socketFd);

struct ControlState {
    bool armed = true;
    std::string camera;   // UTF-8
    bool event = false;   // an event runs now
    std::string decoder;  // the camera stream's decoder element, empty when none plays
};

// One JSON line, with "\n".
std::string StatusJson(const ControlState& state);

class ControlServer : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<ControlState()> state;
        std::function<void(bool armed)> setArmed;
    };
    ControlServer(const std::string& profilePath, Handlers handlers);
    ~ControlServer() override;

    // Takes the profile's control socket and listens on it. False, with the reason in *problem,
    // when the runtime folder is not private, another copy of the profile holds the socket, or
    // the socket cannot be made.
    bool Listen(std::string* problem);
    const std::string& SocketPath() const { return m_socketPath; }

private:
    void OnConnection();
    void OnReadable(class QLocalSocket* socket);

    std::string m_profilePath;
    std::string m_socketPath;
    Handlers m_handlers;
    int m_nOpen = 0;   // connections open now; before the server, whose children they are
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

// The command line's end: sends the request to the copy of profilePath and tells what to print
// and with which status to end (0 answered; 1 no copy runs, or no answer to be trusted).
struct ControlOutcome {
    int exitCode = 1;
    std::string out;   // for standard output (the status line of Control::Status)
    std::string err;   // for standard error, with "\n"
};
ControlOutcome SendControlRequest(const std::string& profilePath, CommandLine::Control request, int timeoutMs = 5000);
