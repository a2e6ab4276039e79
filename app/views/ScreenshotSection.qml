// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// Screenshot capture: what it does, whether its folder is usable, and the
// folder, which the user may change.
PreferencesSection {
    id: section

    title: "Screenshot Capture"

    Label {
        Layout.fillWidth: true
        text: "Automatically add screenshots to Corvelle when you capture them with your screenshot tool. Requires access to your screenshot folder."
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.captionFontSize
        color: Theme.secondaryText
    }
    SettingsRow {
        label: "Screenshot Folder Access"

        GrantedLabel {
            visible: ScreenshotWatcher.hasScreenshotFolderAccess
        }
        SettingsButton {
            visible: !ScreenshotWatcher.hasScreenshotFolderAccess
            text: "Choose Folder..."
            onClicked: Shell.chooseScreenshotFolder()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: ScreenshotWatcher.currentFolderPath !== ""
        spacing: 8

        Label {
            text: "Folder"
        }
        Label {
            Layout.fillWidth: true
            text: ScreenshotWatcher.currentFolderPath
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: Theme.versionTextSize
            color: Theme.secondaryText
        }
        SettingsButton {
            text: "Choose Folder..."
            onClicked: Shell.chooseScreenshotFolder()
        }
    }
}
