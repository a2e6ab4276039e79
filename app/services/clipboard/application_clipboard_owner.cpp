// SPDX-License-Identifier: MIT
#include "services/clipboard/application_clipboard_owner.h"

#include "services/clipboard/pasteboard.h"

namespace corvelle {

namespace {

// X11 selections are served by whoever owns them, focused or not, so the
// application's own clipboard does the job at once on the main thread.
class ApplicationClipboardOwner final : public ClipboardOwner {
public:
    void offerText(const QString& text, bool secret, std::function<void(bool)> done) override
    {
        Pasteboard::clear();
        if (secret)
            Pasteboard::writeSecretText(text);
        else
            Pasteboard::writeText(text);
        done(true);
    }
};

}  // namespace

std::unique_ptr<ClipboardOwner> createApplicationClipboardOwner()
{
    return std::make_unique<ApplicationClipboardOwner>();
}

}  // namespace corvelle
