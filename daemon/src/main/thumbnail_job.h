// SPDX-License-Identifier: MIT
#pragma once

#include "main/app_state.h"
#include "storage/db.h"
#include "util/result.h"

#include <string>

namespace corvelle {

namespace ThumbnailGenerator {

// Makes a JPEG of at most 256 pixels on its longer side (never enlarged) with
// the image tool and stores it for the entry. false when the file is no image
// (or no regular file). The tool's files are made in `temp_folder`, which
// must be private to this daemon.
Result<bool> generate(Database& db, const std::string& id, const std::string& path, const std::string& temp_folder);

}  // namespace ThumbnailGenerator

// The background job after an image was staged: the image tool runs and the
// thumbnail is stored on the job's own store connection, outside the lock;
// then "file.thumbnail_ready" and "state.updated" go to every client. Those two
// are built under the lock like every other broadcast, so a state sent by a
// job can never be older than one sent for a later change. Failures end the
// job quietly; clients then simply get no thumbnail.
void run_thumbnail_job(const std::string& id, const std::string& path, ServerContext& ctx);

}  // namespace corvelle
