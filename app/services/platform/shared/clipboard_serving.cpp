// SPDX-License-Identifier: MIT
#include "services/platform/shared/clipboard_serving.h"

#include "services/platform/shared/wake_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <thread>

namespace corvelle {

namespace clipboard_serving {

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace clipboard_serving

namespace {

// Nothing waits on the main thread: offers are jobs for the owner's thread,
// which also answers every reader meanwhile, whatever has the focus.
class ServedClipboardOwner final : public ClipboardOwner {
public:
    explicit ServedClipboardOwner(std::unique_ptr<ClipboardServer> server)
        : server_(std::move(server)), thread_([this] { run(); })
    {
    }

    ~ServedClipboardOwner() override
    {
        jobs_.stop();
        thread_.join();
    }

    void offerText(const QString& text, bool secret, std::function<void(bool offered)> done) override
    {
        Q_ASSERT(QThread::currentThread() == context_.thread());
        jobs_.post([this, text, secret, done = std::move(done)] {
            const bool offered = server_->take(text, secret);
            if (!done)
                return;
            // The thread ends before context_ goes, and an event for a
            // deleted context is dropped.
            QMetaObject::invokeMethod(&context_, [done, offered] { done(offered); }, Qt::QueuedConnection);
        });
    }

    bool confirmsOwnership() const override { return true; }

private:
    void run()
    {
        server_->open();
        std::vector<pollfd> fds;
        while (true) {
            fds.assign(1, pollfd{jobs_.fd(), POLLIN, 0});
            server_->addDescriptors(fds);
            ::poll(fds.data(), fds.size(), server_->msUntilNextDeadline());
            if (!jobs_.runPosted())
                break;
            server_->serve();
        }
        server_->close();
    }

    QObject context_;  // on the thread that made the owner: `done` runs there
    WakeQueue jobs_;
    const std::unique_ptr<ClipboardServer> server_;  // used on the owner's thread while it runs
    std::thread thread_;                             // last: starts once the rest is there
};

}  // namespace

std::unique_ptr<ClipboardOwner> serveClipboard(std::unique_ptr<ClipboardServer> server)
{
    return std::make_unique<ServedClipboardOwner>(std::move(server));
}

}  // namespace corvelle
