// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvelle {

// The calls we make to KDE's global-shortcut service (org.kde.kglobalaccel)
// on one bus connection. Every call waits at most the time limit, so a
// service that hangs costs the calling thread that long; not for the main
// thread.
class KGlobalAccelBus {
public:
    static const QString service;
    static const QString path;
    static const QString interface;
    static const QString componentInterface;
    // Below the 2 s a caller on the main thread waits for a back-end, so a
    // silent service is reported as such rather than as a caller giving up.
    static constexpr std::chrono::milliseconds timeLimit{1000};

    // [component, action, component's friendly name, action's friendly name]:
    // the friendly names are what the desktop's shortcut settings show.
    using ActionId = QStringList;

    struct Holder {
        QString component;
        QString componentName;  // friendly
    };

    explicit KGlobalAccelBus(QDBusConnection connection) : connection_(std::move(connection)) {}

    // The unique bus name of the service, once it is of our own user and
    // answers; nothing otherwise, with the reason in error().
    std::optional<QString> checkService();
    // Registers the action and gives it these keys; the keys it really has
    // now (a key another component holds is left out).
    std::optional<QList<int>> assign(const ActionId& action, const QList<int>& keys);
    // Removes the action altogether, so the desktop's settings no longer list it.
    bool remove(const QString& component, const QString& action);
    // The actions of the component, as [component, action] ids.
    std::optional<QStringList> actionsOf(const QString& component);
    // Who holds the key now.
    std::optional<QList<Holder>> holdersOf(int keyCode);
    // The keys of these that a component other than `component` holds,
    // asked all at once: one wait, however many keys. A key whose answer
    // does not come in time counts as free.
    QList<int> heldByOthers(const QList<int>& keyCodes, const QString& component);

    // Why the last call failed.
    const QString& error() const { return error_; }

private:
    std::optional<QList<QVariant>> call(const QString& destination, const QString& objectPath,
                                        const QString& interfaceName, const QString& method,
                                        const QList<QVariant>& arguments);

    QDBusConnection connection_;
    QString error_;
};

}  // namespace corvelle
