// SPDX-License-Identifier: MIT
#include "protocol/records.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace json = boost::json;

namespace corvelle {

namespace {

template <class T>
json::value optional_value(const std::optional<T>& v)
{
    if (!v)
        return nullptr;
    return json::value(*v);
}

template <class Record, class Form>
json::value array_of(const std::vector<Record>& records, Form form)
{
    json::array out;
    out.reserve(records.size());
    for (const auto& r : records)
        out.push_back(form(r));
    return out;
}

template <class Record>
json::value array_of(const std::vector<Record>& records)
{
    return array_of(records, [](const Record& r) { return to_json(r); });
}

}  // namespace

// Keys are inserted in ascending order; json::object keeps insertion order.
json::value to_json(const ClipboardSlotData& slot)
{
    json::object o;
    o.reserve(3);
    o.emplace("content", slot.content);
    o.emplace("slot_index", slot.slot_index);
    o.emplace("updated_at", slot.updated_at);
    return o;
}

json::value to_json(const FileReferenceData& file)
{
    json::object o;
    o.reserve(9);
    o.emplace("added_at", file.added_at);
    o.emplace("file_name", file.file_name);
    o.emplace("file_path", file.file_path);
    o.emplace("file_size", optional_value(file.file_size));
    o.emplace("file_type", optional_value(file.file_type));
    o.emplace("id", file.id);
    o.emplace("is_image", file.is_image);
    o.emplace("sort_order", file.sort_order);
    o.emplace("thumbnail", optional_value(file.thumbnail));
    return o;
}

json::value to_compact_json(const FileReferenceData& file)
{
    json::value v = to_json(file);
    json::object& o = v.as_object();
    o["thumbnail"] = nullptr;
    o.emplace("thumbnail_rev", optional_value(file.thumbnail_rev));
    return v;
}

json::value to_compact_json(const std::vector<FileReferenceData>& files)
{
    return array_of(files, [](const FileReferenceData& f) { return to_compact_json(f); });
}

json::value to_json(const std::vector<ClipboardSlotData>& slots) { return array_of(slots); }

json::value to_json(const std::vector<FileReferenceData>& files) { return array_of(files); }

json::value to_json(const StatePayload& state)
{
    json::object o;
    o.reserve(2);
    o.emplace("clipboard_slots", to_json(state.clipboard_slots));
    o.emplace("file_references", to_json(state.file_references));
    return o;
}

}  // namespace corvelle
