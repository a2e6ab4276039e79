#include "viewmodels/file_preview_controller.h"

#include "services/daemon_connector.h"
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

namespace corvelle {

namespace {

const QUrl previewUrl(QStringLiteral("qrc:/Corvelle/PreviewWindow.qml"));
constexpr QSize noImageSize(280, 260);
constexpr int headerHeight = 40;

// The image's size without decoding its pixels: the file when it is there,
// else the thumbnail.
std::optional<QSize> imageSizeOf(const FileReference& file)
{
    if (!file.isImage)
        return std::nullopt;
    if (QFileInfo::exists(file.filePath)) {
        const QSize size = QImageReader(file.filePath).size();
        if (size.isValid())
            return size;
    }
    if (file.thumbnailData) {
        QByteArray bytes = *file.thumbnailData;
        QBuffer buffer(&bytes);
        const QSize size = QImageReader(&buffer).size();
        if (size.isValid())
            return size;
    }
    return std::nullopt;
}

QRect workArea()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1920, 1080);
}

}  // namespace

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
    for (const FileReference& file : DaemonConnector::shared().fileReferences()) {
        if (file.id == fileId) {
            open(file);
            return;
        }
    }
}

void FilePreviewController::open(const FileReference& file)
{
    closePreview();
    if (!engine_)
        return;
    const QSize size = contentSize(imageSizeOf(file), workArea());
    QQmlComponent component(engine_, previewUrl);
    const bool exists = QFileInfo::exists(file.filePath);
    QVariantMap properties{
        {QStringLiteral("fileName"), file.fileName},
        {QStringLiteral("filePath"), file.filePath},
        {QStringLiteral("isImage"), file.isImage},
        {QStringLiteral("imageSource"),
         file.isImage && exists ? QUrl::fromLocalFile(file.filePath).toString()
         : file.thumbnailData    ? QStringLiteral("image://thumbnails/%1?preview").arg(file.id)
                                 : QString()},
        {QStringLiteral("sizeText"), FileListModel::sizeText(file.fileSize)},
        {QStringLiteral("typeLabel"), file.fileType ? file.fileType->toUpper() : QString()},
        {QStringLiteral("iconName"), FileListModel::iconName(file.fileType)},
    };
    auto* window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties));
    if (!window)
        return;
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
