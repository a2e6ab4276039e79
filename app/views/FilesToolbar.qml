// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// Count, "Clear All" and "Select" — or, while selecting, the selection's
// count, "Delete Selected" and "Done" — and the grid/list switch.
RowLayout {
    id: toolbar

    required property FilesViewModel viewModel
    // Screenshots still being staged count as files already.
    property int pendingCount: 0

    spacing: 8

    Label {
        text: toolbar.viewModel.isSelectMode ? toolbar.viewModel.selectedCount + " selected"
                                             : (toolbar.viewModel.fileModel.count + toolbar.pendingCount) + " files"
        font.pixelSize: Theme.toolbarTextSize
        color: Theme.secondaryText
    }
    Item { Layout.fillWidth: true }
    ToolbarButton {
        visible: !toolbar.viewModel.isSelectMode
        text: "Clear All"
        onClicked: toolbar.viewModel.deleteAllFiles()
    }
    ToolbarButton {
        visible: !toolbar.viewModel.isSelectMode
        text: "Select"
        onClicked: toolbar.viewModel.startSelecting()
    }
    ToolbarButton {
        visible: toolbar.viewModel.isSelectMode && toolbar.viewModel.selectedCount > 0
        text: "Delete Selected"
        tint: Theme.danger
        onClicked: toolbar.viewModel.deleteSelected()
    }
    ToolbarButton {
        visible: toolbar.viewModel.isSelectMode
        text: "Done"
        tint: Theme.accent
        onClicked: toolbar.viewModel.stopSelecting()
    }
    IconButton {
        symbol: toolbar.viewModel.isGridView ? "square.grid.2x2" : "list.bullet"
        tip: toolbar.viewModel.isGridView ? "Show as list" : "Show as grid"
        tint: Theme.secondaryText
        onClicked: toolbar.viewModel.isGridView = !toolbar.viewModel.isGridView
    }
}
