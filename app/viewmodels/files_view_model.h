// SPDX-License-Identifier: MIT
#pragma once

#include "services/files/file_staging.h"
#include "services/files/pasted_image_store.h"
#include "viewmodels/file_list_model.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvelle {

class DaemonConnector;

// The files tab's actions and its state: staging what is dropped or pasted,
// removing files, the order, the view mode and the selection. Staging itself
// is the daemon's work; this only sends requests and shows the daemon's list.
class FilesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvelle::FileListModel* fileModel READ fileModel CONSTANT)
    Q_PROPERTY(bool isDragOver READ isDragOver WRITE setDragOver NOTIFY isDragOverChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isGridView READ isGridView WRITE setGridView NOTIFY isGridViewChanged)
    Q_PROPERTY(bool isSelectMode READ isSelectMode NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString draggingFileId READ draggingFileId NOTIFY draggingFileIdChanged)

public:
    explicit FilesViewModel(QObject* parent = nullptr);
    FilesViewModel(DaemonConnector& connector, std::optional<PastedImageStore> store, QObject* parent = nullptr);

    FileListModel* fileModel() { return &files_; }
    bool isDragOver() const { return isDragOver_; }
    void setDragOver(bool over);
    bool isLoading() const { return loadingRuns_ > 0; }
    bool isGridView() const { return isGridView_; }
    void setGridView(bool grid);
    bool isSelectMode() const { return isSelectMode_; }
    int selectedCount() const { return int(selected_.size()); }
    QString draggingFileId() const { return draggingFileId_; }

    Q_INVOKABLE void refreshFiles();
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    // A drop's links: its files are staged when it carries any. False when
    // none of them is a file (web links only), so the drop's image data is
    // staged instead.
    Q_INVOKABLE bool addDroppedFiles(const QList<QUrl>& urls);
    // Image bytes dropped by another application (PNG, JPEG ...).
    Q_INVOKABLE void addImageData(const QByteArray& bytes);
    void addImage(const QImage& image);
    Q_INVOKABLE void pasteFromPasteboard();
    Q_INVOKABLE void deleteFile(const QString& id);
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void deleteAllFiles();
    Q_INVOKABLE void moveFile(int from, int to);

    // What a drag that starts on this file carries to other applications:
    // the file, or all selected files when it is one of several selected;
    // only files that still exist, and nothing when the file itself is
    // missing. text/uri-list, and the copied-files list GNOME's and Xfce's
    // file managers read.
    Q_INVOKABLE QVariantMap dragData(const QString& fileId) const;

    // Reordering by dragging one of our files onto another: the dragged file
    // is remembered by id (the item that started the drag may show another
    // file by the time it ends), and one move is asked for on the drop.
    Q_INVOKABLE void beginDrag(const QString& fileId);
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void dropOnFile(const QString& targetId);

    Q_INVOKABLE void startSelecting();
    Q_INVOKABLE void stopSelecting();
    Q_INVOKABLE void toggleSelection(const QString& id);
    Q_INVOKABLE bool isSelected(const QString& id) const { return selected_.contains(id); }

signals:
    void isDragOverChanged();
    void isLoadingChanged();
    void isGridViewChanged();
    void selectionChanged();
    void draggingFileIdChanged();
    // After an operation's requests are all answered or failed (for tests).
    void operationFinished();

private:
    void finishWhenDone(QFuture<void> request, const QString& failurePrefix);
    void setLoading(int runs);

    DaemonConnector& connector_;
    std::optional<PastedImageStore> store_;
    FileStager stager_;
    FileListModel files_;
    bool isDragOver_ = false;
    int loadingRuns_ = 0;
    bool isGridView_ = true;
    bool isSelectMode_ = false;
    QSet<QString> selected_;
    QString draggingFileId_;
};

}  // namespace corvelle
