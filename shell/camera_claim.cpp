#include "camera_claim.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "control_socket.h"
#include "program_places.h"

namespace {

constexpr char kComeForward[] = "raise\n";
constexpr int kReachMs = 2000;

}  // namespace

CameraClaim::CameraClaim(const std::string& profilePath, const std::wstring& cameraName)
{
    // Both the profile's and the camera's name go into one digest, so that any names give a
    // short name the socket's path has room for.
    const std::string key =
        PathDigest(NormalPath(profilePath) + '\n' + QString::fromStdWString(cameraName).toStdString());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString base = folder + QStringLiteral("/suvane-") + QString::fromStdString(key);
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".socket");
    connect(&m_server, &QLocalServer::newConnection, this, &CameraClaim::OnRequest);
}

CameraClaim::~CameraClaim()
{
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

CameraClaim::Result CameraClaim::Take(std::function<void()> bringToFront)
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Never stale by age: only a holder whose process has gone gives the claim up.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_bringToFront = std::move(bringToFront);
        QLocalServer::removeServer(m_socketPath);   // left by a copy that crashed
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(m_socketPath);
        return Result::Taken;
    }
    m_lock.reset();
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    // A socket of another user's is not this copy's claim to be asked.
    if (!socket.waitForConnected(kReachMs) || !PeerIsThisUser(static_cast<int>(socket.socketDescriptor())))
        return Result::Held;
    socket.write(kComeForward);
    const bool sent = socket.waitForBytesWritten(kReachMs);
    socket.disconnectFromServer();
    return sent ? Result::HeldAndRaised : Result::Held;
}

void CameraClaim::OnRequest()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Only this user's own copies may bring the window forward.
        if (!PeerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only a whole request counts; anything else closes the connection unanswered.
            if (socket->bytesAvailable() < qint64(sizeof kComeForward - 1))
                return;
            const QByteArray request = socket->read(sizeof kComeForward - 1);
            if (request == kComeForward && m_bringToFront)
                m_bringToFront();
            socket->disconnectFromServer();
        });
    }
}
