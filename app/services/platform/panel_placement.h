// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

class QWindow;

namespace corvelle {

// Keeps a window of ours above other windows, on every workspace, out of
// the taskbar and pager; the panel is shown without taking the keyboard
// focus (a click still focuses it), the slot chooser takes it.
class PanelPlacement {
public:
    virtual ~PanelPlacement() = default;

    // Before every show: what the window system needs to see when the
    // window maps.
    virtual void applyBeforeShow(QWindow& window) = 0;
    // The desktop's proof that the user just asked for this window (the
    // token it gave the command that asked): a desktop that keeps focus
    // from background programs gives it to a window that shows it.
    // Before the show; does nothing where the back-end needs none.
    virtual void applyActivationToken(QWindow& window, const QString& token)
    {
        (void)window;
        (void)token;
    }

    // EWMH hints on the window itself.
    static std::unique_ptr<PanelPlacement> createX11();
    // Window rules for our app_id and this title, given over sway's IPC
    // socket; `focusedWhenShown` for a window that must take the keyboard.
    static std::unique_ptr<PanelPlacement> createSway(const QString& socketPath, const QString& title,
                                                      bool focusedWhenShown);
    // On KWin (Plasma's compositor), for the window of this title.
    static std::unique_ptr<PanelPlacement> createKwin(const QString& title, bool focusedWhenShown);
};

}  // namespace corvelle
