// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// One sub-folder in the folder chooser: a click picks it, a double-click
// opens it.
Rectangle {
    id: row

    required property int index
    required property string folderName
    property bool selected: false

    signal picked()
    signal opened()

    implicitHeight: line.implicitHeight + 2 * Theme.folderRowPadding
    color: selected ? Theme.palette.highlight
         : hover.hovered ? Theme.tinted(Theme.accent, Theme.tintOpacity) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: folderName
    Accessible.selected: selected
    Accessible.onPressAction: row.opened()

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: row.picked()
        onDoubleTapped: row.opened()
    }

    RowLayout {
        id: line

        anchors.fill: parent
        anchors.leftMargin: Theme.folderRowPadding
        anchors.rightMargin: Theme.folderRowPadding
        spacing: Theme.dialogRowSpacing

        IconImage {
            source: SymbolIcons.source("folder")
            sourceSize.width: Theme.folderRowIconSize
            sourceSize.height: Theme.folderRowIconSize
            Accessible.ignored: true
        }
        Label {
            Layout.fillWidth: true
            text: row.folderName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: row.selected ? Theme.palette.highlightedText : Theme.palette.text
            Accessible.ignored: true
        }
    }
}
