// SPDX-License-Identifier: MIT
#include "services/platform/kde/kglobalaccel_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>

#include <unistd.h>

#include <vector>

namespace corvelle {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// setShortcut's flags: the keys are set now, and replace what the
// service's own configuration remembers for the action; our settings are
// where the chords live.
constexpr uint setPresent = 2;
constexpr uint noAutoloading = 4;

// One entry of getGlobalShortcutsByKey's answer, (ssssssaiai): action,
// its friendly name, component, its friendly name, context, its friendly
// name, keys, default keys.
KGlobalAccelBus::Holder readHolder(const QDBusArgument& argument)
{
    QString action, actionName, component, componentName;
    QString context, contextName;
    QList<int> keys, defaultKeys;
    argument.beginStructure();
    argument >> action >> actionName >> component >> componentName >> context >> contextName >> keys >> defaultKeys;
    argument.endStructure();
    return {component, componentName};
}

QList<KGlobalAccelBus::Holder> readHolders(const QVariant& answer)
{
    QList<KGlobalAccelBus::Holder> holders;
    const QDBusArgument list = answer.value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd())
        holders.append(readHolder(list));
    list.endArray();
    return holders;
}

}  // namespace

const QString KGlobalAccelBus::service = QStringLiteral("org.kde.kglobalaccel");
const QString KGlobalAccelBus::path = QStringLiteral("/kglobalaccel");
const QString KGlobalAccelBus::interface = QStringLiteral("org.kde.KGlobalAccel");
const QString KGlobalAccelBus::componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

std::optional<QString> KGlobalAccelBus::checkService()
{
    if (!connection_.isConnected()) {
        error_ = QStringLiteral("No session bus: ") + connection_.lastError().message();
        return std::nullopt;
    }
    const auto owner = call(busService, busPath, busService, QStringLiteral("GetNameOwner"), {service});
    if (!owner) {
        error_ = QStringLiteral("KGlobalAccel (org.kde.kglobalaccel) is not on the session bus: not a KDE Plasma session");
        return std::nullopt;
    }
    // Anyone may own a name on the bus; only a service of our own user is
    // trusted with the keys the user presses.
    const auto uid = call(busService, busPath, busService, QStringLiteral("GetConnectionUnixUser"), {service});
    if (!uid)
        return std::nullopt;
    if (uid->value(0).toUInt() != ::getuid()) {
        error_ = QStringLiteral("org.kde.kglobalaccel belongs to another user (uid %1)").arg(uid->value(0).toUInt());
        return std::nullopt;
    }
    if (!call(service, path, interface, QStringLiteral("allMainComponents"), {}))
        return std::nullopt;
    return owner->value(0).toString();
}

std::optional<QList<int>> KGlobalAccelBus::assign(const ActionId& action, const QList<int>& keys)
{
    if (!call(service, path, interface, QStringLiteral("doRegister"), {action}))
        return std::nullopt;
    const auto answer = call(service, path, interface, QStringLiteral("setShortcut"),
                             {action, QVariant::fromValue(keys), setPresent | noAutoloading});
    if (!answer)
        return std::nullopt;
    QList<int> assigned;
    // A key it refused comes back as 0.
    for (int key : qdbus_cast<QList<int>>(answer->value(0))) {
        if (key != 0)
            assigned.append(key);
    }
    return assigned;
}

bool KGlobalAccelBus::remove(const QString& component, const QString& action)
{
    return call(service, path, interface, QStringLiteral("unregister"), {component, action}).has_value();
}

std::optional<QStringList> KGlobalAccelBus::actionsOf(const QString& component)
{
    const auto answer = call(service, path, interface, QStringLiteral("allActionsForComponent"),
                             {QStringList{component}});
    if (!answer)
        return std::nullopt;
    QStringList actions;
    for (const QStringList& id : qdbus_cast<QList<QStringList>>(answer->value(0))) {
        if (id.size() >= 2)
            actions.append(id.at(1));
    }
    return actions;
}

std::optional<QList<KGlobalAccelBus::Holder>> KGlobalAccelBus::holdersOf(int keyCode)
{
    const auto answer = call(service, path, interface, QStringLiteral("getGlobalShortcutsByKey"), {keyCode});
    if (!answer)
        return std::nullopt;
    return readHolders(answer->value(0));
}

QList<int> KGlobalAccelBus::heldByOthers(const QList<int>& keyCodes, const QString& component)
{
    std::vector<QDBusPendingCall> answers;
    for (int key : keyCodes) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface,
                                                              QStringLiteral("getGlobalShortcutsByKey"));
        message.setArguments({key});
        answers.push_back(connection_.asyncCall(message, int(timeLimit.count())));
    }
    QList<int> held;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        answers[i].waitForFinished();
        const QDBusMessage reply = answers[i].reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            continue;
        for (const Holder& holder : readHolders(reply.arguments().value(0))) {
            if (holder.component != component) {
                held.append(keyCodes.at(qsizetype(i)));
                break;
            }
        }
    }
    return held;
}

std::optional<QList<QVariant>> KGlobalAccelBus::call(const QString& destination, const QString& objectPath,
                                                     const QString& interfaceName, const QString& method,
                                                     const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(destination, objectPath, interfaceName, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, int(timeLimit.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments();
    const bool silent = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
    error_ = silent ? QStringLiteral("KGlobalAccel does not answer (%1 timed out)").arg(method)
                    : QStringLiteral("KGlobalAccel refused %1: %2").arg(method, reply.errorMessage());
    return std::nullopt;
}

}  // namespace corvelle
