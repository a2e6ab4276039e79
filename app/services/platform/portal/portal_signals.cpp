// SPDX-License-Identifier: MIT
#include "services/platform/portal/portal_signals.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <algorithm>

namespace corvelle {

std::optional<PortalSignals::Response> PortalSignals::waitForResponse(const QString& path, Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [&] { return interrupted_ || closed_ || vanished_ || responses_.contains(path); });
    // GNOME closes the session as the user answers its dialog and sends the
    // answer just after: the answer still tells a refusal from an ending.
    if (closed_ && !interrupted_ && !vanished_ && !responses_.contains(path)) {
        changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(500)),
                            [&] { return interrupted_ || vanished_ || responses_.contains(path); });
    }
    if (!responses_.contains(path))
        return std::nullopt;
    return responses_.take(path);
}

bool PortalSignals::sessionClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

bool PortalSignals::portalVanished() const
{
    std::lock_guard lock(mutex_);
    return vanished_;
}

void PortalSignals::interrupt()
{
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void PortalSignals::takeResponse(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    Response response;
    response.code = arguments.at(0).toUInt();
    // a{sv} arrives unparsed when the slot takes the whole message.
    arguments.at(1).value<QDBusArgument>() >> response.results;
    std::lock_guard lock(mutex_);
    responses_.insert(message.path(), response);
    changed_.notify_all();
}

void PortalSignals::takeClosed(const QDBusMessage& message)
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    if (endings_.sessionClosed)
        endings_.sessionClosed(message.path());
}

// Connected for the portal's unique name only: it never comes back.
void PortalSignals::takeOwnerChange(const QString&, const QString& oldOwner, const QString& newOwner)
{
    if (oldOwner.isEmpty() || !newOwner.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        vanished_ = true;
        changed_.notify_all();
    }
    if (endings_.portalVanished)
        endings_.portalVanished();
}

}  // namespace corvelle
