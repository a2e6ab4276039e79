// SPDX-License-Identifier: MIT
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
    // The best image there is to show, and what stands in when it fails
    // to decode; either may be empty.
    required property string imageSource
    required property string fallbackSource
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
                source: SymbolIcons.source("exclamationmark.triangle.fill")
                sourceSize.width: 12
                sourceSize.height: 12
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
            id: picture

            // Set once the first source fails to decode; never cleared, so
            // a failing stand-in cannot send it back.
            property bool firstFailed: false

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 8
            visible: preview.isImage && status === Image.Ready
            source: firstFailed ? preview.fallbackSource : preview.imageSource
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            opacity: preview.exists ? 1 : Theme.missingOpacity
            onStatusChanged: if (status === Image.Error) firstFailed = true
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: preview.isImage && (picture.status === Image.Null || picture.status === Image.Error)

            Column {
                anchors.centerIn: parent
                spacing: 8

                IconImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: SymbolIcons.source("photo")
                    sourceSize.width: 40
                    sourceSize.height: 40
                    color: Theme.secondaryText
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Preview unavailable"
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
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
