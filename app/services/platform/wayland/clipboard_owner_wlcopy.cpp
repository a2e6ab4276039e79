// SPDX-License-Identifier: MIT
#include "services/platform/clipboard_owner.h"
#include "services/platform/shared/bounded_tool.h"
#include "services/platform/shared/serial_worker.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <optional>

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
        // One after the other: two offers in a row end with the later one
        // on the clipboard.
        worker_.post([this, bytes = text.toUtf8(), secret, done = std::move(done)] {
            BoundedTool tool;
            tool.program = QStringLiteral("wl-copy");
            tool.arguments = {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")};
            // wl-copy offers the one type it is given (with the usual text
            // aliases): before wl-clipboard 2.3 (Debian 12 has 2.1) it cannot
            // add the KDE hint x-kde-passwordManagerHint that keeps a secret
            // out of clipboard histories, and a secret goes as plain text like
            // any other. From 2.3 on, --sensitive adds that hint.
            if (secret && takesSensitive())
                tool.arguments << QStringLiteral("--sensitive");
            tool.input = bytes;
            // Standard output and error stay on /dev/null: the process wl-copy
            // leaves serving the selection would hold a pipe open for good.
            tool.deadline = BoundedTool::Clock::now() + offerLimit;
            const auto result = tool.run();
            const bool offered = result.succeeded();
            if (!offered)
                qWarning().noquote() << "Putting text on the clipboard with wl-copy failed:" << why(result);
            if (!done)
                return;
            // The worker's thread ends before context_ goes (members go in
            // reverse order), and an event for a deleted context is dropped.
            QMetaObject::invokeMethod(&context_, [done, offered] { done(offered); }, Qt::QueuedConnection);
        });
    }

private:
    static QString why(const BoundedTool::Result& result)
    {
        if (!result.started)
            return result.problem;
        if (result.timedOut)
            return QStringLiteral("no answer within %1 seconds").arg(offerLimit.count());
        if (result.exitStatus)
            return QStringLiteral("exit status %1").arg(*result.exitStatus);
        return QStringLiteral("ended by signal %1").arg(result.signal);
    }

    // Whether this wl-copy lists --sensitive in its help; asked once, on
    // the worker.
    bool takesSensitive()
    {
        if (!takesSensitive_) {
            BoundedTool help;
            help.program = QStringLiteral("wl-copy");
            help.arguments = {QStringLiteral("--help")};
            help.maxOutput = 16 * 1024;
            help.deadline = BoundedTool::Clock::now() + offerLimit;
            takesSensitive_ = help.run().output.contains("--sensitive");
        }
        return *takesSensitive_;
    }

    std::optional<bool> takesSensitive_;  // only on the worker
    QObject context_;  // on the thread that made the owner: `done` runs there
    SerialWorker worker_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::createWlCopy()
{
    return std::make_unique<WlCopyClipboardOwner>();
}

}  // namespace corvelle
