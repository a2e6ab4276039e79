// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace corvelle {

// Starting at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/corvelle.desktop, that runs this binary.
class LaunchAtLogin {
public:
    // The entry's path for the current environment.
    static QString entryPath();
    // Writes the entry with Exec = `executable` (absolute), or removes it.
    // Returns the failure's description, empty on success.
    static QString apply(bool enabled, const QString& executable);
    // The text of the desktop entry.
    static QByteArray entryText(const QString& executable);
};

}  // namespace corvelle
