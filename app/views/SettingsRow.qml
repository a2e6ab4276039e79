// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A settings row: its text on the leading side, its controls trailing.
RowLayout {
    id: row

    required property string label
    default property alias trailing: trailingRow.data

    Layout.fillWidth: true
    spacing: 8

    Label {
        Layout.fillWidth: true
        Layout.minimumWidth: implicitWidth
        text: row.label
    }
    RowLayout {
        id: trailingRow

        Layout.fillWidth: false
        spacing: 8
    }
}
