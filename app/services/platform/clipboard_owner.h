// SPDX-License-Identifier: MIT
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

    // Whether `done(true)` comes only once the system has confirmed this
    // process as the clipboard's owner, serving the text until another
    // program takes it: a paste keystroke can follow at once.
    virtual bool confirmsOwnership() const { return false; }

    // The CLIPBOARD selection owned on a thread and X connection of its own.
    static std::unique_ptr<ClipboardOwner> createX11();
    // The Wayland selection set through data-control (ext or wlr) on a thread and a
    // connection of its own, served from this process.
    static std::unique_ptr<ClipboardOwner> createDataControl();
};

}  // namespace corvelle
