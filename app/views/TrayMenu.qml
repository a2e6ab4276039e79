// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// The tray's menu where the tray does not draw it. The popup object opens,
// places and closes it and takes every key; this only lays the lines out.
Window {
    id: popup

    required property TrayMenuPopup menu

    title: "Corvelle"
    width: Math.max(Theme.trayMenuMinWidth, lines.implicitWidth) + 2 * Theme.trayMenuPadding
    height: lines.implicitHeight + 2 * Theme.trayMenuPadding
    color: Theme.palette.window

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Theme.divider
    }

    Column {
        id: lines

        x: Theme.trayMenuPadding
        y: Theme.trayMenuPadding
        width: popup.width - 2 * Theme.trayMenuPadding
        Accessible.role: Accessible.PopupMenu
        Accessible.name: popup.title

        Repeater {
            model: popup.menu.entries

            Item {
                id: line

                required property string modelData
                required property int index
                // Qt 6.4's qmllint does not see ids from outside a delegate;
                // the engine does.
                readonly property TrayMenuPopup menu: popup.menu // qmllint disable unqualified
                readonly property bool separator: modelData === ""
                readonly property bool current: menu.currentIndex === index

                width: parent.width
                implicitWidth: label.implicitWidth + 2 * Theme.trayMenuItemHorizontalPadding
                implicitHeight: separator ? Theme.trayMenuSeparatorHeight
                                          : label.implicitHeight + 2 * Theme.trayMenuItemVerticalPadding
                height: implicitHeight
                Accessible.role: separator ? Accessible.Separator : Accessible.MenuItem
                Accessible.name: modelData
                Accessible.onPressAction: menu.activate(index)

                Rectangle {
                    visible: line.separator
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.divider
                }

                Rectangle {
                    visible: line.current
                    anchors.fill: parent
                    radius: Theme.smallRadius
                    color: Theme.palette.highlight
                }

                Label {
                    id: label

                    visible: !line.separator
                    x: Theme.trayMenuItemHorizontalPadding
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.modelData
                    color: line.current ? Theme.palette.highlightedText : Theme.palette.windowText
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: !line.separator
                    hoverEnabled: true
                    onEntered: line.menu.setCurrentIndex(line.index)
                    onClicked: line.menu.activate(line.index)
                }
            }
        }
    }
}
