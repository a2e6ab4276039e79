// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// Shown instead of waiting quietly when the program on the daemon's port
// belongs to another user: the panel's lists are then not the user's own.
Rectangle {
    id: notice

    property string reason

    implicitHeight: row.implicitHeight + 2 * Theme.slotRowVerticalPadding
    color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.15)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: Theme.slotRowHorizontalPadding
        anchors.rightMargin: Theme.slotRowHorizontalPadding
        spacing: Theme.slotHeaderSpacing

        IconImage {
            Layout.alignment: Qt.AlignTop
            source: SymbolIcons.source("exclamationmark.triangle.fill")
            sourceSize.width: Theme.actionIconSize
            sourceSize.height: Theme.actionIconSize
            Accessible.ignored: true
        }
        Label {
            Layout.fillWidth: true
            text: notice.reason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.slotTextSize
        }
    }
}
