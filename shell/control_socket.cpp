/*
 * Holds both ends of a local socket over which the command line controls a running copy:
 * ControlServer answers inside that copy, and SendControlRequest asks from a second process. Both
 * build the socket's path from the same two functions, so they meet without exchanging a name. A
 * connection carries one request line and one JSON line back. The server is driven by Qt's signals
 * once Listen has succeeded, while the client uses plain system calls under a deadline and needs
 * no event loop.
 */
#include "control_socket.h"

#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_places.h"

namespace {

constexpr qint64 kMaxRequest = 64;        // bytes of a request line, its "\n" included
constexpr size_t kMaxAnswer = 64 * 1024;  // bytes of an answer the command line reads
constexpr int kMaxOpen = 16;              // connections served at once
constexpr int kRequestMs = 5000;          // a peer that has not sent its line by then is cut

std::string Errno() { return std::strerror(errno); }

// Owns one descriptor, so that each early return of SendControlRequest closes it. Copying is
// deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

const char* RequestLine(CommandLine::Control request)
{
    switch (request) {
    case CommandLine::Control::Arm:
        return "arm\n";
    case CommandLine::Control::Disarm:
        return "disarm\n";
    case CommandLine::Control::Status:
    case CommandLine::Control::None:
        break;
    }
    // None is sent as a status request too, which changes nothing in the running copy.
    return "status\n";
}

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        // Where plain char is signed, the bytes of UTF-8 sequences are negative and would pass for
        // control characters in the test below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

// Returns the folder, or an empty string with the reason in problem, which may be null. The server
// and the client both go through it, so they accept the same folders.
std::string PrivateRuntimeFolder(std::string* problem)
{
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = env ? env : "";
    auto refuse = [&](const std::string& why) {
        if (problem)
            *problem = why;
        return std::string();
    };
    if (folder.empty())
        return refuse("XDG_RUNTIME_DIR is not set");
    if (folder.front() != '/')
        return refuse("XDG_RUNTIME_DIR (" + folder + ") is not an absolute path");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return refuse("XDG_RUNTIME_DIR (" + folder + "): " + Errno());
    if (!S_ISDIR(st.st_mode))
        return refuse("XDG_RUNTIME_DIR (" + folder + ") is not a folder");
    if (st.st_uid != ::getuid())
        return refuse("XDG_RUNTIME_DIR (" + folder + ") belongs to another user");
    // The mask takes in the setuid, setgid and sticky bits, so 01700 is refused just as 0755 is.
    if ((st.st_mode & 07777) != 0700)
        return refuse("XDG_RUNTIME_DIR (" + folder + ") is not of mode 0700");
    return folder;
}

std::string ControlSocketPath(const std::string& folder, const std::string& profilePath)
{
    // The digest stands in for the profile's path and keeps the name short, since a socket's path
    // has little room. Changing this formula in one copy of the program would keep it from finding
    // another.
    return folder + "/suvane-" + PathDigest("control\n" + NormalPath(profilePath)) + ".control";
}

// The kernel supplies these credentials, not the peer's own messages. A bad descriptor or a failed
// query counts as another user.
bool PeerIsThisUser(int socketFd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (socketFd < 0 || ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::getuid();
}

// "armed" has to stay the first key: SendControlRequest knows a state from an error by the
// answer's first characters.
std::string StatusJson(const ControlState& state)
{
    std::string out = "{\"armed\":";
    out += state.armed ? "true" : "false";
    out += ",\"camera\":";
    AppendJsonString(out, state.camera);
    out += ",\"event\":";
    out += state.event ? "true" : "false";
    out += ",\"decoder\":";
    AppendJsonString(out, state.decoder);
    out += "}\n";
    return out;
}

ControlServer::ControlServer(const std::string& profilePath, Handlers handlers)
    : m_profilePath(profilePath), m_handlers(std::move(handlers))
{
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::OnConnection);
}

ControlServer::~ControlServer()
{
    // Closed before the lock is given up: closing removes the socket's file, and a copy that took
    // the lock earlier could already be listening on that path.
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

bool ControlServer::Listen(std::string* problem)
{
    const std::string folder = PrivateRuntimeFolder(problem);
    if (folder.empty())
        return false;
    m_socketPath = ControlSocketPath(folder, m_profilePath);
    // The lock comes before the socket is touched. Without it, removeServer below could delete the
    // socket of a copy that is still running.
    m_lock = std::make_unique<QLockFile>(QString::fromStdString(m_socketPath + ".lock"));
    m_lock->setStaleLockTime(0);   // only a holder whose process has gone gives it up
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        if (problem)
            *problem = "another copy of this profile takes the command line's requests";
        return false;
    }
    const QString path = QString::fromStdString(m_socketPath);
    QLocalServer::removeServer(path);   // left by a copy that crashed
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path) || ::chmod(m_socketPath.c_str(), 0600) != 0) {
        if (problem)
            *problem = "cannot listen on " + m_socketPath + ": " + m_server.errorString().toStdString();
        m_server.close();
        // Destroying the lock object releases the lock, so another copy, or a later call, can try
        // again.
        m_lock.reset();
        return false;
    }
    return true;
}

void ControlServer::OnConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Another user's process (the folder's mode keeps it out, unless someone changed it)
        // and a crowd beyond the bound are cut unanswered.
        if (m_nOpen >= kMaxOpen || !PeerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_nOpen;
        // Bounds what a peer can make this process hold, and lets OnReadable take a full buffer
        // without a "\n" as an overlong request.
        socket->setReadBufferSize(kMaxRequest);
        // Counted down on destruction rather than on disconnection, so that each way a connection
        // ends lowers the count exactly once.
        connect(socket, &QObject::destroyed, this, [this] { --m_nOpen; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        // The socket is the timer's context, so nothing fires once it is destroyed. The time runs
        // from the connection and also cuts a peer that does not take its answer.
        QTimer::singleShot(kRequestMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

// Runs whenever bytes arrive. A request may come in pieces, "sta" and then "tus\n"; until the "\n"
// is there it returns and waits for the next signal.
void ControlServer::OnReadable(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxRequest) {   // no line within the bound
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest + 1);
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);   // one request a connection
    std::string answer;
    if (line == "arm\n" || line == "disarm\n") {
        if (m_handlers.setArmed)
            m_handlers.setArmed(line == "arm\n");
    } else if (line != "status\n") {
        answer = "{\"error\":\"unknown request\"}\n";
    }
    // Still empty means the request was known. The state is asked for after setArmed has run, and
    // arm and disarm are answered with it just as status is.
    if (answer.empty())
        answer = StatusJson(m_handlers.state ? m_handlers.state() : ControlState{});
    socket->write(answer.data(), static_cast<qint64>(answer.size()));
    socket->disconnectFromServer();   // once the answer is written, without waiting here
}

// Sends one request and waits for the answer. Only the end of the function sets exitCode to 0; the
// early returns leave its default and put the reason in err.
ControlOutcome SendControlRequest(const std::string& profilePath, CommandLine::Control request, int timeoutMs)
{
    ControlOutcome outcome;
    std::string problem;
    const std::string folder = PrivateRuntimeFolder(&problem);
    if (folder.empty()) {
        outcome.err = "suvane: " + problem + ": no running copy can be reached\n";
        return outcome;
    }
    const std::string path = ControlSocketPath(folder, profilePath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the terminating zero copied below needs a byte: an
    // array of 108 takes a path of 107.
    if (path.size() >= sizeof address.sun_path) {
        outcome.err = "suvane: the socket's path " + path + " is too long\n";
        return outcome;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that send and recv report EAGAIN instead of waiting, and all waiting is
    // done in waitFor under the deadline.
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) {
        outcome.err = "suvane: " + Errno() + "\n";
        return outcome;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means there is no socket file; ECONNREFUSED means a file is there but nobody
        // listens on it, as after a crash.
        if (errno == ENOENT || errno == ECONNREFUSED)
            outcome.err = "suvane: no copy of Suvane runs with the profile " + NormalPath(profilePath) + "\n";
        else
            outcome.err = "suvane: cannot reach the running copy (" + path + "): " + Errno() + "\n";
        return outcome;
    }
    if (!PeerIsThisUser(fd.Get())) {
        outcome.err = "suvane: the socket " + path + " is held by another user's process; not used\n";
        return outcome;
    }

    // One deadline covers the whole exchange: of 5000 ms, a send that waited 2000 leaves 3000 for
    // the answer. waitFor works out the rest anew each round, so interrupting signals do not
    // prolong it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd.Get(), events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    };
    const std::string line = RequestLine(request);
    size_t sent = 0;
    while (sent < line.size()) {
        // Without MSG_NOSIGNAL, a peer that has closed would end this process by SIGPIPE; with it,
        // send fails and the loop stops.
        const ssize_t n = ::send(fd.Get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(POLLOUT))
                break;
        } else {
            break;
        }
    }
    std::string answer;
    bool whole = false;
    // Skipped when the request did not go out whole. The answer may arrive in several pieces and
    // is complete at its first "\n".
    while (sent == line.size() && answer.size() < kMaxAnswer) {
        char buffer[4096];
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
            if (answer.find('\n') != std::string::npos) {
                whole = true;
                break;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(POLLIN))
                break;
        } else {
            break;   // closed without a whole line
        }
    }
    if (!whole) {
        outcome.err = "suvane: the running copy of the profile " + NormalPath(profilePath) +
                      " gave no answer within " + std::to_string(timeoutMs / 1000) + " s\n";
        return outcome;
    }
    answer.resize(answer.find('\n') + 1);
    // An answer such as {"error":"unknown request"} is a whole line too, but does not begin like a
    // state.
    if (answer.rfind("{\"armed\":", 0) != 0) {
        outcome.err = "suvane: the running copy refused the request: " + answer;
        return outcome;
    }
    outcome.exitCode = 0;
    // Arm and disarm print nothing on success; the exit code alone tells.
    if (request == CommandLine::Control::Status)
        outcome.out = answer;
    return outcome;
}
