// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A screenshot being staged, as a grid tile: a spinner and its name.
Item {
    id: item

    required property string fileName

    implicitWidth: Theme.gridCellWidth
    implicitHeight: column.implicitHeight + 2 * Theme.tilePadding
    Accessible.role: Accessible.Grouping
    Accessible.name: fileName
    Accessible.description: "Loading..."

    Column {
        id: column

        anchors.horizontalCenter: parent.horizontalCenter
        y: Theme.tilePadding
        spacing: 4

        PlaceholderSquare {
            anchors.horizontalCenter: parent.horizontalCenter
            size: Theme.tileSize
            spinnerScale: Theme.tileSpinnerScale
        }
        Label {
            width: Theme.tileNameWidth
            text: item.fileName
            textFormat: Text.PlainText
            font.pixelSize: Theme.tileNameSize
            horizontalAlignment: Text.AlignHCenter
            // Two lines at most; a name longer than that ends in an ellipsis
            // (Qt elides wrapped text only at the end).
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.secondaryText
        }
    }
}
