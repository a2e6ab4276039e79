// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace corvelle {

// The thumbnails the daemon sent, by file id. Written on the main thread by
// the file list, read by the image provider's decoding threads.
class ThumbnailStore {
public:
    static ThumbnailStore& shared();

    void set(const QString& fileId, const QByteArray& jpeg);
    void remove(const QString& fileId);
    QByteArray get(const QString& fileId) const;

private:
    mutable QMutex mutex_;
    QHash<QString, QByteArray> thumbnails_;
};

// image://thumbnails/<file id>?<revision>: the thumbnail decoded off the
// main thread, at the size the view asks for, once per URL (the view caches
// by URL; a new thumbnail comes with a new revision).
class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char* name = "thumbnails";

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    QThreadPool pool_;
};

}  // namespace corvelle
