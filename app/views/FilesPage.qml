import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The file shelf: the drop zone over the upper half, then the toolbar and
// the staged files as a grid or a list. The page owns its view model, so a
// tab switch starts over in grid mode with nothing selected.
Item {
    id: page

    FilesViewModel {
        id: filesModel
    }
    PanelViewModel {
        id: panelModel
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DropZone {
            Layout.fillWidth: true
            Layout.preferredHeight: page.height / 2
            viewModel: filesModel
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.divider
        }
        FilesToolbar {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.toolbarHorizontalPadding
            Layout.rightMargin: Theme.toolbarHorizontalPadding
            visible: filesModel.fileModel.count > 0
            viewModel: filesModel
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            visible: filesModel.fileModel.count > 0
            color: Theme.divider
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: filesModel.fileModel.count === 0
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: panelModel.connected ? "No files staged" : "Connecting to the Corvelle daemon..."
            font.pixelSize: Theme.slotTextSize
            color: Theme.secondaryText
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: filesModel.fileModel.count > 0
            visible: active
            sourceComponent: filesModel.isGridView ? grid : list
        }
    }

    Component {
        id: grid

        GridView {
            clip: true
            leftMargin: Theme.gridSpacing
            rightMargin: Theme.gridSpacing
            topMargin: Theme.gridSpacing
            bottomMargin: Theme.gridSpacing
            // Adaptive columns: as many 80–100 wide cells as fit.
            cellWidth: Math.floor((width - leftMargin - rightMargin) / Math.max(1, Math.floor((width - leftMargin - rightMargin) / Theme.gridCellWidth)))
            cellHeight: Theme.tileSize + 2 * Theme.tilePadding + 2 * Theme.tileNameSize + 4 * 2 + Theme.gridSpacing
            model: filesModel.fileModel
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.name: "Staged files"

            delegate: FileTile {
                required property var model
                width: GridView.view.cellWidth
                viewModel: filesModel
                fileId: model.fileId
                fileName: model.fileName
                filePath: model.filePath
                thumbnail: model.thumbnail
                iconName: model.iconName
                typeLabel: model.typeLabel
                isMissing: model.isMissing
            }
        }
    }

    Component {
        id: list

        ListView {
            clip: true
            topMargin: 4
            bottomMargin: 4
            model: filesModel.fileModel
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.name: "Staged files"

            delegate: FileRow {
                required property var model
                width: ListView.view.width - 12
                x: 4
                viewModel: filesModel
                fileId: model.fileId
                fileName: model.fileName
                filePath: model.filePath
                sizeText: model.sizeText
                thumbnail: model.thumbnail
                iconName: model.iconName
                typeLabel: model.typeLabel
                isMissing: model.isMissing
            }
        }
    }
}
