// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// The floating panel's window. Its size, position and window-manager hints
// are set by the application; this only lays out the main view and the
// panel's keys.
Window {
    id: panel

    title: "Corvelle"
    color: Theme.palette.window

    MainView {
        anchors.fill: parent
    }

    Shortcut {
        sequence: "Escape"
        onActivated: Shell.hidePanel()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: Shell.openSettings()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: Shell.quit()
    }
}
