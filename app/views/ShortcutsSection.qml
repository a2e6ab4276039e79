// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// "Global Shortcuts": whether the system-wide keys work, and the three
// chords, each a key recorder.
PreferencesSection {
    id: shortcutsSection

    title: "Global Shortcuts"

    ShortcutsViewModel {
        id: shortcuts

        window: shortcutsSection.Window.window
    }

    RowLayout {
        Layout.fillWidth: true

        Label {
            Layout.fillWidth: true
            text: "Global Shortcuts"
            Accessible.ignored: true
        }

        Label {
            visible: shortcuts.active
            text: "\u2714 " + shortcuts.statusText
            color: Theme.granted
            Accessible.name: shortcuts.statusText
        }

        Label {
            visible: !shortcuts.active
            text: shortcuts.statusText
            color: Theme.secondaryText
        }

        Button {
            visible: !shortcuts.active && !shortcuts.setupOffered
            text: "Try Again"
            Accessible.onPressAction: clicked()
            onClicked: shortcuts.tryAgain()
        }
    }

    Label {
        Layout.fillWidth: true
        visible: !shortcuts.active
        text: shortcuts.reason
        wrapMode: Text.Wrap
        font.pixelSize: Theme.captionFontSize
        color: Theme.secondaryText
    }

    // Below the reason it answers: the row above has no room for it.
    Button {
        visible: shortcuts.setupOffered
        enabled: !shortcuts.settingUp
        text: "Set up GNOME shortcuts"
        Accessible.onPressAction: clicked()
        onClicked: shortcuts.setUpDesktopShortcuts()
    }

    Repeater {
        model: shortcuts.names

        ShortcutRecorder {
            required property int index
            required property string modelData
            // Qt 6.4's qmllint does not see ids from outside a delegate; the
            // engine does.
            readonly property ShortcutsViewModel viewModel: shortcuts // qmllint disable unqualified

            Layout.fillWidth: true
            name: modelData
            keys: viewModel.keyTexts[index]
            error: viewModel.errors[index]
            recording: viewModel.recordingRow === index
            onRecordRequested: viewModel.startRecording(index)
            onKeyRecorded: (key, modifiers) => viewModel.recordKey(key, modifiers)
            onResetRequested: viewModel.reset(index)
        }
    }

    CheckBox {
        Layout.fillWidth: true
        text: "Choose the slot in a window"
        leftPadding: 0  // lines up with the labels above
        checked: shortcuts.pasteWithChooser
        // Not onToggled: an assistive technology's toggle changes `checked`
        // without it.
        onCheckedChanged: shortcuts.pasteWithChooser = checked
        // Qt 6.8 offers a Press action beside Toggle, and does nothing on it.
        Accessible.onPressAction: toggle()
    }
}
