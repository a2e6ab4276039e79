#include "shell/symbol_icons.h"

#include <QHash>
#include <QIcon>

namespace corvelle {

namespace {

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("doc.on.doc"), QStringLiteral("document-multiple")},
        {QStringLiteral("clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("gearshape"), QStringLiteral("configure")},
    };
    return icons;
}

}  // namespace

QString SymbolIcons::icon(const QString& symbol)
{
    return table().value(symbol, symbol);
}

void SymbolIcons::installFallbackTheme()
{
    QIcon::setFallbackThemeName(QString::fromLatin1(fallbackTheme));
    // Without a desktop session there is no theme at all, not even a fallback
    // search: make ours the theme itself.
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QStringLiteral("hicolor"))
        QIcon::setThemeName(QString::fromLatin1(fallbackTheme));
}

}  // namespace corvelle
