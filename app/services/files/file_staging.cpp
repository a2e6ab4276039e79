// SPDX-License-Identifier: MIT
#include "services/files/file_staging.h"

#include "services/application/console.h"
#include "services/daemon_link/daemon_connector.h"

#include "corvelle/stageable_file.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <utility>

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

struct FileStager::Run {
    QStringList paths;
    qsizetype next = 0;
    QStringList accepted;
    Failed failed;
    std::function<void()> done;
};

FileStager::FileStager(DaemonConnector& connector, std::chrono::milliseconds lookLimit, QObject* parent)
    : QObject(parent), connector_(connector), threads_(lookLimit)
{
}

FileStager::~FileStager() { threads_.close(); }

void FileStager::stage(QStringList paths, Failed failed, std::function<void()> done)
{
    lookAtNext(std::make_shared<Run>(Run{std::move(paths), 0, {}, std::move(failed), std::move(done)}));
}

void FileStager::lookAtNext(std::shared_ptr<Run> run)
{
    if (run->next >= run->paths.size()) {
        sendEachInOrder(connector_, QStringLiteral("files.add"), QStringLiteral("file_path"), run->accepted,
                        run->failed, run->done);
        return;
    }
    const QString path = run->paths[run->next++];
    threads_.runWithin<Stageable>(
        this, [encoded = QFile::encodeName(path).toStdString()] { return stageable(encoded); },
        [this, run, path](std::optional<Stageable> verdict) {
            if (!verdict)
                printLine(QStringLiteral("File system did not answer: ") + path);
            else if (*verdict == Stageable::yes || *verdict == Stageable::missing)
                run->accepted << path;
            else
                printLine(QFile::decodeName(stageable_refusal(*verdict, QFile::encodeName(path).toStdString()).c_str()));
            lookAtNext(run);
        });
}

}  // namespace corvelle
