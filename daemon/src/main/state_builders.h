// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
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
using FileListForm = Database::FileListForm;
Result<FrameText> build_state_payload(Database& db, FileListForm form = FileListForm::full);
Result<std::string> build_state_event(Database& db, FileListForm form = FileListForm::full);

// Sends the current state to every client, in the form each asked for, as a
// snapshot that supersedes the ones a lagging client has not read yet; a
// form is built only when some client reads it. A failed build and a send
// that finds no receiver are dropped silently: they must never fail a request.
void broadcast_state(Database& db, ServerContext& ctx);
// Sends one serialised event to every client, whatever its form.
void broadcast_event(ServerContext& ctx, std::string event);

}  // namespace corvelle
