#include "services/bounded_image.h"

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

}  // namespace corvelle
