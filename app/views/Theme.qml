// SPDX-License-Identifier: MIT
pragma Singleton
import QtQuick

// Sizes, spacing, colours and durations of every view, in one place.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color accent: palette.highlight
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.6)
    readonly property color divider: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                             palette.windowText.b, 0.15)

    // Panel header
    readonly property int headerSidePadding: 8
    readonly property int headerTopPadding: 4
    readonly property int tabIconSize: 14
    readonly property int tabFontSize: 12
    readonly property int tabContentSpacing: 4
    readonly property int tabVerticalPadding: 6
    readonly property real selectedTabOpacity: 0.15
    readonly property int headerDividerHeight: 20
    readonly property int headerDividerPadding: 4
    readonly property int gearIconSize: 16
    readonly property int gearHorizontalPadding: 8
    readonly property int gearVerticalPadding: 6
    readonly property int tabFadeMs: 150

    // Clipboard tab
    readonly property int slotListSpacing: 2
    readonly property int slotListPadding: 4
    readonly property int slotDividerIndent: 34
    readonly property int slotRowHorizontalPadding: 8
    readonly property int slotRowVerticalPadding: 6
    readonly property int slotRowSpacing: 4
    readonly property int slotRowRadius: 6
    readonly property int slotTextIndent: 26
    readonly property int slotHeaderSpacing: 8
    readonly property int slotButtonSpacing: 4
    readonly property int slotTextSize: 12
    readonly property int slotCollapsedLines: 3
    readonly property int numberBadgeSize: 18
    readonly property int numberBadgeFontSize: 11
    readonly property int smallRadius: 4
    readonly property real tintOpacity: 0.2
    readonly property int actionIconSize: 14
    readonly property int secondaryActionIconSize: 12
    readonly property int flashFadeMs: 150
    readonly property int typeBadgeIconSize: 10
    readonly property int typeBadgeFontSize: 9
    readonly property int typeBadgeSpacing: 3
    readonly property int typeBadgeHorizontalPadding: 5
    readonly property int typeBadgeVerticalPadding: 2
    readonly property real typeBadgeOpacity: 0.15
    readonly property real typeCaptionOpacity: 0.8
    readonly property int editorMinHeight: 60
    readonly property int editorMaxHeight: 120
    readonly property int editorPadding: 4
    readonly property int editorSpacing: 6
    readonly property real editorOutlineOpacity: 0.3
    readonly property color gray: "#8e8e93"

    // The colour of each kind of slot text.
    function typeColor(contentType: string): color {
        switch (contentType) {
        case "code": return "#007aff"
        case "url": return "#34c759"
        case "command": return "#ffcc00"
        case "email": return "#ff3b30"
        case "phone": return "#30b0c7"
        case "apiKey": return "#ff9500"
        default: return gray
        }
    }

    function tinted(base: color, opacity: real): color {
        return Qt.rgba(base.r, base.g, base.b, opacity)
    }

    // Files tab
    readonly property int dropZoneInset: 8
    readonly property int dropZoneRadius: 8
    readonly property int dropZoneBorder: 2
    readonly property real dropZoneFillOpacity: 0.1
    readonly property int dropIconSize: 32
    readonly property int dropTextSize: 14
    readonly property int versionTextSize: 10
    readonly property int toolbarHorizontalPadding: 12
    readonly property int toolbarVerticalPadding: 6
    readonly property int toolbarTextSize: 11
    readonly property int gridCellWidth: 90
    readonly property int gridSpacing: 12
    readonly property int tileSize: 64
    readonly property int tileRadius: 6
    readonly property int tileNameWidth: 70
    readonly property int tileNameSize: 10
    readonly property int tilePadding: 6
    readonly property int tileBackgroundRadius: 8
    readonly property int rowTileSize: 32
    readonly property int rowTileRadius: 4
    readonly property int rowSpacing: 10
    readonly property int rowNameSize: 12
    readonly property int rowSizeSize: 10
    readonly property int markSize: 18
    readonly property real missingOpacity: 0.4
    readonly property real selectedOpacity: 0.15
    readonly property real draggedOpacity: 0.5
    readonly property real placeholderOpacity: 0.1
    readonly property real tileSpinnerScale: 0.8
    readonly property real rowSpinnerScale: 0.6
    readonly property int updateButtonRadius: 10
    readonly property int updateButtonHorizontalPadding: 8
    readonly property int updateButtonVerticalPadding: 4
    readonly property color warning: "#ff9500"
    readonly property color danger: "#ff3b30"

    // Pages
    readonly property int captionFontSize: 11

    // Slot chooser
    readonly property int chooserWidth: 320
    readonly property int chooserPadding: 10
    readonly property int chooserHeaderSpacing: 4
    readonly property int chooserRowSpacing: 1
    readonly property int chooserRowPadding: 4

    // Dialogs: the message dialog and the folder chooser
    readonly property int dialogPadding: 16
    readonly property int dialogSpacing: 12
    readonly property int dialogRowSpacing: 6
    readonly property int dialogButtonMinWidth: 80
    readonly property int messageIconSize: 32
    readonly property int messageMinWidth: 360
    readonly property int messageMaxWidth: 480
    readonly property int folderChooserWidth: 520
    readonly property int folderChooserHeight: 420
    readonly property int folderChooserMinWidth: 360
    readonly property int folderChooserMinHeight: 280
    readonly property int folderUpIconSize: 16
    readonly property int folderRowIconSize: 16
    readonly property int folderRowPadding: 6

    // Settings window
    readonly property int settingsWidth: 350
    readonly property int settingsHeight: 550
    readonly property int settingsPadding: 16
    readonly property int sectionSpacing: 18
    readonly property int sectionHeaderSpacing: 6
    readonly property int sectionRowPadding: 10
    readonly property int sectionRadius: 6
    readonly property int grantedIconSize: 14
    readonly property color granted: "#34c759"
    readonly property int settingsButtonHorizontalPadding: 10
    readonly property int badgeHorizontalPadding: 6
    readonly property int badgeVerticalPadding: 2
    readonly property int shortcutRowSpacing: 4
    readonly property int shortcutNameFontSize: 12

    // Tray menu (where the tray does not draw it)
    readonly property int trayMenuMinWidth: 180
    readonly property int trayMenuPadding: 4
    readonly property int trayMenuItemHorizontalPadding: 12
    readonly property int trayMenuItemVerticalPadding: 5
    readonly property int trayMenuSeparatorHeight: 9
}
