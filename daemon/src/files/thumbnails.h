#pragma once

#include "main/broadcast.h"
#include "storage/db.h"
#include "util/result.h"

#include <string>

namespace corvelle {

namespace ThumbnailGenerator {

// Makes a JPEG of at most 256 pixels on its longer side (never enlarged) with
// the image tool and stores it for the entry. false when the file is no image.
Result<bool> generate(Database& db, const std::string& id, const std::string& path);

}  // namespace ThumbnailGenerator

// The background job after an image was staged: its own store connection, the
// thumbnail, then "file.thumbnail_ready" and "state.updated" to every client.
// Failures end it quietly; clients then simply get no thumbnail.
void run_thumbnail_job(const std::string& id, const std::string& path, const BroadcastSender& broadcaster);

}  // namespace corvelle
