// SPDX-License-Identifier: MIT
#pragma once

#include "services/application/file_system_threads.h"
#include "services/daemon_link/daemon_error.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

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

// Stages the files a person named (dropped, pasted, copied): only regular
// files and folders they can read. Each path is looked at first, on the
// file-system threads with a time limit, one after another; a path that is
// something else (a device, a FIFO, a kernel file) or cannot be read, or
// whose file system does not answer in time, is refused with one printed
// line and never sent. The others go as "files.add", in order, as
// sendEachInOrder sends them; a missing file is left to the daemon to report.
class FileStager : public QObject {
    Q_OBJECT

public:
    using Failed = std::function<void(const QString& path, const DaemonError& error)>;

    explicit FileStager(DaemonConnector& connector, std::chrono::milliseconds lookLimit = std::chrono::seconds(5),
                        QObject* parent = nullptr);
    ~FileStager() override;

    // `done` runs once every path was refused, staged or failed, unless this
    // stager is gone by then.
    void stage(QStringList paths, Failed failed, std::function<void()> done);

private:
    struct Run;
    void lookAtNext(std::shared_ptr<Run> run);

    DaemonConnector& connector_;
    FileSystemThreads threads_;
};

}  // namespace corvelle
