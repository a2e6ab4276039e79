// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The running version, and the update check: "Check Now", or the version
// found with "Update". Without a release feed, updates are the packages' job.
PreferencesSection {
    id: section

    readonly property bool hasUpdate: UpdaterViewModel.updateAvailable && UpdaterViewModel.latestVersion !== ""

    title: "Updates"

    SettingsRow {
        label: "Current Version"

        Label {
            text: "v" + UpdaterViewModel.appVersion + " (" + UpdaterViewModel.buildVersion + ")"
            color: Theme.secondaryText
        }
    }
    SettingsRow {
        visible: UpdaterViewModel.checksEnabled
        label: "Check for Updates"

        Label {
            visible: section.hasUpdate
            text: "v" + UpdaterViewModel.latestVersion + " available"
            font.pixelSize: Theme.captionFontSize
            color: "white"
            leftPadding: Theme.badgeHorizontalPadding
            rightPadding: Theme.badgeHorizontalPadding
            topPadding: Theme.badgeVerticalPadding
            bottomPadding: Theme.badgeVerticalPadding
            background: Rectangle {
                radius: Theme.smallRadius
                color: Theme.accent
            }
        }
        SettingsButton {
            visible: section.hasUpdate
            text: "Update"
            onClicked: UpdaterViewModel.checkForUpdates()
        }
        SettingsButton {
            visible: !section.hasUpdate
            enabled: UpdaterViewModel.canCheckForUpdates
            text: "Check Now"
            onClicked: UpdaterViewModel.checkForUpdates()
        }
    }
    Label {
        Layout.fillWidth: true
        visible: !UpdaterViewModel.checksEnabled
        text: "Updates come with your system's packages."
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.captionFontSize
        color: Theme.secondaryText
    }
}
