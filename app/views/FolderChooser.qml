// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The folder chooser: the path to choose, typed, pasted or picked below,
// and the sub-folders of the folder shown. The view model lists, checks
// and decides; the controller opens the window and closes it when the view
// model is done.
Window {
    id: chooserWindow

    required property FolderChooserViewModel viewModel

    width: Theme.folderChooserWidth
    height: Theme.folderChooserHeight
    minimumWidth: Theme.folderChooserMinWidth
    minimumHeight: Theme.folderChooserMinHeight
    // Opened from the settings, beside the panel that floats above ordinary
    // windows: it stays on top too, or the panel may hide it.
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    color: Theme.palette.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.dialogPadding
        spacing: Theme.dialogSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.dialogRowSpacing

            IconButton {
                symbol: "arrow.up"
                tip: "Parent Folder"
                size: Theme.folderUpIconSize
                enabled: chooserWindow.viewModel.canGoUp
                onClicked: chooserWindow.viewModel.goUp()
            }
            TextField {
                id: pathField

                Layout.fillWidth: true
                text: chooserWindow.viewModel.pathText
                placeholderText: "Path of a folder"
                selectByMouse: true
                Accessible.name: "Folder Path"
                onTextEdited: chooserWindow.viewModel.pathText = pathField.text
                onAccepted: chooserWindow.viewModel.openTypedPath()
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Theme.dialogRowSpacing

            Label {
                Layout.fillWidth: true
                text: "Folders in " + chooserWindow.viewModel.folder
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
            }
            SubfolderList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                viewModel: chooserWindow.viewModel
            }
        }
        Label {
            Layout.fillWidth: true
            visible: chooserWindow.viewModel.errorString !== ""
            text: chooserWindow.viewModel.errorString
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.danger
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: chooserWindow.viewModel.listNote
            font.pixelSize: Theme.captionFontSize
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.dialogRowSpacing

            Item {
                Layout.fillWidth: true
            }
            DialogButton {
                text: "Cancel"
                onClicked: chooserWindow.viewModel.cancel()
            }
            DialogButton {
                text: "Choose"
                highlighted: true
                onClicked: chooserWindow.viewModel.choose()
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: chooserWindow.viewModel.cancel()
    }
}
