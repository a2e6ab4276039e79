#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The views name their symbols as the design does ("gearshape"); this is the
// one place that turns them into freedesktop theme icon names.
class SymbolIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The theme icon for a symbol; the symbol itself when it has no entry,
    // so a missing mapping shows up as a missing icon in screenshots.
    Q_INVOKABLE static QString icon(const QString& symbol);

    // Themes are looked up in the desktop's theme first; the bundled-with-the-
    // package fallback makes every icon render on a bare X server too.
    static void installFallbackTheme();
    static constexpr const char* fallbackTheme = "breeze";
};

}  // namespace corvelle
