// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A push button of a dialog's button row: never narrower than its
// neighbours need to look like a row.
Button {
    id: button

    implicitWidth: Math.max(Theme.dialogButtonMinWidth, implicitContentWidth + leftPadding + rightPadding)
    // Qt 6.4 does not turn an assistive technology's press into a click.
    Accessible.onPressAction: button.clicked()
}
