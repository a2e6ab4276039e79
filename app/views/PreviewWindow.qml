import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// The preview of one staged file: the image, or its type, name, size and a
// way to the folder. The application sizes and places the window.
Window {
    id: preview

    required property string fileName
    required property string filePath
    required property bool isImage
    required property string imageSource
    required property string sizeText
    required property string typeLabel
    required property string iconName
    // Whether the file was there when the preview opened.
    required property bool exists

    color: Theme.palette.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8

            Label {
                Layout.fillWidth: true
                text: preview.fileName
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                elide: Text.ElideMiddle
                color: preview.exists ? Theme.palette.windowText : Theme.secondaryText
            }
            IconImage {
                visible: !preview.exists
                name: SymbolIcons.icon("exclamationmark.triangle.fill")
                sourceSize: Qt.size(12, 12)
            }
            IconButton {
                symbol: "xmark"
                tip: "Close preview"
                tint: Theme.secondaryText
                onClicked: FilePreview.closePreview()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.divider
        }
        Image {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 8
            visible: preview.isImage && status === Image.Ready
            source: preview.imageSource
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            opacity: preview.exists ? 1 : Theme.missingOpacity
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: preview.isImage && preview.imageSource === ""
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "Preview unavailable"
            color: Theme.secondaryText
        }
        PreviewDetails {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 8
            visible: !preview.isImage
            fileName: preview.fileName
            filePath: preview.filePath
            sizeText: preview.sizeText
            typeLabel: preview.typeLabel
            iconName: preview.iconName
            exists: preview.exists
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: FilePreview.closePreview()
    }
}
