// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace corvelle {

// A small non-modal dialog with an OK button: the About box and the outcome
// of an update check the user asked for. The text is shown as plain text,
// whatever it looks like (part of it can come from a server); `link` adds a
// "Download" button only when it is a web address. The dialog opens over
// `above` (the panel, which stays above ordinary windows) and deletes itself
// when closed. Null when the view could not be made.
QQuickWindow* showMessageDialog(QQmlEngine& engine, const QString& title, const QString& text, const QUrl& link,
                                QWindow* above);

}  // namespace corvelle
