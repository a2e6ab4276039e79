// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/records.h"
#include "storage/db.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle {

// Operations on the nine clipboard slots of the store it is handed. Keeps no
// state of its own.
namespace SlotManager {

Result<std::vector<ClipboardSlotData>> get_all(Database& db);
Status set(Database& db, std::int32_t slot_index, std::string_view content);
// Clearing an empty slot succeeds and refreshes its updated_at.
Status clear(Database& db, std::int32_t slot_index);
// Puts the slot's text on the desktop clipboard and returns it.
Result<std::string> paste(Database& db, std::int32_t slot_index);

}  // namespace SlotManager

}  // namespace corvelle
