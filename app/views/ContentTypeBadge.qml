// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.impl
import Corvelle

// What kind of text a slot holds: symbol, label and, when there is one, the
// caption ("Sensitive" for keys), on the kind's colour.
Rectangle {
    id: badge

    required property string contentType
    required property string label
    required property string iconName
    required property string caption
    readonly property color kindColor: Theme.typeColor(contentType)

    implicitWidth: content.implicitWidth + 2 * Theme.typeBadgeHorizontalPadding
    implicitHeight: content.implicitHeight + 2 * Theme.typeBadgeVerticalPadding
    radius: Theme.smallRadius
    color: Theme.tinted(kindColor, Theme.typeBadgeOpacity)
    Accessible.role: Accessible.StaticText
    Accessible.name: caption === "" ? label : label + " " + caption

    Row {
        id: content

        anchors.centerIn: parent
        spacing: Theme.typeBadgeSpacing

        IconImage {
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            source: SymbolIcons.themeIconSource(badge.iconName)
            sourceSize.width: Theme.typeBadgeIconSize
            sourceSize.height: Theme.typeBadgeIconSize
            color: badge.kindColor
        }
        Text {
            Accessible.ignored: true
            text: badge.label
            font.pixelSize: Theme.typeBadgeFontSize
            font.weight: Font.Medium
            color: badge.kindColor
        }
        Text {
            Accessible.ignored: true
            visible: badge.caption !== ""
            text: badge.caption
            textFormat: Text.PlainText
            font.pixelSize: Theme.typeBadgeFontSize
            color: Theme.tinted(badge.kindColor, Theme.typeCaptionOpacity)
        }
    }
}
