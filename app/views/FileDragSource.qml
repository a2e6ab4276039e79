// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// Lets a file item be dragged out to other applications (a file manager, a
// browser's upload field, a mail): the file, or the whole selection. The
// data is taken when the drag starts, so it names only files that exist
// then. A drag on a file never moves the panel.
DragHandler {
    id: handler

    required property Item source
    required property FilesViewModel viewModel
    required property string fileId

    target: null
    onActiveChanged: {
        if (!active)
            return
        const data = viewModel.dragData(fileId)
        if (Object.keys(data).length === 0)
            return
        viewModel.beginDrag(fileId)
        source.Drag.mimeData = data
        source.Drag.active = true
    }
}
