// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// A titled group of settings rows on a rounded background.
ColumnLayout {
    id: section

    required property string title
    default property alias rows: rowColumn.data

    spacing: Theme.sectionHeaderSpacing

    Label {
        text: section.title
        font.pixelSize: Theme.captionFontSize
        font.weight: Font.DemiBold
        color: Theme.secondaryText
        Accessible.role: Accessible.Heading
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rowColumn.implicitHeight + 2 * Theme.sectionRowPadding
        radius: Theme.sectionRadius
        color: Theme.palette.base
        border.color: Theme.divider

        ColumnLayout {
            id: rowColumn

            anchors.fill: parent
            anchors.margins: Theme.sectionRowPadding
        }
    }
}
