#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace corvelle {

// Decodes image bytes from outside (the clipboard, a download) with a cap on
// the decoded size, so a small file claiming a huge picture is refused
// instead of taking gigabytes. None when the bytes are no image.
std::optional<QImage> decodeBoundedImage(QByteArray bytes);

}  // namespace corvelle
