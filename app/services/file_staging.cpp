#include "services/file_staging.h"

#include "services/daemon_connector.h"

#include <QPointer>
#include <QTimer>

namespace corvelle {

namespace {

struct Sequence {
    QPointer<DaemonConnector> connector;
    QString method;
    QString key;
    QStringList values;
    std::function<void(const QString&, const DaemonError&)> failed;
    std::function<void()> done;
};

void sendNext(std::shared_ptr<Sequence> sequence, qsizetype next)
{
    if (!sequence->connector)
        return;
    if (next >= sequence->values.size()) {
        sequence->done();
        return;
    }
    auto goOn = [sequence, next] {
        QTimer::singleShot(0, sequence->connector, [sequence, next] { sendNext(sequence, next + 1); });
    };
    sequence->connector->sendCheckedRequest(sequence->method, {{sequence->key, sequence->values[next]}})
        .then(goOn)
        .onFailed([sequence, next, goOn](const DaemonError& error) {
            sequence->failed(sequence->values[next], error);
            goOn();
        });
}

}  // namespace

void sendEachInOrder(DaemonConnector& connector, const QString& method, const QString& key, QStringList values,
                     std::function<void(const QString& value, const DaemonError& error)> failed,
                     std::function<void()> done)
{
    sendNext(std::make_shared<Sequence>(
                 Sequence{&connector, method, key, std::move(values), std::move(failed), std::move(done)}),
             0);
}

void stageFilesInOrder(DaemonConnector& connector, QStringList paths,
                       std::function<void(const QString& path, const DaemonError& error)> failed,
                       std::function<void()> done)
{
    sendEachInOrder(connector, QStringLiteral("files.add"), QStringLiteral("file_path"), std::move(paths),
                    std::move(failed), std::move(done));
}

}  // namespace corvelle
