// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A gray rounded square with a spinner: where a screenshot's tile will be.
Rectangle {
    id: square

    required property int size
    required property real spinnerScale

    implicitWidth: size
    implicitHeight: size
    radius: size > Theme.rowTileSize ? Theme.tileRadius : Theme.rowTileRadius
    color: Theme.tinted(Theme.gray, Theme.placeholderOpacity)

    BusyIndicator {
        anchors.centerIn: parent
        width: square.size
        height: square.size
        scale: square.spinnerScale
        running: square.visible
        Accessible.ignored: true
    }
}
