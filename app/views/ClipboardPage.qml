import QtQuick
import QtQuick.Controls
import Corvelle

// The Clipboard tab's home; the nine slots fill it.
Item {
    id: clipboardPage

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
            : model.filledSlotCount + " of 9 slots hold text"
    }
}
