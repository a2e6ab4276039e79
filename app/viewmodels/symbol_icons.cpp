// SPDX-License-Identifier: MIT
#include "viewmodels/symbol_icons.h"

#include <QHash>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickImageProvider>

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
        // Dialogs
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
    };
    return icons;
}

constexpr const char* providerName = "symbol";
constexpr int defaultIconSize = 22;

// Theme icons drawn by QIcon, as QIcon::fromTheme draws them for widgets.
// A view that loads a theme icon by name makes Qt Quick list every image
// format it can read, which loads every image format plugin (about a
// megabyte of libraries, for TIFF, WebP, MNG...) when the first icon shows;
// icons from here need only the SVG icon engine.
class SymbolIconProvider final : public QQuickImageProvider {
public:
    SymbolIconProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}

    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : defaultIconSize,
                           requestedSize.height() > 0 ? requestedSize.height() : defaultIconSize);
        QPixmap pixmap = QIcon::fromTheme(id).pixmap(wanted);
        if (size)
            *size = pixmap.size();
        return pixmap;
    }
};

}  // namespace

void SymbolIcons::addTo(QQmlEngine& engine)
{
    engine.addImageProvider(QString::fromLatin1(providerName), new SymbolIconProvider);
}

QUrl SymbolIcons::source(const QString& symbol)
{
    return themeIconSource(icon(symbol));
}

QUrl SymbolIcons::themeIconSource(const QString& themeIcon)
{
    if (themeIcon.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QString::fromLatin1(providerName));
    url.setPath(QLatin1Char('/') + themeIcon);
    return url;
}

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
