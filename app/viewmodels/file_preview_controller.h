#pragma once

#include "protocol/state_records.h"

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
    FilePreviewController() = default;
    void open(const FileReference& file);

    QPointer<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
};

}  // namespace corvelle
