import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The settings window: a fixed-size form of sections.
Window {
    id: settingsWindow

    title: "Corvelle Settings"
    width: Theme.settingsWidth
    height: Theme.settingsHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.palette.window

    PreferencesViewModel {
        id: preferences
    }

    // The folder may have come or gone while the window was closed.
    onVisibleChanged: if (visible) ScreenshotWatcher.checkFolderAccess()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.settingsPadding
        spacing: Theme.sectionSpacing

        PreferencesSection {
            Layout.fillWidth: true
            title: "General"

            RowLayout {
                Layout.fillWidth: true

                Label {
                    Layout.fillWidth: true
                    text: "Launch at Login"
                    // The switch carries the name; read once, not twice.
                    Accessible.ignored: true
                }

                Switch {
                    Accessible.name: "Launch at Login"
                    checked: preferences.launchAtLogin
                    // Not onToggled: an assistive technology's toggle changes
                    // `checked` without it.
                    onCheckedChanged: preferences.launchAtLogin = checked
                }
            }
        }

        ShortcutsSection { Layout.fillWidth: true }

        ScreenshotSection {
            Layout.fillWidth: true
        }

        UpdatesSection {
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: settingsWindow.close()
    }
}
