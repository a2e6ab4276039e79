// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Shapes
import Corvelle

// The upper half of the files tab: files and images dropped here from other
// applications are staged. Dashed accent outline while a drag hovers.
DropArea {
    id: zone

    required property FilesViewModel viewModel
    readonly property color tint: viewModel.isDragOver ? Theme.accent : Theme.secondaryText

    Accessible.role: Accessible.Grouping
    Accessible.name: "Drop files here"

    onEntered: drag => {
        // Our own files, dragged out of the shelf, are not staged again.
        const ours = drag.formats.includes("application/x-corvelle-file-id")
        const usable = !ours && (drag.hasUrls || drag.formats.some(f => f.startsWith("image/")))
        drag.accepted = usable
        zone.viewModel.isDragOver = usable
    }
    onExited: zone.viewModel.isDragOver = false
    onDropped: drop => {
        zone.viewModel.isDragOver = false
        // Files win over image data; links that are no files (a picture
        // dragged out of a browser) give way to the image they come with.
        if (zone.viewModel.addDroppedFiles(drop.urls)) {
            drop.acceptProposedAction()
            return
        }
        const format = drop.formats.find(f => f.startsWith("image/"))
        if (!format) {
            drop.accepted = false
            return
        }
        zone.viewModel.addImageData(drop.getDataAsArrayBuffer(format))
        drop.acceptProposedAction()
    }

    Shape {
        anchors.fill: parent
        anchors.margins: Theme.dropZoneInset
        visible: zone.viewModel.isDragOver

        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: Theme.dropZoneBorder
            strokeStyle: ShapePath.DashLine
            dashPattern: [3, 1.5]
            fillColor: Theme.tinted(Theme.accent, Theme.dropZoneFillOpacity)
            startX: Theme.dropZoneRadius; startY: 0
            PathLine { x: zone.width - 2 * Theme.dropZoneInset - Theme.dropZoneRadius; y: 0 }
            PathArc { relativeX: Theme.dropZoneRadius; relativeY: Theme.dropZoneRadius; radiusX: Theme.dropZoneRadius; radiusY: Theme.dropZoneRadius }
            PathLine { x: zone.width - 2 * Theme.dropZoneInset; y: zone.height - 2 * Theme.dropZoneInset - Theme.dropZoneRadius }
            PathArc { relativeX: -Theme.dropZoneRadius; relativeY: Theme.dropZoneRadius; radiusX: Theme.dropZoneRadius; radiusY: Theme.dropZoneRadius }
            PathLine { x: Theme.dropZoneRadius; y: zone.height - 2 * Theme.dropZoneInset }
            PathArc { relativeX: -Theme.dropZoneRadius; relativeY: -Theme.dropZoneRadius; radiusX: Theme.dropZoneRadius; radiusY: Theme.dropZoneRadius }
            PathLine { x: 0; y: Theme.dropZoneRadius }
            PathArc { relativeX: Theme.dropZoneRadius; relativeY: -Theme.dropZoneRadius; radiusX: Theme.dropZoneRadius; radiusY: Theme.dropZoneRadius }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 6

        IconImage {
            anchors.horizontalCenter: parent.horizontalCenter
            source: SymbolIcons.source("square.and.arrow.down")
            sourceSize.width: Theme.dropIconSize
            sourceSize.height: Theme.dropIconSize
            color: zone.tint
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Drop files here"
            font.pixelSize: Theme.dropTextSize
            color: zone.tint
        }
        Item { width: 1; height: 12 }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4

            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "v" + UpdaterViewModel.appVersion
                font.pixelSize: Theme.versionTextSize
                color: Theme.secondaryText
            }
            UpdateButton {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: UpdaterViewModel.updateAvailable && UpdaterViewModel.latestVersion !== ""
                version: UpdaterViewModel.latestVersion
            }
        }
    }
}
