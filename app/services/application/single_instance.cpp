// SPDX-License-Identifier: MIT
#include "services/application/single_instance.h"

#include "services/application/data_paths.h"

#include "corvelle/port_setting.h"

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
    // The port the connector will really use, however CORVELLE_PORT is spelt
    // (the connector says so when it is no port and takes the default).
    const QByteArray text = qgetenv("CORVELLE_PORT");
    const QString port = QString::number(port_setting(text.isNull() ? nullptr : text.constData()).value_or(default_port));
    return std::make_unique<SingleInstance>(sessionFolder(), port, parent);
}

// The runtime folder when it is ours alone; else one under our data folder,
// which no one else can make. Not the shared temporary folder: another user
// can make the name we would pick there before we do.
QString SingleInstance::sessionFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && DataPaths::isOwnPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const auto corvelle = DataPaths::corvelleFolder();
    if (!corvelle)
        return {};
    const QString folder = *corvelle + QStringLiteral("/run");
    DataPaths::makePrivateFolderAndParent(folder);
    return folder;
}

QString SingleInstance::socketPath() const
{
    return QDir(folder_).filePath(QStringLiteral("corvelle-%1.socket").arg(key_));
}

SingleInstance::Role SingleInstance::claim()
{
    if (folder_.isEmpty())
        return fail(QStringLiteral("no home folder to keep its lock in"));
    if (!DataPaths::isOwnPrivateFolder(folder_))
        return fail(QStringLiteral("%1 is not a private folder of this user").arg(folder_));
    const QString lockPath = QDir(folder_).filePath(QStringLiteral("corvelle-%1.lock").arg(key_));
    lock_ = std::make_unique<QLockFile>(lockPath);
    lock_->setStaleLockTime(0);  // only a dead holder makes it stale
    if (!lock_->tryLock(0)) {
        if (lock_->error() == QLockFile::LockFailedError)
            return Role::secondary;
        return fail(QStringLiteral("cannot lock %1").arg(lockPath));
    }
    // We hold the lock, so a socket file left over is from a dead process.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath()))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server_->errorString()));
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > maxCommandBytes)
                        client->abort();
                    return;
                }
                const QString command = QString::fromUtf8(client->readLine(maxCommandBytes)).trimmed();
                client->write("ok\n");
                client->disconnectFromServer();
                emit commandReceived(command);
            });
        }
    });
    return Role::primary;
}

SingleInstance::Role SingleInstance::fail(const QString& reason)
{
    errorString_ = reason;
    return Role::failed;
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
            const int left = int(qMax<qint64>(1, timeoutMs - elapsed.elapsed()));
            return socket.waitForBytesWritten(left) && socket.waitForReadyRead(left)
                && socket.readLine(maxCommandBytes).trimmed() == "ok";
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace corvelle
