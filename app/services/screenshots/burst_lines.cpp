// SPDX-License-Identifier: MIT
#include "services/screenshots/burst_lines.h"

#include "services/application/console.h"

namespace corvelle {

namespace {

// "%1" is the count of the lines not printed.
const char* const untold[BurstLines::kindCount] = {
    "ScreenshotWatcher: %1 more new screenshots detected",
    "ScreenshotWatcher: Adding %1 more screenshots to Corvelle",
    "ScreenshotWatcher: Successfully added %1 more screenshots",
    "ScreenshotWatcher: Failed to add %1 more screenshots",
    "ScreenshotWatcher: %1 more screenshots gone or still being written, not added",
};

}  // namespace

void BurstLines::print(Kind kind, const QString& line)
{
    if (told_[kind]++ < perKind_)
        printLine(line);
}

void BurstLines::endBurst()
{
    for (int kind = 0; kind < kindCount; ++kind) {
        if (told_[kind] > perKind_)
            printLine(QString::fromLatin1(untold[kind]).arg(told_[kind] - perKind_));
        told_[kind] = 0;
    }
}

}  // namespace corvelle
