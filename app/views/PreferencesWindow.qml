// SPDX-License-Identifier: MIT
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

    // The permission and the folder may have come or gone while the window
    // was closed.
    onVisibleChanged: if (visible) preferences.viewShown()

    // Four sections are taller than the window: they scroll.
    // The bar shows while scrolling, over the margin, so the rows keep
    // their full width.
    ScrollView {
        id: scroll

        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: sections.implicitHeight + 2 * Theme.settingsPadding

        ColumnLayout {
            id: sections

            x: Theme.settingsPadding
            y: Theme.settingsPadding
            width: scroll.availableWidth - 2 * Theme.settingsPadding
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
                        // Qt 6.8 offers a Press action beside Toggle, and does
                        // nothing on it.
                        Accessible.onPressAction: toggle()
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
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: settingsWindow.close()
    }
}
