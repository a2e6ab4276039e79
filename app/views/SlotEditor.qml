// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The text editor under a slot being edited, with "Cancel" and "Save". The
// text lives in the view model; typing writes it there at once.
ColumnLayout {
    id: editor

    required property ClipboardViewModel viewModel

    spacing: Theme.editorSpacing

    ScrollView {
        Layout.fillWidth: true
        // The text wraps at the editor's width instead of sizing it.
        contentWidth: availableWidth
        Layout.minimumHeight: Theme.editorMinHeight
        Layout.maximumHeight: Theme.editorMaxHeight
        Layout.preferredHeight: textArea.implicitHeight

        TextArea {
            id: textArea

            // The text as the editor shows it: the editor turns CR LF into
            // LF. Nothing is written back until the user first changes it,
            // so opening and saving without typing sends the slot's text
            // unchanged; from then on every change is, even one that brings
            // the text back to how it opened.
            property string shownText
            property bool ready: false
            property bool changedByUser: false

            text: editor.viewModel.editingContent
            textFormat: TextEdit.PlainText
            font.pixelSize: Theme.slotTextSize
            wrapMode: TextEdit.Wrap
            padding: Theme.editorPadding
            Accessible.name: "Slot text"
            onTextChanged: {
                if (!ready || (!changedByUser && text === shownText))
                    return
                changedByUser = true
                editor.viewModel.editingContent = text
            }
            Component.onCompleted: {
                shownText = text
                ready = true
                forceActiveFocus()
            }

            background: Rectangle {
                radius: Theme.smallRadius
                color: Theme.palette.base
                border.width: 1
                border.color: Theme.tinted(Theme.accent, Theme.editorOutlineOpacity)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true

        Item {
            Layout.fillWidth: true
        }
        Button {
            text: "Cancel"
            flat: true
            palette.buttonText: Theme.secondaryText
            Accessible.onPressAction: clicked()
            onClicked: editor.viewModel.cancelEdit()
        }
        Button {
            text: "Save"
            // The one prominent action of the row: filled with the accent.
            highlighted: true
            palette.button: Theme.accent
            palette.buttonText: Theme.palette.highlightedText
            Accessible.onPressAction: clicked()
            onClicked: editor.viewModel.saveEdit()
        }
    }
}
