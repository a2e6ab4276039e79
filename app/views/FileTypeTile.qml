// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.impl
import Corvelle

// A file's thumbnail, decoded off the main thread at the size shown, or its
// type's symbol and label; dimmed when the file is missing.
Rectangle {
    id: tile

    required property string thumbnail
    required property string iconName
    required property string typeLabel
    required property bool isMissing
    property int size: Theme.tileSize

    implicitWidth: size
    implicitHeight: size
    radius: size === Theme.tileSize ? Theme.tileRadius : Theme.rowTileRadius
    clip: true
    color: Theme.tinted(Theme.gray, Theme.dropZoneFillOpacity)
    opacity: isMissing ? Theme.missingOpacity : 1
    Accessible.ignored: true

    Image {
        id: image

        anchors.fill: parent
        visible: status === Image.Ready
        source: tile.thumbnail
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.round(tile.size * Screen.devicePixelRatio)
        sourceSize.height: Math.round(tile.size * Screen.devicePixelRatio)
    }

    Column {
        anchors.centerIn: parent
        visible: !image.visible
        spacing: 2

        IconImage {
            anchors.horizontalCenter: parent.horizontalCenter
            source: SymbolIcons.themeIconSource(tile.iconName)
            sourceSize.width: Math.round(tile.size * 0.4)
            sourceSize.height: Math.round(tile.size * 0.4)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: tile.typeLabel !== ""
            text: tile.typeLabel
            textFormat: Text.PlainText
            font.pixelSize: tile.size === Theme.tileSize ? 8 : 6
            font.bold: true
            color: Theme.secondaryText
        }
    }
}
