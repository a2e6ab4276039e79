// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Corvelle

// One tab of the panel header: icon and title, tinted with the accent
// colour and a light accent background when selected.
TabButton {
    id: tabButton

    property color foreground: checked ? Theme.accent : Theme.secondaryText

    Behavior on foreground {
        ColorAnimation {
            duration: Theme.tabFadeMs
            easing.type: Easing.InOutQuad
        }
    }

    display: AbstractButton.TextBesideIcon
    spacing: Theme.tabContentSpacing
    topPadding: Theme.tabVerticalPadding
    bottomPadding: Theme.tabVerticalPadding
    font.pixelSize: Theme.tabFontSize
    font.weight: Font.Medium
    icon.width: Theme.tabIconSize
    icon.height: Theme.tabIconSize
    icon.color: foreground
    // Assistive technologies press a tab through its action, which Qt 6.4
    // does not turn into a click.
    Accessible.onPressAction: TabBar.tabBar.currentIndex = TabBar.index

    contentItem: IconLabel {
        spacing: tabButton.spacing
        display: tabButton.display
        icon: tabButton.icon
        text: tabButton.text
        font: tabButton.font
        color: tabButton.foreground
    }

    background: Rectangle {
        color: tabButton.checked ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b,
                                           Theme.selectedTabOpacity)
                                 : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0)

        Behavior on color {
            ColorAnimation {
                duration: Theme.tabFadeMs
                easing.type: Easing.InOutQuad
            }
        }
    }
}
