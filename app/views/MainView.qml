// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// Tab bar, settings button and the selected page. The selected tab is this
// view's own state: it survives hiding the panel, not a restart.
Item {
    id: mainView

    readonly property int selectedTab: tabBar.currentIndex

    PanelViewModel {
        id: panelModel
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.headerSidePadding
            Layout.rightMargin: Theme.headerSidePadding
            Layout.topMargin: Theme.headerTopPadding
            spacing: 0

            TabBar {
                id: tabBar

                Layout.fillWidth: true
                currentIndex: CorvelleTab.Files
                background: null
                // A preview belongs to the Files tab: leaving it closes it.
                onCurrentIndexChanged: FilePreview.closePreview()

                Repeater {
                    model: CorvelleTab.count

                    PanelTabButton {
                        required property int index

                        text: CorvelleTab.title(index)
                        icon.source: SymbolIcons.source(CorvelleTab.symbol(index))
                    }
                }
            }

            Rectangle {
                Layout.leftMargin: Theme.headerDividerPadding
                Layout.rightMargin: Theme.headerDividerPadding
                Layout.preferredWidth: 1
                Layout.preferredHeight: Theme.headerDividerHeight
                color: Theme.divider
            }

            ToolButton {
                id: settingsButton

                text: "Preferences (Ctrl+,)"
                display: AbstractButton.IconOnly
                icon.source: SymbolIcons.source("gearshape")
                icon.width: Theme.gearIconSize
                icon.height: Theme.gearIconSize
                icon.color: Theme.secondaryText
                leftPadding: Theme.gearHorizontalPadding
                rightPadding: Theme.gearHorizontalPadding
                topPadding: Theme.gearVerticalPadding
                bottomPadding: Theme.gearVerticalPadding
                flat: true
                ToolTip.visible: hovered
                ToolTip.text: text
                ToolTip.delay: Application.styleHints.mousePressAndHoldInterval
                onClicked: Shell.openSettings()
                Accessible.onPressAction: Shell.openSettings()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.divider
        }

        UntrustedServerNotice {
            Layout.fillWidth: true
            reason: panelModel.untrustedServer
            visible: reason !== ""
        }

        PageSwitcher {
            Layout.fillWidth: true
            Layout.fillHeight: true
            page: mainView.selectedTab === CorvelleTab.Clipboard ? clipboardPage : filesPage
        }
    }

    Component {
        id: filesPage

        FilesPage {}
    }

    Component {
        id: clipboardPage

        ClipboardPage {}
    }
}
