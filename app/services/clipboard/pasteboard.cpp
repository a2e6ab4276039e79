// SPDX-License-Identifier: MIT
#include "services/clipboard/pasteboard.h"

#include "services/clipboard/bounded_image.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace corvelle {

namespace {

// File managers of GNOME and its relatives put "copy" or "cut" on the first
// line, then one URL per line.
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString uriList = QStringLiteral("text/uri-list");
const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

QList<QUrl> urlsFromLines(const QByteArray& bytes, bool firstLineIsVerb)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = firstLineIsVerb ? 1 : 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))  // RFC 2483 comments
            continue;
        urls << QUrl::fromEncoded(line, QUrl::StrictMode);
    }
    return urls;
}

QList<QUrl> onlyFileUrls(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    for (const QUrl& url : urls)
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url;
    return files;
}

const QMimeData* clipboardData()
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

}  // namespace

void Pasteboard::clear()
{
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void Pasteboard::writeText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void Pasteboard::writeSecretText(const QString& text)
{
    auto* data = new QMimeData;  // the clipboard takes it
    data->setText(text);
    data->setData(passwordManagerHint, QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

std::optional<QString> Pasteboard::readText()
{
    const QMimeData* data = clipboardData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

QList<QUrl> Pasteboard::readFileUrls()
{
    const QMimeData* data = clipboardData();
    return data ? fileUrlsIn(*data) : QList<QUrl>{};
}

std::optional<QImage> Pasteboard::readImage()
{
    const QMimeData* data = clipboardData();
    return data ? imageIn(*data) : std::nullopt;
}

QList<QUrl> Pasteboard::fileUrlsIn(const QMimeData& data)
{
    const QStringList formats = data.formats();
    if (formats.contains(uriList))
        return onlyFileUrls(urlsFromLines(data.data(uriList), false));
    if (formats.contains(gnomeCopiedFiles))
        return onlyFileUrls(urlsFromLines(data.data(gnomeCopiedFiles), true));
    return {};
}

std::optional<QImage> Pasteboard::imageIn(const QMimeData& data)
{
    // Decode the raw bytes ourselves: QMimeData's own conversion has no size
    // limit.
    for (const QString& format : data.formats()) {
        if (!format.startsWith(QStringLiteral("image/")))
            continue;
        if (auto image = decodeBoundedImage(data.data(format)))
            return image;
    }
    // An image this process put there is kept as an image, not as bytes.
    if (data.formats().contains(QStringLiteral("application/x-qt-image"))) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

}  // namespace corvelle
