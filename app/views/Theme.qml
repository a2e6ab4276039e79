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

    // Pages
    readonly property int pagePadding: 16
    readonly property int bodyFontSize: 13
    readonly property int captionFontSize: 11

    // Settings window
    readonly property int settingsWidth: 350
    readonly property int settingsHeight: 520
    readonly property int settingsPadding: 16
    readonly property int sectionSpacing: 18
    readonly property int sectionHeaderSpacing: 6
    readonly property int sectionRowPadding: 10
    readonly property int sectionRadius: 6
}
