// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace corvelle {

// One line of the tray's menu; an empty text is a separator.
struct TrayMenuEntry {
    QString text;
    std::function<void()> run;
};

// Where the tray icon lives: a StatusNotifierItem that the desktop's tray
// host draws, or an icon window docked into an X11 tray. Emits intents only.
class TrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Puts the icon in place; false when no tray takes it now.
    virtual bool show() = 0;

signals:
    // A left click or a double click.
    void clicked();
    // A host that does not draw our menu asks for it at this point of the
    // screen.
    void menuRequested(QPoint globalPosition);
};

// The desktop's StatusNotifierItem host, when one of our own user runs;
// else nothing.
std::unique_ptr<TrayHost> makeStatusNotifierTray(const QIcon& icon, const QString& toolTip,
                                                 const std::vector<TrayMenuEntry>& menu);
// An XEmbed icon window, on an X11 display; else nothing.
std::unique_ptr<TrayHost> makeXEmbedTray(const QIcon& icon, const QString& title);

}  // namespace corvelle
