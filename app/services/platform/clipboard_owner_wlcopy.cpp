#include "services/platform/bounded_tool.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/serial_worker.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>

namespace corvelle {

namespace {

using namespace std::chrono_literals;

// wl-copy reads the text, takes the selection and leaves a process serving
// it; past this it is killed and the offer failed.
constexpr auto offerLimit = 2s;

class WlCopyClipboardOwner final : public ClipboardOwner {
public:
    void offerText(const QString& text, bool secret, std::function<void(bool offered)> done) override
    {
        Q_ASSERT(QThread::currentThread() == context_.thread());
        // wl-copy offers the one type it is given (with the usual text
        // aliases), so the KDE hint x-kde-passwordManagerHint that keeps a
        // secret out of clipboard histories cannot go with it: a secret is
        // offered as plain text like any other. Not faked here.
        Q_UNUSED(secret);
        // One after the other: two offers in a row end with the later one
        // on the clipboard.
        worker_.post([this, bytes = text.toUtf8(), done = std::move(done)] {
            BoundedTool tool;
            tool.program = QStringLiteral("wl-copy");
            tool.arguments = {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")};
            tool.input = bytes;
            // Standard output and error stay on /dev/null: the process wl-copy
            // leaves serving the selection would hold a pipe open for good.
            tool.deadline = BoundedTool::Clock::now() + offerLimit;
            const auto result = tool.run();
            const bool offered = result.succeeded();
            if (!offered)
                qWarning().noquote() << "Putting text on the clipboard with wl-copy failed:"
                                     << (result.started ? result.timedOut ? QStringLiteral("no answer in time")
                                                                          : QStringLiteral("status %1").arg(result.exitStatus.value_or(-1))
                                                        : result.problem);
            if (!done)
                return;
            // The worker's thread ends before context_ goes (members go in
            // reverse order), and an event for a deleted context is dropped.
            QMetaObject::invokeMethod(&context_, [done, offered] { done(offered); }, Qt::QueuedConnection);
        });
    }

private:
    QObject context_;  // on the thread that made the owner: `done` runs there
    SerialWorker worker_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::createWlCopy()
{
    return std::make_unique<WlCopyClipboardOwner>();
}

}  // namespace corvelle
