#include "services/platform/clipboard_owner.h"

#include "services/pasteboard.h"

namespace corvelle {

namespace {

// X11 selections are served by whoever owns them, focused or not, so the
// application's own clipboard does the job at once on the main thread.
class QtClipboardOwner final : public ClipboardOwner {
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

std::unique_ptr<ClipboardOwner> ClipboardOwner::createQt()
{
    return std::make_unique<QtClipboardOwner>();
}

}  // namespace corvelle
