// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// One slot: number, kind of text, actions, the text itself and, while the
// slot is edited, the editor. Every action goes to the view model.
Rectangle {
    id: row

    required property ClipboardViewModel viewModel
    required property int slotIndex
    required property string content
    required property bool hasText
    required property string preview
    required property string contentType
    required property string typeLabel
    required property string typeIcon
    required property string caption
    required property bool isSensitive
    required property string maskedContent
    readonly property bool isExpanded: viewModel.expandedSlotIndex === slotIndex
    readonly property bool isEditing: viewModel.editingSlotIndex === slotIndex
    readonly property bool isFlashing: viewModel.flashingSlotIndex === slotIndex

    implicitHeight: column.implicitHeight + 2 * Theme.slotRowVerticalPadding
    radius: Theme.slotRowRadius
    color: isFlashing ? Theme.tinted(Theme.accent, Theme.tintOpacity) : "transparent"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Slot " + slotIndex

    Behavior on color {
        ColorAnimation { duration: Theme.flashFadeMs; easing.type: Easing.InOutQuad }
    }

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.leftMargin: Theme.slotRowHorizontalPadding
        anchors.rightMargin: Theme.slotRowHorizontalPadding
        anchors.topMargin: Theme.slotRowVerticalPadding
        anchors.bottomMargin: Theme.slotRowVerticalPadding
        spacing: Theme.slotRowSpacing

        RowLayout {
            spacing: Theme.slotHeaderSpacing

            SlotNumberBadge {
                number: row.slotIndex
                filled: row.hasText
            }
            ContentTypeBadge {
                visible: row.hasText
                contentType: row.contentType
                label: row.typeLabel
                iconName: row.typeIcon
                caption: row.caption
            }
            Item {
                Layout.fillWidth: true
            }
            SlotActions {
                viewModel: row.viewModel
                slotIndex: row.slotIndex
                hasText: row.hasText
                isExpanded: row.isExpanded
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.slotTextIndent
            sourceComponent: !row.hasText ? emptyLine : row.isSensitive ? keyLine : textLine
        }

        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.slotTextIndent
            active: row.isEditing
            visible: active
            sourceComponent: SlotEditor {
                viewModel: row.viewModel // qmllint disable unqualified
            }
        }
    }

    // Qt 6.4's qmllint does not see ids from outside a component; the
    // engine does.
    Component {
        id: emptyLine

        Label {
            text: "Empty"
            font.pixelSize: Theme.slotTextSize
            font.italic: true
            color: Theme.secondaryText
        }
    }
    Component {
        id: keyLine

        SensitiveContent {
            content: row.content // qmllint disable unqualified
            maskedContent: row.maskedContent // qmllint disable unqualified
        }
    }
    Component {
        id: textLine

        Label {
            // A collapsed row lays out only the start of a long text.
            text: row.isExpanded ? row.content : row.preview // qmllint disable unqualified
            textFormat: Text.PlainText
            font.pixelSize: Theme.slotTextSize
            wrapMode: Text.Wrap
            maximumLineCount: row.isExpanded ? 2147483647 : Theme.slotCollapsedLines // qmllint disable unqualified
            elide: Text.ElideRight
        }
    }
}
