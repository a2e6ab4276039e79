// SPDX-License-Identifier: MIT
#pragma once

#include "services/clipboard/clipboard_reader.h"
#include "services/files/file_staging.h"
#include "services/files/pasted_image_store.h"

#include <QFuture>
#include <QObject>
#include <QUrl>

#include <memory>

#include <optional>

class QNetworkAccessManager;

namespace corvelle {

class DaemonConnector;

// Ctrl+V in the panel: stages what the clipboard holds. Copied files are
// added one after another; an image is saved as a PNG in the pasted-images
// folder and staged; the text of an image link is downloaded first.
class PasteIntoFiles : public QObject {
    Q_OBJECT
public:
    PasteIntoFiles(DaemonConnector& connector, std::optional<PastedImageStore> store, QObject* parent = nullptr);
    ~PasteIntoFiles() override;

    // Returns at once: the clipboard is read, and an image saved, away from
    // the main thread.
    void pasteFromClipboard();

    // Saves the image under a fresh name and stages it; failures are printed.
    void saveAndStage(const QImage& image);

    // A link worth downloading: http or https, with an image extension.
    static std::optional<QUrl> imageLink(const QString& text);

signals:
    // Once a paste's requests are all answered or it found nothing to do.
    void pasteFinished();

private:
    void stageContents(ClipboardContents contents);
    void stageSaved(const PastedImageStore::Saved& saved);
    void downloadAndStage(const QUrl& url);

    DaemonConnector& connector_;
    std::optional<PastedImageStore> store_;
    FileStager stager_;
    ClipboardReader reader_;
    // Made on the first link: loading the network and TLS stack costs
    // megabytes that most runs never need.
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace corvelle
