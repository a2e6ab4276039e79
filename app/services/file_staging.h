#pragma once

#include "services/daemon_error.h"

#include <QStringList>

#include <functional>

namespace corvelle {

class DaemonConnector;

// Sends "files.add" for each path, one after another in the given order.
// A path the connector fails on (no daemon, time-out) goes to `failed` and
// the rest still go; `done` runs after the last one. The daemon's own
// refusals (a path that does not exist) are its business and count as done.
// Each step goes through the event loop, so thousands of paths that all
// fail at once never pile up on the stack.
void stageFilesInOrder(DaemonConnector& connector, QStringList paths,
                       std::function<void(const QString& path, const DaemonError& error)> failed,
                       std::function<void()> done);

}  // namespace corvelle
