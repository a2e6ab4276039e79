// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// Makes a file item a place to drop another of our files on: the dragged
// file moves to this one's place. Drags from other applications are not
// taken here; the drop zone above is for them.
DropArea {
    id: target

    required property FilesViewModel viewModel
    required property string fileId
    readonly property string internalFormat: "application/x-corvelle-file-id"

    onEntered: drag => {
        if (!drag.formats.includes(internalFormat) || target.viewModel.draggingFileId === "")
            drag.accepted = false
    }
    onDropped: drop => {
        target.viewModel.dropOnFile(target.fileId)
        drop.accept(Qt.CopyAction)
    }

    Rectangle {
        anchors.fill: parent
        visible: target.containsDrag && target.viewModel.draggingFileId !== target.fileId
        radius: Theme.tileBackgroundRadius
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
    }
}
