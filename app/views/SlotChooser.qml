// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The slot chooser: the nine slots, one line each, for one key. The
// controller shows, places and hides it; every key goes to the view model.
Window {
    id: chooser

    required property SlotChooserViewModel viewModel

    title: "Choose a Slot"
    width: Theme.chooserWidth
    height: content.implicitHeight + 2 * Theme.chooserPadding
    color: Theme.palette.window

    // Square: without a compositor the window's corners are not clear.
    // The accent marks it as the window that has the keys, also where it
    // opens over the panel.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Theme.accent
        border.width: 2
    }

    ColumnLayout {
        id: content

        x: Theme.chooserPadding
        y: Theme.chooserPadding
        width: chooser.width - 2 * Theme.chooserPadding
        spacing: Theme.chooserRowSpacing
        focus: true
        Keys.onPressed: (event) => {
            chooser.viewModel.pressKey(event.key)
            event.accepted = true
        }

        RowLayout {
            Layout.bottomMargin: Theme.chooserHeaderSpacing

            Label {
                Layout.fillWidth: true
                text: chooser.title
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            Label {
                text: "1-9 pastes, Esc cancels"
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
            }
        }

        Repeater {
            model: chooser.viewModel.slotModel

            SlotChooserRow {
                id: slotRow

                // Qt 6.4's qmllint does not see ids from outside a delegate;
                // the engine does.
                readonly property SlotChooserViewModel viewModel: chooser.viewModel // qmllint disable unqualified

                Layout.fillWidth: true
                onChosen: slotRow.viewModel.choose(slotRow.slotIndex)
            }
        }
    }
}
