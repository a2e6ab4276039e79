// SPDX-License-Identifier: MIT
#include "viewmodels/file_preview_controller.h"

#include "services/application/console.h"
#include "services/daemon_link/daemon_connector.h"
#include "viewmodels/file_list_model.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace corvelle {

namespace {

const QUrl previewUrl(QStringLiteral("qrc:/Corvelle/PreviewWindow.qml"));
constexpr QSize noImageSize(280, 260);
constexpr int headerHeight = 40;

// Opening a preview waits this long at most for a look at the file; the
// look at a share that stopped answering never returns.
constexpr std::chrono::milliseconds lookLimit(1500);

// The thumbnail's size, for an image that could not be looked at.
std::optional<QSize> thumbnailSizeOf(const FileReference& file)
{
    if (!file.isImage || !file.thumbnailData)
        return std::nullopt;
    QByteArray bytes = *file.thumbnailData;
    QBuffer buffer(&bytes);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? std::optional(size) : std::nullopt;
}

QRect workArea()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1920, 1080);
}

}  // namespace

FilePreviewController::FilePreviewController() : threads_(lookLimit, HeldCallThreads::Limits{1}) {}

FilePreviewController& FilePreviewController::shared()
{
    static auto* controller = new FilePreviewController;  // lives as long as the process
    return *controller;
}

FilePreviewController* FilePreviewController::create(QQmlEngine* engine, QJSEngine*)
{
    FilePreviewController& controller = shared();
    controller.engine_ = engine;
    QJSEngine::setObjectOwnership(&controller, QJSEngine::CppOwnership);
    return &controller;
}

QSize FilePreviewController::contentSize(std::optional<QSize> imageSize, const QRect& workArea)
{
    if (!imageSize || imageSize->isEmpty())
        return noImageSize;
    double w = imageSize->width();
    double h = imageSize->height();
    const double maxW = 0.9 * workArea.width();
    const double maxH = 0.9 * workArea.height();
    if (w > maxW || h > maxH) {
        const double scale = std::min(maxW / w, maxH / h);
        w *= scale;
        h *= scale;
    }
    return QSize(w > 200 ? qRound(w) : 200, h > 150 ? qRound(h) + headerHeight : 190);
}

void FilePreviewController::showPreview(const QString& fileId)
{
    const QList<FileReference>& files = DaemonConnector::shared().fileReferences();
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.id == fileId; });
    if (found == files.end())
        return;
    const quint64 look = ++looks_;
    // The look's answer or the time limit, whichever comes first, opens the window.
    threads_.runWithin<FileFacts>(
        this, [path = found->filePath, isImage = found->isImage] { return lookAt(path, isImage); },
        [this, file = *found, look](std::optional<FileFacts> facts) {
            // Closed, or another preview asked for, meanwhile.
            if (looks_ != look)
                return;
            // No answer in time: the file is out of reach, so it is shown as
            // missing, from its thumbnail.
            open(file, facts.value_or(FileFacts{}));
        });
}

FilePreviewController::FileFacts FilePreviewController::lookAt(const QString& path, bool isImage)
{
    FileFacts facts;
    facts.exists = QFileInfo::exists(path);
    if (isImage && facts.exists) {
        // The header only: the pixels are decoded by the window's image.
        // Without a plugin for the format (HEIC) there is nothing to show.
        QImageReader reader(path);
        const QSize size = reader.canRead() ? reader.size() : QSize();
        if (size.isValid())
            facts.imageSize = size;
    }
    return facts;
}

void FilePreviewController::open(const FileReference& file, const FileFacts& facts)
{
    closePreview();
    if (!engine_)
        return;
    const bool exists = facts.exists;
    const QSize size = contentSize(facts.imageSize ? facts.imageSize : thumbnailSizeOf(file), workArea());
    // The full image when it can be decoded, else the thumbnail, else none
    // ("Preview unavailable"). The thumbnail also stands in for a full image
    // that fails only while it is decoded (a truncated file).
    const QString thumbnail =
        file.isImage && file.thumbnailData ? QStringLiteral("image://thumbnails/%1?preview").arg(file.id) : QString();
    const bool full = file.isImage && exists && facts.imageSize;
    QQmlComponent component(engine_, previewUrl);
    QVariantMap properties{
        {QStringLiteral("exists"), exists},
        {QStringLiteral("fileName"), file.fileName},
        {QStringLiteral("filePath"), file.filePath},
        {QStringLiteral("isImage"), file.isImage},
        {QStringLiteral("imageSource"), full ? QUrl::fromLocalFile(file.filePath).toString() : thumbnail},
        {QStringLiteral("fallbackSource"), full ? thumbnail : QString()},
        {QStringLiteral("sizeText"), FileListModel::sizeText(file.fileSize)},
        {QStringLiteral("typeLabel"), file.fileType ? file.fileType->toUpper() : QString()},
        {QStringLiteral("iconName"), FileListModel::iconName(file.fileType)},
    };
    auto* window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties));
    if (!window) {
        printLine(QStringLiteral("Failed to open the preview: ") + component.errorString().trimmed());
        return;
    }
    window->setTitle(file.fileName);
    // The panel floats above everything; the preview opens over the panel,
    // so it must float as well or it would open hidden behind it.
    window->setFlag(Qt::WindowStaysOnTopHint);
    QRect frame(QPoint(), size);
    frame.moveCenter(workArea().center());
    window->setGeometry(frame);
    window_ = window;
    window->show();
    window->raise();
}

void FilePreviewController::closePreview()
{
    ++looks_;
    if (window_)
        window_->deleteLater();
    window_ = nullptr;
}

void FilePreviewController::revealInFolder(const QString& path)
{
    const QString uri = QUrl::fromLocalFile(path).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // No file manager that speaks this: open the folder instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace corvelle
