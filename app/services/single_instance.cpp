/*
 * Lets one process per folder and key act as the primary, and lets others pass it a command over a
 * local socket. claim settles the role through a lock file, and only the lock's holder goes on to
 * listen. sendToPrimary is the other end: it writes one line and waits for "ok", which the primary
 * sends before it emits commandReceived. The answer therefore means the command arrived, not that
 * it was carried out.
 */
#include "services/single_instance.h"

#include "services/daemon_connector.h"
#include "services/data_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace corvelle {

namespace {

// A command is one short line; anything longer is not ours.
constexpr qint64 maxCommandBytes = 64;

}  // namespace

SingleInstance::SingleInstance(QString folder, QString key, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), key_(std::move(key))
{
}

SingleInstance::~SingleInstance() = default;

std::unique_ptr<SingleInstance> SingleInstance::forThisSession(QObject* parent)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        // The user id keeps users apart in the shared temporary folder: user 1000 gets
        // corvelle-1000. claim still checks the folder before using it.
        folder = QDir::tempPath() + QStringLiteral("/corvelle-%1").arg(getuid());
        DataPaths::makePrivateFolder(folder);
    }
    // The port the connector will really use, however CORVELLE_PORT is spelt.
    const QString port = QString::number(DaemonConnector::defaultServerUrl().port());
    return std::make_unique<SingleInstance>(folder, port, parent);
}

QString SingleInstance::socketPath() const
{
    return QDir(folder_).filePath(QStringLiteral("corvelle-%1.socket").arg(key_));
}

SingleInstance::Role SingleInstance::claim()
{
    if (!DataPaths::isOwnPrivateFolder(folder_))
        return Role::failed;
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(QStringLiteral("corvelle-%1.lock").arg(key_)));
    lock_->setStaleLockTime(0);  // only a dead holder makes it stale
    if (!lock_->tryLock(0)) {
        // LockFailedError means another process holds the lock; other errors, such as a folder
        // that can't be written, leave no role to take.
        if (lock_->error() == QLockFile::LockFailedError)
            return Role::secondary;
        return Role::failed;
    }
    // We hold the lock, so a socket file left over is from a dead process.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath()))
        return Role::failed;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so take them until null.
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                // A command may arrive in pieces: without a newline yet, wait for the next
                // readyRead, unless over 64 bytes have piled up.
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > maxCommandBytes)
                        client->abort();
                    return;
                }
                const QString command = QString::fromUtf8(client->readLine(maxCommandBytes)).trimmed();
                client->write("ok\n");
                // Closes only after the pending "ok" has been written.
                client->disconnectFromServer();
                emit commandReceived(command);
            });
        }
    });
    return Role::primary;
}

bool SingleInstance::sendToPrimary(const QByteArray& command, int timeoutMs) const
{
    // The primary may still be starting: it takes the lock before it listens.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(timeoutMs)) {
            socket.write(command + '\n');
            // At least 1 ms, since Qt takes a negative timeout as no limit.
            const int left = int(qMax<qint64>(1, timeoutMs - elapsed.elapsed()));
            return socket.waitForBytesWritten(left) && socket.waitForReadyRead(left)
                && socket.readLine(maxCommandBytes).trimmed() == "ok";
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace corvelle
