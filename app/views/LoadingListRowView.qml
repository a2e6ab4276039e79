// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// A screenshot being staged, as a list row: a spinner, its name, "Loading...".
Item {
    id: item

    required property string fileName

    implicitHeight: row.implicitHeight + 2 * Theme.toolbarVerticalPadding
    Accessible.role: Accessible.Grouping
    Accessible.name: fileName
    Accessible.description: "Loading..."

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: Theme.toolbarHorizontalPadding
        anchors.rightMargin: Theme.toolbarHorizontalPadding
        spacing: Theme.rowSpacing

        PlaceholderSquare {
            size: Theme.rowTileSize
            spinnerScale: Theme.rowSpinnerScale
        }
        Column {
            Layout.fillWidth: true
            spacing: 2

            Label {
                width: parent.width
                text: item.fileName
                textFormat: Text.PlainText
                font.pixelSize: Theme.rowNameSize
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Theme.secondaryText
            }
            Label {
                text: "Loading..."
                font.pixelSize: Theme.rowSizeSize
                color: Theme.secondaryText
            }
        }
    }
}
