// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// One shortcut: its name, its keys as a button that records the next chord
// when clicked (Escape cancels), "Reset", and why a chord was refused.
ColumnLayout {
    id: recorder

    required property string name
    required property string keys
    required property string error
    required property bool recording

    signal recordRequested()
    signal keyRecorded(int key, int modifiers)
    signal resetRequested()

    spacing: Theme.shortcutRowSpacing
    Accessible.role: Accessible.Grouping
    Accessible.name: recorder.name

    Label {
        text: recorder.name
        font.pixelSize: Theme.shortcutNameFontSize
        Accessible.ignored: true
    }

    RowLayout {
        Layout.fillWidth: true

        Button {
            id: keysButton

            Layout.fillWidth: true
            text: recorder.recording ? "Press a shortcut..." : recorder.keys
            font.pixelSize: Theme.captionFontSize
            Accessible.onPressAction: clicked()
            onClicked: {
                recorder.recordRequested()
                keysButton.forceActiveFocus()
            }
            // The window's own Escape (close) must not win over a recording.
            Keys.onShortcutOverride: event => event.accepted = recorder.recording
            Keys.onPressed: event => {
                if (!recorder.recording)
                    return
                recorder.keyRecorded(event.key, event.modifiers)
                event.accepted = true
            }
        }

        Button {
            text: "Reset"
            Accessible.onPressAction: clicked()
            onClicked: recorder.resetRequested()
        }
    }

    Label {
        visible: recorder.error !== ""
        text: recorder.error
        font.pixelSize: Theme.captionFontSize
        color: Theme.danger
    }
}
