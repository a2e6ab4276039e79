// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// The nine slots in slot order, each followed by a divider but the last.
// All nine rows are built (there are never more), so every slot is there
// for assistive technologies, scrolled into view or not. The page owns its
// view model: leaving the tab forgets what was expanded or being edited.
ScrollView {
    id: page

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    Accessible.name: "Clipboard slots"

    ClipboardViewModel {
        id: clipboardModel
    }

    Column {
        // The scroll bar stays visible over the content: keep the rows clear of it.
        width: page.availableWidth - page.ScrollBar.vertical.width
        topPadding: Theme.slotListPadding
        bottomPadding: Theme.slotListPadding
        spacing: Theme.slotListSpacing

        Repeater {
            model: clipboardModel.slotModel

            delegate: Column {
                id: entry

                required property int slotIndex
                required property var model

                width: parent.width
                spacing: Theme.slotListSpacing

                SlotRow {
                    width: parent.width
                    // Qt 6.4's qmllint does not see ids from outside a
                    // delegate; the engine does.
                    viewModel: clipboardModel // qmllint disable unqualified
                    slotIndex: entry.slotIndex
                    content: entry.model.content
                    hasText: entry.model.hasText
                    preview: entry.model.preview
                    contentType: entry.model.contentType
                    typeLabel: entry.model.typeLabel
                    typeIcon: entry.model.typeIcon
                    caption: entry.model.caption
                    isSensitive: entry.model.isSensitive
                    maskedContent: entry.model.maskedContent
                }
                Rectangle {
                    visible: entry.slotIndex <= 8
                    x: Theme.slotDividerIndent
                    width: parent.width - Theme.slotDividerIndent
                    height: 1
                    color: Theme.divider
                }
            }
        }
    }
}
