// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// The round check mark of selection mode.
Rectangle {
    id: mark

    required property bool isSelected
    signal toggled

    width: Theme.markSize
    height: Theme.markSize
    radius: width / 2
    color: isSelected ? Theme.accent : Qt.rgba(0, 0, 0, 0.4)
    border.width: 1.5
    border.color: "white"
    Accessible.role: Accessible.CheckBox
    Accessible.name: "Selected"
    Accessible.checkable: true
    Accessible.checked: isSelected
    Accessible.onPressAction: mark.toggled()
    Accessible.onToggleAction: mark.toggled()

    Text {
        anchors.centerIn: parent
        visible: mark.isSelected
        text: "\u2713"
        color: "white"
        font.pixelSize: Theme.markSize - 6
        font.bold: true
    }
    TapHandler {
        onTapped: mark.toggled()
    }
}
