// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// What the preview of a file that is not an image shows: its type, name,
// size and type lines, and "Show in Folder" while the file exists.
ColumnLayout {
    id: details

    required property string fileName
    required property string filePath
    required property string sizeText
    required property string typeLabel
    required property string iconName
    required property bool exists

    spacing: 12

    Item { Layout.fillHeight: true }
    Column {
        Layout.alignment: Qt.AlignHCenter
        spacing: 2

        IconImage {
            anchors.horizontalCenter: parent.horizontalCenter
            source: SymbolIcons.themeIconSource(details.iconName)
            sourceSize.width: 40
            sourceSize.height: 40
            opacity: details.exists ? 1 : Theme.missingOpacity
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: details.typeLabel !== ""
            text: details.typeLabel
            font.pixelSize: 10
            font.bold: true
            color: Theme.secondaryText
        }
    }
    Column {
        Layout.alignment: Qt.AlignHCenter
        spacing: 6

        Repeater {
            model: [["Name:", details.fileName], ["Size:", details.sizeText],
                    ["Type:", details.typeLabel === "" ? "Unknown" : details.typeLabel]]

            delegate: Row {
                id: detailLine

                required property var modelData

                spacing: 6

                Label {
                    width: 36
                    horizontalAlignment: Text.AlignRight
                    text: detailLine.modelData[0]
                    font.pixelSize: 10
                    color: Theme.secondaryText
                }
                Label {
                    width: 198
                    text: detailLine.modelData[1]
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    elide: Text.ElideMiddle
                }
            }
        }
    }
    Button {
        Layout.alignment: Qt.AlignHCenter
        visible: details.exists
        text: "Show in Folder"
        icon.source: SymbolIcons.themeIconSource("folder")
        font.pixelSize: 11
        Accessible.onPressAction: clicked()
        onClicked: FilePreview.revealInFolder(details.filePath)
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        visible: !details.exists
        text: "File not found"
        font.pixelSize: 11
        color: Theme.warning
    }
    Item { Layout.fillHeight: true }
}
