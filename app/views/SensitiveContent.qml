// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// A key, masked until revealed. Whether it is revealed belongs to this view
// alone and starts hidden every time the row is built.
RowLayout {
    id: sensitive

    required property string content
    required property string maskedContent
    property bool isRevealed: false

    spacing: Theme.slotButtonSpacing
    // Another key in the same slot starts hidden again.
    onContentChanged: isRevealed = false

    Label {
        Layout.fillWidth: true
        text: sensitive.isRevealed ? sensitive.content : sensitive.maskedContent
        textFormat: Text.PlainText
        font.pixelSize: Theme.slotTextSize
        font.family: "monospace"
        color: sensitive.isRevealed ? Theme.palette.windowText : Theme.secondaryText
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    IconButton {
        symbol: sensitive.isRevealed ? "eye.slash" : "eye"
        tip: sensitive.isRevealed ? "Hide content" : "Reveal content"
        size: Theme.secondaryActionIconSize
        tint: Theme.secondaryText
        onClicked: sensitive.isRevealed = !sensitive.isRevealed
    }
}
