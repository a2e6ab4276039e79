// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QMimeData;

namespace corvelle {

// The system clipboard (the CLIPBOARD selection), the only place the
// application reads or writes it. Main thread only.
class Pasteboard {
public:
    // Empties the clipboard so the next write is its only content.
    static void clear();
    static void writeText(const QString& text);
    // The text, marked as a secret: clipboard history tools (KDE's Klipper
    // and those that follow it) leave it out of their history.
    static void writeSecretText(const QString& text);
    // None when the clipboard holds no text.
    static std::optional<QString> readText();
    // File URLs copied in a file manager, in clipboard order; empty when none.
    static QList<QUrl> readFileUrls();
    // None when the clipboard holds no decodable image.
    static std::optional<QImage> readImage();

    // The parsing rules, separate from the clipboard so they can be tested
    // on any MIME data.
    static QList<QUrl> fileUrlsIn(const QMimeData& data);
    static std::optional<QImage> imageIn(const QMimeData& data);
};

}  // namespace corvelle
