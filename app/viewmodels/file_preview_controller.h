// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/state_records.h"
#include "services/application/file_system_threads.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace corvelle {

// The one file preview window: opening a preview replaces any open one, and
// switching the panel's tab closes it. The window shows a copy of the file's
// record taken when it opened.
class FilePreviewController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FilePreview)
    QML_SINGLETON

public:
    static FilePreviewController& shared();
    static FilePreviewController* create(QQmlEngine* engine, QJSEngine*);

    // Opens the preview of the staged file with that id.
    Q_INVOKABLE void showPreview(const QString& fileId);
    Q_INVOKABLE void closePreview();
    // Shows the file in the desktop's file manager, selected.
    Q_INVOKABLE static void revealInFolder(const QString& path);

    // The window's content size: 280 × 260 without an image; else the image
    // scaled down to nine tenths of the work area, at least 200 wide, and
    // 40 taller for the header (190 at least).
    static QSize contentSize(std::optional<QSize> imageSize, const QRect& workArea);

private:
    // What the preview shows of the file on disk, looked at off the main
    // thread: the file may sit on a share that stopped answering.
    struct FileFacts {
        bool exists = false;
        // Only for an image that an installed plugin can decode.
        std::optional<QSize> imageSize;
    };

    FilePreviewController();
    static FileFacts lookAt(const QString& path, bool isImage);
    void open(const FileReference& file, const FileFacts& facts);

    QPointer<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    // Counts looks asked for and previews closed: the answer of a look is
    // still wanted only while nothing has been counted since it was asked.
    quint64 looks_ = 0;
    FileSystemThreads threads_;
};

}  // namespace corvelle
