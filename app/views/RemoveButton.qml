// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// The round remove button shown over a hovered file.
Rectangle {
    id: remove

    signal clicked

    width: Theme.markSize
    height: Theme.markSize
    radius: width / 2
    color: Qt.rgba(0, 0, 0, 0.5)
    Accessible.role: Accessible.Button
    Accessible.name: "Remove"
    Accessible.onPressAction: remove.clicked()

    Text {
        anchors.centerIn: parent
        text: "\u00d7"
        color: "white"
        font.pixelSize: Theme.markSize - 4
        font.bold: true
    }
    TapHandler {
        onTapped: remove.clicked()
    }
}
