#pragma once

#include "services/daemon_error.h"

#include <QStringList>

#include <functional>

namespace corvelle {

class DaemonConnector;

// Sends `method` once for each value (as the request's `key`), one after
// another in the given order. A value that fails, by the connector (no
// daemon, time-out) or by the daemon's refusal, goes to `failed` and the rest
// still go; `done` runs after the last one. Each step goes through the event
// loop, so thousands of values that all fail at once never pile up on the stack.
void sendEachInOrder(DaemonConnector& connector, const QString& method, const QString& key, QStringList values,
                     std::function<void(const QString& value, const DaemonError& error)> failed,
                     std::function<void()> done);

// "files.add" for each path, in order, as above.
void stageFilesInOrder(DaemonConnector& connector, QStringList paths,
                       std::function<void(const QString& path, const DaemonError& error)> failed,
                       std::function<void()> done);

}  // namespace corvelle
