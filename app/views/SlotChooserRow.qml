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
        Label {
            Layout.fillWidth: true
            text: !row.hasText ? "Empty" : row.isSensitive ? row.maskedContent : row.firstLine
            textFormat: Text.PlainText
            font.pixelSize: Theme.slotTextSize
            font.italic: !row.hasText
            font.family: row.isSensitive ? "monospace" : Qt.application.font.family
            color: row.hasText && !row.isSensitive ? Theme.palette.windowText : Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
