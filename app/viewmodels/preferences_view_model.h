// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The settings window's own state: starting at login. The choice is stored
// as the user made it, whether or not the autostart entry could be written.
// It also brings what the window shows of others up to date when it opens.
class PreferencesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    static constexpr const char* launchAtLoginKey = "launchAtLogin";

    explicit PreferencesViewModel(QObject* parent = nullptr);

    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool enabled);

    // Each time the window is shown: the shortcuts' permission is looked at
    // again, then the screenshot folder's access.
    Q_INVOKABLE void viewShown();

signals:
    void launchAtLoginChanged();

private:
    bool launchAtLogin_;
};

}  // namespace corvelle
