#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace corvelle {

// Puts text on the system clipboard while another application has the
// focus (the shortcut paste path). Returns at once; `done` runs on the
// caller's thread with whether the clipboard now holds the text.
class ClipboardOwner {
public:
    virtual ~ClipboardOwner() = default;

    // `secret`: marked so clipboard history tools leave it out, where the
    // back-end can say so.
    virtual void offerText(const QString& text, bool secret, std::function<void(bool offered)> done) = 0;

    // The application's own clipboard (X11 selections need no focus).
    static std::unique_ptr<ClipboardOwner> createQt();
    // `wl-copy` (wlr data-control), bounded in time.
    static std::unique_ptr<ClipboardOwner> createWlCopy();
};

}  // namespace corvelle
