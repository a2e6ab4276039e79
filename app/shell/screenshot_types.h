// SPDX-License-Identifier: MIT
#pragma once

#include "services/screenshots/pending_screenshots.h"
#include "services/screenshots/screenshot_watcher.h"

#include <QJSEngine>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

// The screenshot watcher as the views see it: the service knows nothing of
// QML, these declarations make it one of the module's types.
struct ScreenshotWatcherForeign {
    Q_GADGET
    QML_FOREIGN(corvelle::ScreenshotWatcher)
    QML_NAMED_ELEMENT(ScreenshotWatcher)
    QML_SINGLETON

public:
    static ScreenshotWatcher* create(QQmlEngine*, QJSEngine*)
    {
        ScreenshotWatcher* watcher = &ScreenshotWatcher::shared();
        // Lives for the whole process, never owned by the QML engine.
        QJSEngine::setObjectOwnership(watcher, QJSEngine::CppOwnership);
        return watcher;
    }
};

struct PendingScreenshotListForeign {
    Q_GADGET
    QML_FOREIGN(corvelle::PendingScreenshotList)
    QML_NAMED_ELEMENT(PendingScreenshotList)
    QML_UNCREATABLE("owned by the screenshot watcher")
};

}  // namespace corvelle
