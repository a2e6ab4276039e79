#pragma once

#include "main/broadcast.h"
#include "main/frame_text.h"
#include "protocol/records.h"
#include "storage/db.h"
#include "util/result.h"

#include <string>

namespace corvelle {

// The caller must have exclusive use of `db`: in the daemon, the holder of the
// store lock (thumbnail jobs too take it to announce their work).

// The state as compact JSON text, {"clipboard_slots":[...],"file_references":[...]},
// in parts: the file list is the store's kept text, not a copy of it.
Result<FrameText> build_state_payload(Database& db);
Result<std::string> build_state_event(Database& db);

// Sends the current state to every client, as a snapshot that supersedes the
// ones a lagging client has not read yet. A failed build and a send that
// finds no receiver are dropped silently: they must never fail a request.
void broadcast_state(Database& db, const BroadcastSender& broadcaster);

}  // namespace corvelle
