// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// The slot's number in a small rounded square: accent colours when the slot
// holds text, gray when it is empty.
Rectangle {
    id: badge

    required property int number
    required property bool filled

    implicitWidth: Theme.numberBadgeSize
    implicitHeight: Theme.numberBadgeSize
    radius: Theme.smallRadius
    color: Theme.tinted(filled ? Theme.accent : Theme.gray, Theme.tintOpacity)
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: badge.number
        font.pixelSize: Theme.numberBadgeFontSize
        font.bold: true
        font.family: "monospace"
        color: badge.filled ? Theme.accent : Theme.secondaryText
    }
}
