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

    // $XDG_RUNTIME_DIR, else a private folder under the temporary folder;
    // the key is the daemon port in use.
    static std::unique_ptr<SingleInstance> forThisSession(QObject* parent = nullptr);

    // Primary: the lock is ours and commands arrive through commandReceived.
    Role claim();
    // Delivers a command to the primary; false when none answers in time.
    bool sendToPrimary(const QByteArray& command, int timeoutMs = 3000) const;

    QString socketPath() const;

signals:
    void commandReceived(const QString& command);

private:
    QString folder_;
    QString key_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace corvelle
