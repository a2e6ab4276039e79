// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// A compact push button of a settings row: as wide as its text, so a row's
// text keeps its room in the narrow window.
Button {
    id: button

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: Theme.settingsButtonHorizontalPadding
    rightPadding: Theme.settingsButtonHorizontalPadding
    Accessible.onPressAction: button.clicked()
}
