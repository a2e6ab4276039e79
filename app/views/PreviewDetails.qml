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
            name: details.iconName
            sourceSize: Qt.size(40, 40)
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
    GridLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 240
        columns: 2
        columnSpacing: 6
        rowSpacing: 6

        Repeater {
            model: [["Name:", details.fileName], ["Size:", details.sizeText],
                    ["Type:", details.typeLabel === "" ? "Unknown" : details.typeLabel]]

            delegate: Label {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 0
                Layout.preferredWidth: 36
                horizontalAlignment: Text.AlignRight
                text: modelData[0]
                font.pixelSize: 10
                color: Theme.secondaryText
            }
        }
        Repeater {
            model: [details.fileName, details.sizeText, details.typeLabel === "" ? "Unknown" : details.typeLabel]

            delegate: Label {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 1
                Layout.maximumWidth: 198
                text: modelData
                textFormat: Text.PlainText
                font.pixelSize: 10
                elide: Text.ElideMiddle
            }
        }
    }
    Button {
        Layout.alignment: Qt.AlignHCenter
        visible: details.exists
        text: "Show in Folder"
        icon.name: "folder"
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
