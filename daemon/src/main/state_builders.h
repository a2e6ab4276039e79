#pragma once

#include "main/broadcast.h"
#include "protocol/records.h"
#include "storage/db.h"
#include "util/result.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace corvelle {

// The caller must have exclusive use of `db`: the holder of the store lock, or
// a background job with its own connection.
// The state as compact JSON text, {"clipboard_slots":[...],"file_references":[...]},
// in parts: the file list is the store's kept text, not a copy of it.
struct StatePayloadText {
    std::string head;  // up to and including the file list's key
    std::shared_ptr<const std::string> files;
    std::string tail;

    std::array<std::string_view, 3> parts() const { return {head, *files, tail}; }
};

Result<StatePayloadText> build_state_payload(Database& db);
Result<std::string> build_state_event(Database& db);

// Sends the current state to every client. A failed build and a send that
// finds no receiver are dropped silently: they must never fail a request.
void broadcast_state(Database& db, const BroadcastSender& broadcaster);

}  // namespace corvelle
