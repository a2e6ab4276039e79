// SPDX-License-Identifier: MIT
#include "services/clipboard/slot_reservations.h"

#include <algorithm>

namespace corvelle {

int SlotReservations::pick(const QList<ClipboardSlot>& current, int nextSlotIndex) const
{
    for (const ClipboardSlot& slot : current) {
        if (slot.content.isEmpty() && !isReserved(slot.slotIndex))
            return slot.slotIndex;
    }
    int candidate = nextSlotIndex;
    for (int tried = 0; tried < 9; ++tried) {
        if (!isReserved(candidate))
            return candidate;
        candidate = candidate % 9 + 1;
    }
    return nextSlotIndex;
}

int SlotReservations::reserve(int slotIndex)
{
    reservations_.push_back({nextId_, slotIndex});
    return nextId_++;
}

void SlotReservations::release(int id)
{
    std::erase_if(reservations_, [id](const Reservation& r) { return r.id == id; });
}

void SlotReservations::answered(int id, const QString& text, const QList<ClipboardSlot>& current)
{
    const auto reservation =
        std::find_if(reservations_.begin(), reservations_.end(), [id](const Reservation& r) { return r.id == id; });
    if (reservation == reservations_.end())
        return;
    // The daemon sends its new state before the answer, yet the two may
    // reach us in either order.
    const bool shown = std::any_of(current.begin(), current.end(), [&](const ClipboardSlot& slot) {
        return slot.slotIndex == reservation->slotIndex && slot.content == text;
    });
    if (shown)
        reservations_.erase(reservation);
    else
        reservation->answered = true;
}

void SlotReservations::stateApplied()
{
    std::erase_if(reservations_, [](const Reservation& r) { return r.answered; });
}

bool SlotReservations::isReserved(int slotIndex) const
{
    return std::any_of(reservations_.begin(), reservations_.end(),
                       [slotIndex](const Reservation& r) { return r.slotIndex == slotIndex; });
}

}  // namespace corvelle
