// SPDX-License-Identifier: MIT
#include "viewmodels/files_view_model.h"

#include "services/application/console.h"
#include "services/clipboard/bounded_image.h"
#include "services/clipboard/pasteboard.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/files/file_staging.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace corvelle {

namespace {

// Marks a drag of one of our own files, so the shelf does not stage it again.
constexpr const char* internalDragFormat = "application/x-corvelle-file-id";

}  // namespace

FilesViewModel::FilesViewModel(QObject* parent)
    : FilesViewModel(DaemonConnector::shared(), PastedImageStore::standard(), parent)
{
}

FilesViewModel::FilesViewModel(DaemonConnector& connector, std::optional<PastedImageStore> store, QObject* parent)
    : QObject(parent), connector_(connector), store_(std::move(store)), stager_(connector)
{
    connect(&connector_, &DaemonConnector::fileReferencesChanged, this, &FilesViewModel::refreshFiles);
    refreshFiles();
}

void FilesViewModel::refreshFiles()
{
    files_.update(connector_.fileReferences());
}

void FilesViewModel::setDragOver(bool over)
{
    if (over == isDragOver_)
        return;
    isDragOver_ = over;
    emit isDragOverChanged();
}

void FilesViewModel::setGridView(bool grid)
{
    if (grid == isGridView_)
        return;
    isGridView_ = grid;
    emit isGridViewChanged();
}

void FilesViewModel::setLoading(int runs)
{
    const bool was = isLoading();
    loadingRuns_ = runs;
    if (was != isLoading())
        emit isLoadingChanged();
}

// Continuations hold the model weakly: the page that owns it may be gone
// (a tab switch) before the daemon answers.
void FilesViewModel::addFiles(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    setLoading(loadingRuns_ + 1);
    QPointer<FilesViewModel> self(this);
    stager_.stage(
        paths,
        [](const QString& path, const DaemonError& error) {
            printLine(QStringLiteral("Failed to add file %1: %2").arg(QFileInfo(path).fileName(), error.description()));
        },
        [self] {
            if (!self)
                return;
            self->refreshFiles();
            self->setLoading(self->loadingRuns_ - 1);
            emit self->operationFinished();
        });
}

bool FilesViewModel::addDroppedFiles(const QList<QUrl>& urls)
{
    if (std::none_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        return false;
    addFiles(urls);
    return true;
}

void FilesViewModel::addImageData(const QByteArray& bytes)
{
    const auto image = decodeBoundedImage(bytes);
    if (!image) {
        printLine(QStringLiteral("Failed to save pasted image: the dropped data is not an image"));
        emit operationFinished();
        return;
    }
    addImage(*image);
}

void FilesViewModel::addImage(const QImage& image)
{
    const PastedImageStore::Saved saved =
        store_ ? store_->save(image) : PastedImageStore::Saved{{}, QStringLiteral("the data folder is unknown")};
    if (saved.path.isEmpty()) {
        printLine(QStringLiteral("Failed to save pasted image: ") + saved.error);
        emit operationFinished();
        return;
    }
    addFiles({QUrl::fromLocalFile(saved.path)});
}

void FilesViewModel::pasteFromPasteboard()
{
    if (const QList<QUrl> urls = Pasteboard::readFileUrls(); !urls.isEmpty())
        return addFiles(urls);
    if (const auto image = Pasteboard::readImage())
        return addImage(*image);
    emit operationFinished();
}

// One request's end: the list as the daemon has it now, or the failure
// printed after `failurePrefix`; either way the operation is over.
void FilesViewModel::finishWhenDone(QFuture<void> request, const QString& failurePrefix)
{
    QPointer<FilesViewModel> self(this);
    std::move(request)
        .then([self] {
            if (self) {
                self->refreshFiles();
                emit self->operationFinished();
            }
        })
        .onFailed([self, failurePrefix](const DaemonError& error) {
            printLine(failurePrefix + error.description());
            if (self)
                emit self->operationFinished();
        });
}

void FilesViewModel::deleteFile(const QString& id)
{
    finishWhenDone(connector_.sendCheckedRequest(QStringLiteral("files.remove"), {{QStringLiteral("id"), id}}),
                   QStringLiteral("Failed to remove file: "));
}

void FilesViewModel::deleteSelected()
{
    // In the list's order, and only what is still listed.
    QStringList ids;
    for (const FileReference& file : files_.files())
        if (selected_.contains(file.id))
            ids << file.id;
    QPointer<FilesViewModel> self(this);
    sendEachInOrder(
        connector_, QStringLiteral("files.remove"), QStringLiteral("id"), ids,
        [self](const QString& id, const DaemonError& error) {
            QString name = id;
            if (self)
                for (const FileReference& file : self->files_.files())
                    if (file.id == id)
                        name = file.fileName;
            printLine(QStringLiteral("Failed to remove file %1: %2").arg(name, error.description()));
        },
        [self] {
            if (!self)
                return;
            self->refreshFiles();
            self->stopSelecting();
            emit self->operationFinished();
        });
}

void FilesViewModel::deleteAllFiles()
{
    finishWhenDone(connector_.clearAllFiles(), QStringLiteral("Failed to clear files: "));
}

void FilesViewModel::moveFile(int from, int to)
{
    if (from == to)
        return;
    // The new order arrives with the daemon's next state.
    finishWhenDone(connector_.sendCheckedRequest(
                       QStringLiteral("files.reorder"),
                       {{QStringLiteral("from_index"), qint64(from)}, {QStringLiteral("to_index"), qint64(to)}}),
                   QStringLiteral("Failed to reorder file: "));
}

void FilesViewModel::beginDrag(const QString& fileId)
{
    if (draggingFileId_ == fileId)
        return;
    draggingFileId_ = fileId;
    emit draggingFileIdChanged();
}

// Also when the drag ends in another application: otherwise the file would
// stay drawn as being dragged until the next drag.
void FilesViewModel::endDrag()
{
    beginDrag(QString());
}

void FilesViewModel::dropOnFile(const QString& targetId)
{
    const QString dragged = draggingFileId_;
    endDrag();
    if (dragged.isEmpty() || dragged == targetId)
        return;
    const int from = files_.rowOf(dragged);
    const int to = files_.rowOf(targetId);
    // A file that went missing during the drag stays where it is.
    if (from < 0 || to < 0 || files_.isMissing(from))
        return;
    moveFile(from, to);
}

QVariantMap FilesViewModel::dragData(const QString& fileId) const
{
    // A missing file can be neither handed out nor moved: no drag starts on
    // it, not even one that carries the rest of the selection.
    const int grabbed = files_.rowOf(fileId);
    if (grabbed < 0 || files_.isMissing(grabbed))
        return {};
    const bool several = isSelectMode_ && selected_.contains(fileId) && selected_.size() > 1;
    QStringList uris;
    // Whether each file is there comes from the list, which looks off this
    // thread: a drag must not wait on a share that stopped answering.
    const QList<FileReference>& files = files_.files();
    for (int row = 0; row < files.size(); ++row) {
        const FileReference& file = files[row];
        const bool dragged = several ? selected_.contains(file.id) : file.id == fileId;
        if (dragged && !files_.isMissing(row))
            uris << QString::fromUtf8(QUrl::fromLocalFile(file.filePath).toEncoded());
    }
    if (uris.isEmpty())
        return {};
    return {
        {QString::fromLatin1(internalDragFormat), fileId},
        {QStringLiteral("text/uri-list"), uris.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")},
        {QStringLiteral("x-special/gnome-copied-files"), QStringLiteral("copy\n") + uris.join(QLatin1Char('\n'))},
    };
}

void FilesViewModel::startSelecting()
{
    isSelectMode_ = true;
    selected_.clear();
    emit selectionChanged();
}

void FilesViewModel::stopSelecting()
{
    isSelectMode_ = false;
    selected_.clear();
    emit selectionChanged();
}

void FilesViewModel::toggleSelection(const QString& id)
{
    if (!selected_.remove(id))
        selected_.insert(id);
    emit selectionChanged();
}

}  // namespace corvelle
