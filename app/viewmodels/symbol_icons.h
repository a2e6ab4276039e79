// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace corvelle {

// The views name their symbols as the design does ("gearshape"); this is the
// one place that turns them into freedesktop theme icon names.
class SymbolIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Gives `engine` the icon sources below; every engine that shows our
    // views needs it.
    static void addTo(QQmlEngine& engine);

    // The theme icon for a symbol; the symbol itself when it has no entry,
    // so a missing mapping shows up as a missing icon in screenshots.
    Q_INVOKABLE static QString icon(const QString& symbol);
    // Where the views load a symbol's icon, or a theme icon's.
    Q_INVOKABLE static QUrl source(const QString& symbol);
    Q_INVOKABLE static QUrl themeIconSource(const QString& themeIcon);

    // Themes are looked up in the desktop's theme first; the bundled-with-the-
    // package fallback makes every icon render on a bare X server too.
    static void installFallbackTheme();
    static constexpr const char* fallbackTheme = "breeze";
};

}  // namespace corvelle
