// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Corvelle

// A green check mark and "Granted".
Row {
    spacing: 4

    IconImage {
        anchors.verticalCenter: parent.verticalCenter
        source: SymbolIcons.source("checkmark.circle.fill")
        sourceSize.width: Theme.grantedIconSize
        sourceSize.height: Theme.grantedIconSize
        color: Theme.granted
        Accessible.ignored: true
    }
    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: "Granted"
        color: Theme.granted
    }
}
