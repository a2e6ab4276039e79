import QtQuick
import QtQuick.Controls
import Corvelle

// The Files tab's home; the shelf itself fills it.
Item {
    id: filesPage

    PanelViewModel {
        id: model
    }

    Label {
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.pagePadding
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodyFontSize
        color: Theme.secondaryText
        text: !model.connected ? "Connecting to the Corvelle daemon..."
            : model.fileCount === 0 ? "No files staged"
            : model.fileCount === 1 ? "1 file" : model.fileCount + " files"
    }
}
