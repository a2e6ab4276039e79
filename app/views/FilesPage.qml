// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The file shelf: the drop zone over the upper half, then the toolbar and
// the staged files as a grid or a list. The page owns its view model, so a
// tab switch starts over in grid mode with nothing selected.
Item {
    id: page

    // Screenshots being staged show first, as placeholders, until they are files.
    readonly property PendingScreenshotList pending: ScreenshotWatcher.pendingScreenshots
    readonly property bool hasItems: filesModel.fileModel.count > 0 || pending.count > 0

    FilesViewModel {
        id: filesModel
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
            visible: page.hasItems
            viewModel: filesModel
            pendingCount: page.pending.count
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            visible: page.hasItems
            color: Theme.divider
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !page.hasItems
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            // The same while the daemon is away: the list is the last one
            // it sent.
            text: "No files staged"
            font.pixelSize: Theme.slotTextSize
            color: Theme.secondaryText
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: page.hasItems
            visible: active
            sourceComponent: filesModel.isGridView ? grid : list
        }
    }

    // Qt 6.4's qmllint does not see ids from outside a component; the
    // engine does.
    Component {
        id: grid

        GridView {
            id: gridView

            clip: true
            leftMargin: Theme.gridSpacing
            rightMargin: Theme.gridSpacing
            topMargin: Theme.gridSpacing
            bottomMargin: Theme.gridSpacing
            // Adaptive columns: as many 80–100 wide cells as fit.
            cellWidth: Math.floor((width - leftMargin - rightMargin) / Math.max(1, Math.floor((width - leftMargin - rightMargin) / Theme.gridCellWidth)))
            cellHeight: Theme.tileSize + 2 * Theme.tilePadding + 2 * Theme.tileNameSize + 4 * 2 + Theme.gridSpacing
            model: filesModel.fileModel // qmllint disable unqualified
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.name: "Staged files"
            header: Flow {
                id: gridPlaceholders

                width: GridView.view.width - GridView.view.leftMargin - GridView.view.rightMargin
                // Placeholders grow the header above the first row: show them.
                onHeightChanged: if (height > 0) gridPlaceholders.GridView.view.positionViewAtBeginning()

                Repeater {
                    model: ScreenshotWatcher.pendingScreenshots

                    LoadingThumbnailView {
                        width: gridView.cellWidth // qmllint disable unqualified
                    }
                }
            }

            delegate: FileTile {
                required property var model
                width: (GridView.view as GridView).cellWidth
                viewModel: filesModel // qmllint disable unqualified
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
            id: listView

            clip: true
            topMargin: 4
            bottomMargin: 4
            model: filesModel.fileModel // qmllint disable unqualified
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.name: "Staged files"
            header: Column {
                id: listPlaceholders

                width: ListView.view.width - 12
                onHeightChanged: if (height > 0) listPlaceholders.ListView.view.positionViewAtBeginning()
                x: 4

                Repeater {
                    model: ScreenshotWatcher.pendingScreenshots

                    LoadingListRowView {
                        width: parent.width
                    }
                }
            }

            delegate: FileRow {
                required property var model
                width: ListView.view.width - 12
                x: 4
                viewModel: filesModel // qmllint disable unqualified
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
