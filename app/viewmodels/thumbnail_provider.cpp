// SPDX-License-Identifier: MIT
#include "viewmodels/thumbnail_provider.h"

#include <QBuffer>
#include <QImageReader>
#include <QRunnable>

namespace corvelle {

namespace {

// Thumbnails are at most 256 pixels a side; anything claiming more is not one.
constexpr int maxThumbnailMegabytes = 4;

class ThumbnailResponse : public QQuickImageResponse, public QRunnable {
public:
    ThumbnailResponse(QByteArray jpeg, QSize requestedSize) : jpeg_(std::move(jpeg)), requestedSize_(requestedSize)
    {
        setAutoDelete(false);
    }

    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(image_); }

    void run() override
    {
        QBuffer buffer(&jpeg_);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(maxThumbnailMegabytes);
        if (requestedSize_.isValid() && reader.size().isValid())
            reader.setScaledSize(reader.size().scaled(requestedSize_, Qt::KeepAspectRatioByExpanding));
        image_ = reader.read();  // null when the bytes are no image: the view shows the type tile
        emit finished();
    }

private:
    QByteArray jpeg_;
    QSize requestedSize_;
    QImage image_;
};

}  // namespace

ThumbnailStore& ThumbnailStore::shared()
{
    static ThumbnailStore store;
    return store;
}

void ThumbnailStore::set(const QString& fileId, const QByteArray& jpeg)
{
    QMutexLocker lock(&mutex_);
    thumbnails_.insert(fileId, jpeg);
}

void ThumbnailStore::remove(const QString& fileId)
{
    QMutexLocker lock(&mutex_);
    thumbnails_.remove(fileId);
}

QByteArray ThumbnailStore::get(const QString& fileId) const
{
    QMutexLocker lock(&mutex_);
    return thumbnails_.value(fileId);
}

QQuickImageResponse* ThumbnailProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    const QString fileId = id.section(QLatin1Char('?'), 0, 0);
    auto* response = new ThumbnailResponse(ThumbnailStore::shared().get(fileId), requestedSize);
    pool_.start(response);
    return response;
}

}  // namespace corvelle
