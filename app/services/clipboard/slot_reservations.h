// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/state_records.h"

#include <QList>
#include <QString>

#include <vector>

namespace corvelle {

// The slots that saves on their way to the daemon have taken. A save picks
// its slot at once, long before the daemon's state shows it filled, so a
// second save made meanwhile must be kept from picking the same one.
class SlotReservations {
public:
    // The first empty slot not taken, else the counter's slot, else the
    // first one after it not taken (all taken: the counter's).
    int pick(const QList<ClipboardSlot>& current, int nextSlotIndex) const;

    // Returns the reservation's id.
    int reserve(int slotIndex);
    // The save was refused, failed or had nothing to save.
    void release(int id);
    // The daemon took `text`; the reservation lasts until its state shows
    // it, or until the next state if it shows something else by then.
    void answered(int id, const QString& text, const QList<ClipboardSlot>& current);
    // A state from the daemon arrived.
    void stateApplied();

    bool isReserved(int slotIndex) const;

private:
    struct Reservation {
        int id;
        int slotIndex;
        bool answered = false;
    };
    std::vector<Reservation> reservations_;
    int nextId_ = 1;
};

}  // namespace corvelle
