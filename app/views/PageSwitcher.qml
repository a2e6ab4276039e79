// SPDX-License-Identifier: MIT
import QtQuick
import Corvelle

// The selected page, built afresh on every switch. The page left fades out
// while the new one fades in; only the new one takes input.
Item {
    id: switcher

    required property Component page

    property PageLoader shown: first

    function show(component) {
        if (!first.item && !second.item) {
            first.sourceComponent = component  // the first page: nothing to fade
            return
        }
        const leaving = shown
        shown = leaving === first ? second : first
        shown.enter(component)
        leaving.leave()
    }

    onPageChanged: show(page)
    Component.onCompleted: {
        if (!first.item && !second.item)
            show(page)
    }

    component PageLoader: Loader {
        id: loader

        function enter(component) {
            fade.stop()
            // A page left a moment ago is not reused: every switch starts afresh.
            sourceComponent = undefined
            opacity = 0
            sourceComponent = component
            fade.to = 1
            fade.start()
        }

        function leave() {
            fade.stop()
            fade.to = 0
            fade.start()
        }

        anchors.fill: parent
        visible: enabled || opacity > 0
        z: enabled ? 1 : 0

        NumberAnimation {
            id: fade

            target: loader
            property: "opacity"
            duration: Theme.tabFadeMs
            easing.type: Easing.InOutQuad
            onFinished: {
                if (!loader.enabled)
                    loader.sourceComponent = undefined
            }
        }
    }

    PageLoader {
        id: first

        enabled: switcher.shown === first
    }

    PageLoader {
        id: second

        enabled: switcher.shown === second
    }
}
