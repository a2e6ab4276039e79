// SPDX-License-Identifier: MIT
#pragma once

// What the clipboard owners inside our process share, whatever the window
// system: the thread each serves on and how offers reach it, how long taking
// the clipboard may take, how long one reader may hold a transfer, and how a
// secret is marked for clipboard histories.

#include "services/platform/clipboard_owner.h"

#include <QDebug>
#include <QString>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace corvelle {

namespace clipboard_serving {

using Clock = std::chrono::steady_clock;

// Taking the clipboard is a few round trips; a display server silent this
// long counts as a failed offer.
inline constexpr std::chrono::seconds offerLimit{2};
// A reader that stops taking the text is dropped after this; the others are
// served meanwhile.
inline constexpr std::chrono::seconds transferLimit{5};
// Each holds a reference to the text, not a copy; more at once are refused.
inline constexpr std::size_t maxTransfers = 32;

// Offered beside a secret so that clipboard history tools leave it out.
inline constexpr char secretHintType[] = "x-kde-passwordManagerHint";
inline constexpr char secretHintValue[] = "secret";

// Milliseconds until the deadline for poll(), none below 0.
int msUntil(Clock::time_point deadline);

// The readers being served at once, each of a back-end's own Transfer (a
// struct with a `Clock::time_point deadline`).
template <class Transfer>
class Transfers {
public:
    using List = std::vector<Transfer>;

    bool full() const { return list_.size() >= maxTransfers; }

    // A reader starts taking the text: it has transferLimit for all of it.
    void start(Transfer transfer)
    {
        transfer.deadline = Clock::now() + transferLimit;
        list_.push_back(std::move(transfer));
    }

    List& list() { return list_; }
    const List& list() const { return list_; }

    // For poll(): until the nearest deadline; -1, no limit, with none.
    int msUntilNextDeadline() const
    {
        if (list_.empty())
            return -1;
        const auto nearest = std::min_element(list_.begin(), list_.end(), [](const Transfer& a, const Transfer& b) {
            return a.deadline < b.deadline;
        });
        return msUntil(nearest->deadline);
    }

    // Takes out each transfer past its deadline, says so, and hands it to
    // `end` once it is out of the list.
    template <class End>
    void dropExpired(const char* warning, End end)
    {
        const auto now = Clock::now();
        const auto expired = std::stable_partition(list_.begin(), list_.end(),
                                                   [&](const Transfer& t) { return t.deadline > now; });
        List dropped(std::make_move_iterator(expired), std::make_move_iterator(list_.end()));
        list_.erase(expired, list_.end());
        for (Transfer& transfer : dropped) {
            qWarning().noquote() << warning;
            end(transfer);
        }
    }

private:
    List list_;
};

}  // namespace clipboard_serving

// What an owner served from this process does in its window system's terms,
// all of it on the owner's thread: a connection of its own, the selection
// taken with the text, and every reader answered as it asks.
class ClipboardServer {
public:
    virtual ~ClipboardServer() = default;

    // First thing on the thread. One that cannot connect says why now, or
    // tries again at each offer.
    virtual void open() = 0;
    // Sets the clipboard to the text; whether the window system confirmed
    // it as ours within clipboard_serving::offerLimit.
    virtual bool take(const QString& text, bool secret) = 0;

    // What to wait for beside the owner's jobs, and for how long at most.
    virtual void addDescriptors(std::vector<pollfd>& fds) = 0;
    virtual int msUntilNextDeadline() const = 0;
    // After each wait: reads what came, answers readers, drops the ones
    // past their limit.
    virtual void serve() = 0;

    // Last thing on the thread: transfers and connection end, and the
    // clipboard is handed to no one.
    virtual void close() = 0;
};

// An owner that runs `server` on a thread of its own. offerText returns at
// once; `done` runs on the thread that made the owner, once the window
// system has confirmed the selection (confirmsOwnership), or has not in
// time. Going, the owner awaits the offer under way, drops those not started,
// and calls back for none.
std::unique_ptr<ClipboardOwner> serveClipboard(std::unique_ptr<ClipboardServer> server);

}  // namespace corvelle
