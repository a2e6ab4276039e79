// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import Corvelle

// The sub-folders of the folder chooser's folder. Up and Down pick, Enter
// or a double-click opens, Backspace goes up; the view model keeps the
// choice.
Rectangle {
    id: list

    required property FolderChooserViewModel viewModel

    color: Theme.palette.base
    border.color: view.activeFocus ? Theme.accent : Theme.divider
    border.width: 1
    radius: Theme.smallRadius

    ListView {
        id: view

        anchors.fill: parent
        anchors.margins: list.border.width
        clip: true
        focus: true
        boundsBehavior: Flickable.StopAtBounds
        model: list.viewModel.subfolders
        Accessible.role: Accessible.List
        Accessible.name: "Folders"
        ScrollBar.vertical: ScrollBar {}

        delegate: FolderChooserRow {
            id: row

            // Qt 6.4's qmllint does not see ids from outside a delegate; the
            // engine does.
            readonly property FolderChooserViewModel viewModel: list.viewModel // qmllint disable unqualified

            width: ListView.view.width
            selected: row.index === row.viewModel.selectedRow
            onPicked: {
                row.ListView.view.forceActiveFocus()
                row.viewModel.selectRow(row.index)
            }
            onOpened: row.viewModel.openRow(row.index)
        }

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Up || event.key === Qt.Key_Down)
                list.viewModel.moveSelection(event.key === Qt.Key_Up ? -1 : 1)
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                list.viewModel.openRow(list.viewModel.selectedRow)
            else if (event.key === Qt.Key_Backspace)
                list.viewModel.goUp()
            else
                return
            event.accepted = true
        }
    }

    Connections {
        target: list.viewModel

        function onSelectedRowChanged() {
            if (list.viewModel.selectedRow >= 0)
                view.positionViewAtIndex(list.viewModel.selectedRow, ListView.Contain)
        }
        function onFolderChanged() {
            view.positionViewAtBeginning()
        }
    }

    Label {
        anchors.centerIn: parent
        visible: view.count === 0 && !list.viewModel.busy && list.viewModel.folder !== ""
        text: "No folders in here"
        color: Theme.secondaryText
    }
    BusyIndicator {
        anchors.centerIn: parent
        running: list.viewModel.busy
    }
}
