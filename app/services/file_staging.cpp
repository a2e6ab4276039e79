#include "services/file_staging.h"

#include "services/daemon_connector.h"

#include <QPointer>
#include <QTimer>

namespace corvelle {

namespace {

struct Staging {
    QPointer<DaemonConnector> connector;
    QStringList paths;
    std::function<void(const QString&, const DaemonError&)> failed;
    std::function<void()> done;
};

void stageNext(std::shared_ptr<Staging> staging, qsizetype next)
{
    if (!staging->connector)
        return;
    if (next >= staging->paths.size()) {
        staging->done();
        return;
    }
    auto goOn = [staging, next] { QTimer::singleShot(0, staging->connector, [staging, next] { stageNext(staging, next + 1); }); };
    staging->connector
        ->sendCheckedRequest(QStringLiteral("files.add"), {{QStringLiteral("file_path"), staging->paths[next]}})
        .then(goOn)
        .onFailed([staging, next, goOn](const DaemonError& error) {
            staging->failed(staging->paths[next], error);
            goOn();
        });
}

}  // namespace

void stageFilesInOrder(DaemonConnector& connector, QStringList paths,
                       std::function<void(const QString& path, const DaemonError& error)> failed,
                       std::function<void()> done)
{
    stageNext(std::make_shared<Staging>(Staging{&connector, std::move(paths), std::move(failed), std::move(done)}), 0);
}

}  // namespace corvelle
