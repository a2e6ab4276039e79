#pragma once

class QWindow;

namespace corvelle::PanelWindowStates {

// Marks a window, before it is shown, as the floating panel the window
// manager keeps above others, on every desktop, and out of the taskbar and
// pager. Does nothing where the window system has no such hints.
void applyBeforeShow(QWindow& window);

}  // namespace corvelle::PanelWindowStates
