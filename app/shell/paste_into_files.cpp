// SPDX-License-Identifier: MIT
#include "shell/paste_into_files.h"

#include "services/application/console.h"
#include "services/clipboard/bounded_image.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/files/file_staging.h"
#include "services/files/image_download.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

namespace corvelle {

namespace {

const QSet<QString> imageExtensions = {
    QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
    QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("tiff"), QStringLiteral("heic"),
};

// Longer clipboard text is not a link; no need to parse megabytes of it.
constexpr qsizetype maxLinkLength = 8192;
}  // namespace

PasteIntoFiles::PasteIntoFiles(DaemonConnector& connector, std::optional<PastedImageStore> store, QObject* parent)
    : QObject(parent), connector_(connector), store_(std::move(store)), stager_(connector)
{
}

PasteIntoFiles::~PasteIntoFiles() = default;

std::optional<QUrl> PasteIntoFiles::imageLink(const QString& text)
{
    if (text.size() > maxLinkLength)
        return std::nullopt;
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http")))
        return std::nullopt;
    if (!imageExtensions.contains(QFileInfo(url.path()).suffix().toLower()))
        return std::nullopt;
    return url;
}

void PasteIntoFiles::pasteFromClipboard()
{
    ClipboardWants wants;
    wants.fileUrls = true;
    wants.image = true;
    // One character more than a link may have: a longer text is no link.
    wants.textBytes = (maxLinkLength + 1) * 4;
    reader_.read(wants, [this](ClipboardContents contents) { stageContents(std::move(contents)); });
}

void PasteIntoFiles::stageContents(ClipboardContents contents)
{
    if (contents.error) {
        printLine(QStringLiteral("Failed to read the clipboard: ") + *contents.error);
        emit pasteFinished();
        return;
    }
    if (!contents.fileUrls.isEmpty()) {
        QStringList paths;
        for (const QUrl& url : contents.fileUrls)
            paths << url.toLocalFile();
        // A file the daemon cannot take does not stop the others.
        QPointer<PasteIntoFiles> self(this);
        stager_.stage(paths, [](const QString&, const DaemonError&) {}, [self] {
            if (self)
                emit self->pasteFinished();
        });
        return;
    }
    if (contents.image) {
        saveAndStage(*contents.image);
        return;
    }
    if (contents.text && !contents.textCut) {
        if (const auto link = imageLink(*contents.text)) {
            downloadAndStage(*link);
            return;
        }
    }
    emit pasteFinished();
}

void PasteIntoFiles::saveAndStage(const QImage& image)
{
    if (!store_) {
        printLine(QStringLiteral("Failed to save pasted image: the data folder is unknown (HOME is not set)"));
        emit pasteFinished();
        return;
    }
    // Encoding a large picture takes seconds: not on the main thread.
    QPointer<PasteIntoFiles> self(this);
    QThreadPool::globalInstance()->start([self, store = *store_, image] {
        const PastedImageStore::Saved saved = store.save(image);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, saved] {
            if (self)
                self->stageSaved(saved);
        });
    });
}

void PasteIntoFiles::stageSaved(const PastedImageStore::Saved& saved)
{
    if (saved.path.isEmpty()) {
        printLine(QStringLiteral("Failed to save pasted image: ") + saved.error);
        emit pasteFinished();
        return;
    }
    // A refusal, such as a daemon that cannot see our folder, is a failure too.
    connector_.sendCheckedRequest(QStringLiteral("files.add"), {{QStringLiteral("file_path"), saved.path}})
        .then(this, [this] { emit pasteFinished(); })
        .onFailed(this, [this](const DaemonError& error) {
            printLine(QStringLiteral("Failed to save pasted image: ") + error.description());
            emit pasteFinished();
        });
}

void PasteIntoFiles::downloadAndStage(const QUrl& url)
{
    // Not fetched at all when nothing here could decode it.
    if (const QString type = QFileInfo(url.path()).suffix(); !canDecodeImageType(type)) {
        printLine(QStringLiteral("Failed to download image: no decoder for %1 images is installed").arg(type.toUpper()));
        emit pasteFinished();
        return;
    }
    if (!network_)
        network_ = std::make_unique<QNetworkAccessManager>();
    ImageDownload::start(*network_, url, this, [this](const QByteArray& bytes, const QString& error) {
        if (!error.isEmpty()) {
            printLine(QStringLiteral("Failed to download image: ") + error);
            emit pasteFinished();
            return;
        }
        // Decoded away from the main thread too: a download may be 50 MB.
        QPointer<PasteIntoFiles> self(this);
        QThreadPool::globalInstance()->start([self, bytes] {
            const std::optional<QImage> image = decodeBoundedImage(bytes);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, image] {
                if (!self)
                    return;
                if (!image) {
                    printLine(QStringLiteral("Failed to save pasted image: the downloaded data is not an image"));
                    emit self->pasteFinished();
                    return;
                }
                self->saveAndStage(*image);
            });
        });
    });
}

}  // namespace corvelle
