// SPDX-License-Identifier: MIT
#pragma once

#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QQmlEngine;

namespace corvelle {

// The window a QML file describes, made with these initial properties; null
// when the file does not make a window, after a line that begins with
// `failure` and gives the engine's reason.
QQuickWindow* createQmlWindow(QQmlEngine& engine, const QUrl& url, const QVariantMap& properties,
                              const QString& failure);

}  // namespace corvelle
