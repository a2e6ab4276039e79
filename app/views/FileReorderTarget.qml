import QtQuick
import Corvelle

// Makes a file item a place to drop another of our files on: passing over
// it moves the dragged file here in the shown list, dropping keeps that
// order. Drags from other applications are refused here.
DropArea {
    id: target

    required property FilesViewModel viewModel
    required property string fileId
    readonly property string internalFormat: "application/x-corvelle-file-id"

    onEntered: drag => {
        if (!drag.formats.includes(internalFormat)) {
            drag.accepted = false
            return
        }
        target.viewModel.dragOverFile(target.fileId)
    }
    onDropped: drop => {
        target.viewModel.dropOnFile()
        drop.accept(Qt.MoveAction)
    }
}
