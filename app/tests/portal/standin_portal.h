// SPDX-License-Identifier: MIT
#pragma once

// The stand-in desktop portal (standin_portal.py) as a test fixture: it owns
// org.freedesktop.portal.Desktop on the test's private bus while it lives.

#include "../test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace corvelle::testing {

class StandinPortal {
public:
    enum class Owner { us, anotherUser };

    // Why a test cannot use the stand-in here, or empty. Never the user's
    // own portal: it would show them a dialog.
    static QString setupProblem()
    {
        const auto activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames().value();
        if (activatable.contains(QStringLiteral("org.freedesktop.portal.Desktop")))
            return QStringLiteral("run on the private bus: dbus-run-session "
                                  "--config-file=app/tests/portal/session-bus.conf");
        if (!QFile::exists(qEnvironmentVariable("CORVELLE_STANDIN_PORTAL")))
            return QStringLiteral("CORVELLE_STANDIN_PORTAL names no file");
        return {};
    }

    explicit StandinPortal(const QStringList& arguments, Owner owner = Owner::us)
    {
        const QString log = owner == Owner::us ? logPath() : QStringLiteral("/dev/null");
        QStringList command{QStringLiteral("/usr/bin/python3"), QStringLiteral("-B"),
                            qEnvironmentVariable("CORVELLE_STANDIN_PORTAL"), QStringLiteral("--log"), log};
        command += arguments;
        if (owner == Owner::anotherUser)
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")} + command;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(owner == Owner::us ? command.takeFirst() : QStringLiteral("setpriv"), command);
        ready_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
    }
    ~StandinPortal()
    {
        process_.kill();
        process_.waitForFinished();
        // Gone from the bus before the next test's stand-in takes the name.
        waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                         QStringLiteral("org.freedesktop.portal.Desktop")); }, 5000);
    }

    bool ready() const { return ready_; }
    QStringList lines(const QString& start) const
    {
        QFile file(logPath());
        openOrStop(file, QIODevice::ReadOnly);
        QStringList found;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (line.startsWith(start))
                found.append(line);
        }
        return found;
    }
    QStringList keys() const { return lines(QStringLiteral("key ")); }

    // Has the stand-in do what a desktop does on its own (see TEST_CONTROL
    // in standin_portal.py); true once it took the call.
    bool control(const QString& method, const QList<QVariant>& arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.corvelle.test.StandinPortal"), method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    QString logPath() const { return dir_.filePath(QStringLiteral("portal.log")); }

    QTemporaryDir dir_;
    QProcess process_;
    bool ready_ = false;
};

}  // namespace corvelle::testing
