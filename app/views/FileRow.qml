// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvelle

// One file in the list: selection mark, tile, name and size, the missing
// mark, and remove on hover.
Rectangle {
    id: item

    required property FilesViewModel viewModel
    required property string fileId
    required property string fileName
    required property string filePath
    required property string sizeText
    required property string thumbnail
    required property string iconName
    required property string typeLabel
    required property bool isMissing
    // selectedCount ties the binding to every change of the selection; the
    // lookup itself is one set access, not a list built for every item.
    readonly property bool isSelected: viewModel.isSelectMode && viewModel.selectedCount >= 0
                                       && viewModel.isSelected(fileId)

    implicitHeight: row.implicitHeight + 2 * Theme.toolbarVerticalPadding
    radius: Theme.rowTileRadius
    color: isSelected ? Theme.tinted(Theme.accent, Theme.selectedOpacity)
         : hover.hovered ? Theme.tinted(Theme.gray, Theme.dropZoneFillOpacity) : "transparent"
    Accessible.role: Accessible.Grouping
    Accessible.name: fileName
    Accessible.description: isMissing ? "File missing: " + filePath : filePath
    ToolTip.visible: hover.hovered
    ToolTip.delay: Application.styleHints.mousePressAndHoldInterval
    ToolTip.text: Accessible.description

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

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: Theme.toolbarHorizontalPadding
        anchors.rightMargin: Theme.toolbarHorizontalPadding
        spacing: Theme.rowSpacing

        SelectionMark {
            visible: item.viewModel.isSelectMode
            isSelected: item.isSelected
            onToggled: item.viewModel.toggleSelection(item.fileId)
        }
        FileTypeTile {
            size: Theme.rowTileSize
            thumbnail: item.thumbnail
            iconName: item.iconName
            typeLabel: item.typeLabel
            isMissing: item.isMissing
        }
        Column {
            Layout.fillWidth: true
            spacing: 2

            Label {
                width: parent.width
                text: item.fileName
                textFormat: Text.PlainText
                font.pixelSize: Theme.rowNameSize
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: item.isMissing ? Theme.secondaryText : Theme.palette.windowText
            }
            Label {
                text: item.sizeText
                font.pixelSize: Theme.rowSizeSize
                color: Theme.secondaryText
            }
        }
        IconImage {
            visible: item.isMissing
            source: SymbolIcons.source("exclamationmark.triangle.fill")
            sourceSize.width: 12
            sourceSize.height: 12
            Accessible.ignored: true
        }
        RemoveButton {
            visible: hover.hovered
            onClicked: item.viewModel.deleteFile(item.fileId)
        }
    }
}
