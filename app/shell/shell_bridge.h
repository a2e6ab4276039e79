// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// What the views may ask of the application itself, as intents; the
// application delegate carries them out. One instance, made before QML loads.
class ShellBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)

public:
    // Not default-constructible: QML must take the one instance from create().
    explicit ShellBridge(QObject* parent);
    ~ShellBridge() override;

    static ShellBridge* create(QQmlEngine*, QJSEngine*);

    static QString appVersion() { return QStringLiteral(CORVELLE_VERSION); }

    Q_INVOKABLE void openSettings() { emit settingsRequested(); }
    Q_INVOKABLE void hidePanel() { emit hidePanelRequested(); }
    Q_INVOKABLE void quit() { emit quitRequested(); }
    Q_INVOKABLE void chooseScreenshotFolder() { emit screenshotFolderRequested(); }

signals:
    void settingsRequested();
    void hidePanelRequested();
    void quitRequested();
    void screenshotFolderRequested();
};

// The panel's pages, in the order of their tab buttons.
class CorvelleTab : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Tab { Files, Clipboard };
    Q_ENUM(Tab)

    using QObject::QObject;
    static int count() { return 2; }
    Q_INVOKABLE static QString title(int tab);
    Q_INVOKABLE static QString symbol(int tab);
};

}  // namespace corvelle
