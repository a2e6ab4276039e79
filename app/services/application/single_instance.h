// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace corvelle {

// One application per user and daemon port. The first process holds a lock
// and listens on a private local socket; a later one hands its request
// ("show" or "toggle") to it and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary, failed };

    // `folder`: where the lock and socket live (private, per user);
    // `key`: tells apart instances that serve different daemons.
    SingleInstance(QString folder, QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // In sessionFolder(); the key is the daemon port in use.
    static std::unique_ptr<SingleInstance> forThisSession(QObject* parent = nullptr);
    // $XDG_RUNTIME_DIR when it is a private folder of ours, else
    // <data>/Corvelle/run (made private when missing); empty without a home.
    static QString sessionFolder();

    // Primary: the lock is ours and commands arrive through commandReceived.
    // Failed: errorString() says why.
    Role claim();
    // Delivers a command to the primary; false when none answers in time.
    bool sendToPrimary(const QByteArray& command, int timeoutMs = 3000) const;

    QString socketPath() const;
    QString errorString() const { return errorString_; }

signals:
    void commandReceived(const QString& command);

private:
    Role fail(const QString& reason);

    QString folder_;
    QString key_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QString errorString_;
};

}  // namespace corvelle
