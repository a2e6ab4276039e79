// SPDX-License-Identifier: MIT
#include "shell/qml_window.h"

#include "services/application/console.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace corvelle {

QQuickWindow* createQmlWindow(QQmlEngine& engine, const QUrl& url, const QVariantMap& properties,
                              const QString& failure)
{
    QQmlComponent component(&engine, url);
    QObject* root = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        printLine(failure + component.errorString().trimmed());
        delete root;
    }
    return window;
}

}  // namespace corvelle
