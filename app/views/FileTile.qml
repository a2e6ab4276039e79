// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Corvelle

// One file in the grid: its tile, its name, and the marks: missing file,
// selection, remove on hover.
Item {
    id: item

    required property FilesViewModel viewModel
    required property string fileId
    required property string fileName
    required property string filePath
    required property string thumbnail
    required property string iconName
    required property string typeLabel
    required property bool isMissing
    // selectedCount ties the binding to every change of the selection; the
    // lookup itself is one set access, not a list built for every item.
    readonly property bool isSelected: viewModel.isSelectMode && viewModel.selectedCount >= 0
                                       && viewModel.isSelected(fileId)

    implicitWidth: Theme.gridCellWidth
    implicitHeight: column.implicitHeight + 2 * Theme.tilePadding
    Accessible.role: Accessible.Grouping
    Accessible.name: fileName
    Accessible.description: isMissing ? "File missing: " + filePath : filePath
    ToolTip.visible: hover.hovered
    ToolTip.delay: Application.styleHints.mousePressAndHoldInterval
    ToolTip.text: Accessible.description

    Rectangle {
        anchors.fill: parent
        radius: Theme.tileBackgroundRadius
        color: item.isSelected ? Theme.tinted(Theme.accent, Theme.selectedOpacity) : "transparent"
    }

    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.onDragFinished: {
        Drag.active = false
        viewModel.endDrag()
    }
    opacity: viewModel.draggingFileId === fileId ? Theme.draggedOpacity : 1

    HoverHandler { id: hover }
    FileDragSource {
        source: item
        viewModel: item.viewModel
        fileId: item.fileId
    }
    FileReorderTarget {
        anchors.fill: parent
        viewModel: item.viewModel
        fileId: item.fileId
    }
    TapHandler {
        onTapped: {
            if (item.viewModel.isSelectMode)
                item.viewModel.toggleSelection(item.fileId)
            else
                FilePreview.showPreview(item.fileId)
        }
    }

    Column {
        id: column

        anchors.centerIn: parent
        spacing: 4

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.tileSize
            height: Theme.tileSize

            FileTypeTile {
                anchors.fill: parent
                thumbnail: item.thumbnail
                iconName: item.iconName
                typeLabel: item.typeLabel
                isMissing: item.isMissing
            }
            IconImage {
                visible: item.isMissing
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: -4
                source: SymbolIcons.source("exclamationmark.triangle.fill")
                sourceSize.width: 16
                sourceSize.height: 16
                Accessible.ignored: true
            }
            SelectionMark {
                visible: item.viewModel.isSelectMode
                x: -4
                y: -4
                isSelected: item.isSelected
                onToggled: item.viewModel.toggleSelection(item.fileId)
            }
            RemoveButton {
                visible: hover.hovered && !item.viewModel.isSelectMode
                x: parent.width - width + 6
                y: -6
                onClicked: item.viewModel.deleteFile(item.fileId)
            }
        }
        Text {
            width: Theme.tileNameWidth
            text: item.fileName
            textFormat: Text.PlainText
            font.pixelSize: Theme.tileNameSize
            horizontalAlignment: Text.AlignHCenter
            // Two lines at most; a name longer than that ends in an ellipsis
            // (Qt elides wrapped text only at the end).
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            color: item.isMissing ? Theme.secondaryText : Theme.palette.windowText
            Accessible.ignored: true
        }
    }
}
