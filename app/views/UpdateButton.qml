// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// "Update to v…": white on the accent colour, in a pill.
Button {
    id: button

    required property string version

    text: "Update to v" + version
    icon.source: SymbolIcons.source("arrow.down.circle.fill")
    icon.width: Theme.versionTextSize
    icon.height: Theme.versionTextSize
    icon.color: "white"
    font.pixelSize: Theme.versionTextSize
    font.weight: Font.Medium
    spacing: 4
    leftPadding: Theme.updateButtonHorizontalPadding
    rightPadding: Theme.updateButtonHorizontalPadding
    topPadding: Theme.updateButtonVerticalPadding
    bottomPadding: Theme.updateButtonVerticalPadding
    palette.buttonText: "white"
    background: Rectangle {
        radius: Theme.updateButtonRadius
        color: button.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
    }
    Accessible.onPressAction: button.clicked()
    onClicked: UpdaterViewModel.checkForUpdates()
}
