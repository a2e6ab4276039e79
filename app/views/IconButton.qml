// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A borderless button showing only a symbol. Its tooltip is also its
// accessible name, so assistive technologies and tests find it by that.
ToolButton {
    id: iconButton

    required property string symbol
    required property string tip
    property int size: Theme.actionIconSize
    property color tint: Theme.palette.buttonText

    text: tip
    display: AbstractButton.IconOnly
    flat: true
    padding: 2
    icon.source: SymbolIcons.source(symbol)
    icon.width: size
    icon.height: size
    icon.color: tint
    ToolTip.visible: hovered
    ToolTip.text: tip
    ToolTip.delay: Application.styleHints.mousePressAndHoldInterval
    // Qt 6.4 does not turn an assistive technology's press into a click.
    Accessible.onPressAction: iconButton.clicked()
}
