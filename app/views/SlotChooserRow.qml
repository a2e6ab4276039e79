// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// One slot in the chooser: its number and the first line of its text, a
// key masked as the clipboard tab masks it. A click chooses it.
Rectangle {
    id: row

    required property int slotIndex
    required property bool hasText
    required property bool isSensitive
    required property string maskedContent
    required property string firstLine

    signal chosen()

    implicitHeight: line.implicitHeight + 2 * Theme.chooserRowPadding
    radius: Theme.smallRadius
    color: hover.hovered ? Theme.tinted(Theme.accent, Theme.tintOpacity) : "transparent"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Slot " + slotIndex
    Accessible.onPressAction: chosen()

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: row.chosen()
    }

    RowLayout {
        id: line

        anchors.fill: parent
        anchors.leftMargin: Theme.chooserRowPadding
        anchors.rightMargin: Theme.chooserRowPadding
        spacing: Theme.slotHeaderSpacing

        SlotNumberBadge {
            number: row.slotIndex
            filled: row.hasText
        }
        Loader {
            Layout.fillWidth: true
            sourceComponent: row.isSensitive ? keyLine : textLine
        }
    }

    // Qt 6.4's qmllint does not see ids from outside a component; the
    // engine does.
    Component {
        id: textLine

        Label {
            text: row.hasText ? row.firstLine : "Empty" // qmllint disable unqualified
            textFormat: Text.PlainText
            font.pixelSize: Theme.slotTextSize
            font.italic: !row.hasText // qmllint disable unqualified
            color: row.hasText ? Theme.palette.windowText : Theme.secondaryText // qmllint disable unqualified
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    Component {
        id: keyLine

        Label {
            text: row.maskedContent // qmllint disable unqualified
            textFormat: Text.PlainText
            font.pixelSize: Theme.slotTextSize
            font.family: "monospace"
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
