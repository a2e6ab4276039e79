#pragma once

#include <QString>

#include <memory>

class QWindow;

namespace corvelle {

// Keeps the floating panel above other windows, on every workspace, out of
// the taskbar and pager, and shown without taking the keyboard focus (a
// click still focuses it).
class PanelPlacement {
public:
    virtual ~PanelPlacement() = default;

    // Before every show: what the window system needs to see when the
    // window maps.
    virtual void applyBeforeShow(QWindow& window) = 0;

    // EWMH hints on the window itself.
    static std::unique_ptr<PanelPlacement> createX11();
    // Window rules for our app_id and title, given over sway's IPC socket.
    static std::unique_ptr<PanelPlacement> createSway(const QString& socketPath);
};

}  // namespace corvelle
