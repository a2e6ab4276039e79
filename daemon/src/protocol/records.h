// SPDX-License-Identifier: MIT
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvelle {

// One clipboard slot. Also the store's in-memory row record.
struct ClipboardSlotData {
    std::int32_t slot_index = 0;
    std::string content;
    std::string updated_at;
};

// One staged file. `thumbnail` is Base64 text of the stored JPEG bytes;
// `thumbnail_rev` names their version (see util/revision.h). A record read
// for the compact form has the revision and no thumbnail text.
struct FileReferenceData {
    std::string id;
    std::string file_path;
    std::string file_name;
    std::optional<std::int64_t> file_size;
    std::optional<std::string> file_type;
    bool is_image = false;
    std::optional<std::string> thumbnail;
    std::optional<std::string> thumbnail_rev;
    std::int32_t sort_order = 0;
    std::string added_at;
};

// The whole state: nine slots by number, staged files newest first.
struct StatePayload {
    std::vector<ClipboardSlotData> clipboard_slots;
    std::vector<FileReferenceData> file_references;
};

// JSON forms with keys in ascending order, as every object inside a payload is written.
boost::json::value to_json(const ClipboardSlotData& slot);
boost::json::value to_json(const FileReferenceData& file);
boost::json::value to_json(const StatePayload& state);
boost::json::value to_json(const std::vector<ClipboardSlotData>& slots);
boost::json::value to_json(const std::vector<FileReferenceData>& files);
// The compact form: "thumbnail" null, "thumbnail_rev" the revision or null.
boost::json::value to_compact_json(const FileReferenceData& file);
boost::json::value to_compact_json(const std::vector<FileReferenceData>& files);

}  // namespace corvelle
