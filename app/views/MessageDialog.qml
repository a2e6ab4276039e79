// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// A message and its buttons: OK, and Download when there is something to
// download. As wide as the text needs within bounds, long text wrapped;
// never resized.
Window {
    id: dialog

    required property MessageViewModel viewModel
    // The size the text needs. The size and its bounds each follow it, never
    // one another: Qt 6.8 resizes a window whose bounds change, so bounds
    // taken from the size feed back into it and hold the first, empty size.
    readonly property int fittedWidth: Math.min(Theme.messageMaxWidth, Math.max(Theme.messageMinWidth,
        Theme.messageIconSize + Theme.dialogSpacing + unwrapped.implicitWidth + 2 * Theme.dialogPadding))
    readonly property int fittedHeight: content.implicitHeight + 2 * Theme.dialogPadding

    width: fittedWidth
    height: fittedHeight
    minimumWidth: fittedWidth
    maximumWidth: fittedWidth
    minimumHeight: fittedHeight
    maximumHeight: fittedHeight
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    color: Theme.palette.window

    // The text's widest line: a wrapping label's implicit width is no
    // measure of it.
    Text {
        id: unwrapped

        visible: false
        text: dialog.viewModel.message
        textFormat: Text.PlainText
        font: message.font
        Accessible.ignored: true
    }

    ColumnLayout {
        id: content

        x: Theme.dialogPadding
        y: Theme.dialogPadding
        width: dialog.width - 2 * Theme.dialogPadding
        spacing: Theme.dialogSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.dialogSpacing

            IconImage {
                Layout.alignment: Qt.AlignTop
                source: SymbolIcons.source("info.circle")
                sourceSize.width: Theme.messageIconSize
                sourceSize.height: Theme.messageIconSize
                Accessible.ignored: true
            }
            Label {
                id: message

                Layout.fillWidth: true
                // Never rich text: the words may be a server's.
                textFormat: Text.PlainText
                text: dialog.viewModel.message
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.dialogRowSpacing

            Item {
                Layout.fillWidth: true
            }
            DialogButton {
                visible: dialog.viewModel.offersDownload
                text: "Download"
                onClicked: dialog.viewModel.download()
            }
            DialogButton {
                text: "OK"
                highlighted: true
                focus: true
                onClicked: dialog.viewModel.dismiss()
            }
        }
    }

    // OK is the default button: Enter and Escape both mean it.
    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: dialog.viewModel.dismiss()
    }
}
