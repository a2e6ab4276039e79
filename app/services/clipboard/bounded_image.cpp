// SPDX-License-Identifier: MIT
#include "services/clipboard/bounded_image.h"

#include <QBuffer>
#include <QImageReader>

namespace corvelle {

namespace {

constexpr int maxDecodedMegabytes = 256;

}  // namespace

std::optional<QImage> decodeBoundedImage(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(maxDecodedMegabytes);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

bool canDecodeImageType(const QString& extension)
{
    const QByteArray type = extension.toLower().toLatin1();
    const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    // Plugins for HEIC images may register them under the container's name.
    return supported.contains(type) || (type == "heic" && supported.contains("heif"));
}

}  // namespace corvelle
