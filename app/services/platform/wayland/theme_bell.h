// SPDX-License-Identifier: MIT
#pragma once

#include "services/platform/shared/serial_worker.h"

namespace corvelle {

// The sound theme's bell, the nearest thing to a beep a Wayland session
// has: its compositors ring no bell (sway 1.7 and KWin 5.27 have no
// xdg-system-bell), and Qt's Wayland platform does nothing for a beep.
// Played through libcanberra where canberra-gtk-play is installed, else
// there is no sound. On a thread of its own, so a slow sound server never
// holds up typing; each ring bounded in time.
class ThemeBell {
public:
    void ring();

private:
    SerialWorker worker_;
};

}  // namespace corvelle
