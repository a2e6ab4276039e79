// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A small borderless text button of the files toolbar.
ToolButton {
    id: button

    property color tint: Theme.secondaryText

    flat: true
    font.pixelSize: Theme.toolbarTextSize
    palette.buttonText: tint
    Accessible.onPressAction: button.clicked()
}
