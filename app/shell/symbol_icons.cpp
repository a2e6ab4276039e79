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
        // The files tab, and the kinds of staged files
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-import")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-details")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("doc.richtext"), QStringLiteral("application-pdf")},
        {QStringLiteral("tablecells"), QStringLiteral("x-office-spreadsheet")},
        {QStringLiteral("doc.text.image"), QStringLiteral("x-office-presentation")},
        {QStringLiteral("doc.zipper"), QStringLiteral("application-x-archive")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("curlybraces"), QStringLiteral("text-x-script")},
        {QStringLiteral("doc.badge.gearshape"), QStringLiteral("application-json")},
        {QStringLiteral("globe"), QStringLiteral("text-html")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        // Updates and settings
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("download")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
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
