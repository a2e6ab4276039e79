#include "shell/symbol_icons.h"

#include <QHash>
#include <QIcon>

namespace corvelle {

namespace {

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("gearshape"), QStringLiteral("configure")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("chevron.down"), QStringLiteral("arrow-down")},
        {QStringLiteral("chevron.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("eye"), QStringLiteral("view-visible")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-hidden")},
        // The kinds of slot text
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("format-text-code")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("terminal"), QStringLiteral("dialog-scripts")},
        {QStringLiteral("envelope"), QStringLiteral("mail-message")},
        {QStringLiteral("phone"), QStringLiteral("call-start")},
        {QStringLiteral("key"), QStringLiteral("object-locked")},
        {QStringLiteral("doc.text"), QStringLiteral("text-plain")},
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
