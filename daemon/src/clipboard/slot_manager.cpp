// SPDX-License-Identifier: MIT
#include "clipboard/slot_manager.h"

#include "platform/copy_tool.h"

namespace corvelle::SlotManager {

namespace {

bool valid_slot(std::int32_t slot_index) { return slot_index >= 1 && slot_index <= 9; }

const Error out_of_range{"Slot index must be between 1 and 9"};

}  // namespace

Result<std::vector<ClipboardSlotData>> get_all(Database& db) { return db.get_all_slots(); }

Status set(Database& db, std::int32_t slot_index, std::string_view content)
{
    if (!valid_slot(slot_index))
        return out_of_range;
    return db.set_slot(slot_index, content);
}

Status clear(Database& db, std::int32_t slot_index) { return set(db, slot_index, ""); }

Result<std::string> paste(Database& db, std::int32_t slot_index)
{
    if (!valid_slot(slot_index))
        return out_of_range;
    auto slot = db.get_slot(slot_index);
    if (!slot)
        return slot.error();
    if (!slot.value())
        return Error{"Slot not found"};
    if (slot.value()->content.empty())
        return Error{"Slot is empty"};
    if (auto copied = copy_to_clipboard(slot.value()->content); !copied)
        return copied.error();
    return std::move(slot.value()->content);
}

}  // namespace corvelle::SlotManager
