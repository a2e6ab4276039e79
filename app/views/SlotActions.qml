// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Corvelle

// The buttons of a slot row: copy and clear only when there is text; edit
// and the chevron always (an empty slot can be filled by editing).
RowLayout {
    id: actions

    required property ClipboardViewModel viewModel
    required property int slotIndex
    required property bool hasText
    required property bool isExpanded

    spacing: Theme.slotButtonSpacing

    IconButton {
        visible: actions.hasText
        symbol: "doc.on.doc"
        tip: "Copy to clipboard"
        onClicked: actions.viewModel.copyToPasteboard(actions.slotIndex)
    }
    IconButton {
        symbol: "pencil"
        tip: "Edit"
        onClicked: actions.viewModel.startEdit(actions.slotIndex)
    }
    IconButton {
        visible: actions.hasText
        symbol: "xmark"
        tip: "Clear"
        size: Theme.secondaryActionIconSize
        tint: Theme.secondaryText
        onClicked: actions.viewModel.clearContent(actions.slotIndex)
    }
    IconButton {
        symbol: actions.isExpanded ? "chevron.up" : "chevron.down"
        tip: actions.isExpanded ? "Collapse" : "Expand"
        size: Theme.secondaryActionIconSize
        tint: Theme.secondaryText
        onClicked: actions.viewModel.toggleExpand(actions.slotIndex)
    }
}
