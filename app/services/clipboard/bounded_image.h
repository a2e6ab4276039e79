// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace corvelle {

// Decodes image bytes from outside (the clipboard, a download) with a cap on
// the decoded size, so a small file claiming a huge picture is refused
// instead of taking gigabytes. None when the bytes are no image.
std::optional<QImage> decodeBoundedImage(QByteArray bytes);

// Whether an image plugin for files with this extension (any case) is
// installed. HEIC has none in most distributions.
bool canDecodeImageType(const QString& extension);

}  // namespace corvelle
