// SPDX-License-Identifier: MIT
#include "main/thumbnail_job.h"
#include "files/tracker.h"
#include "main/request_rows.h"
#include "main/state_builders.h"
#include "platform/file_system_pool.h"
#include "protocol/params.h"

#include <boost/asio/post.hpp>
#include <boost/json/object.hpp>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

namespace corvelle {

namespace {

void list(const ProtocolMessage&, ServerContext& ctx, RowReply reply)
{
    with_store(ctx, [](Database& db) {
        auto files = FileTracker::list_json(db);
        if (!files)
            return Outcome::failure("DB_ERROR", files.error().message);
        return Outcome::success_json(FrameText({std::move(files.value())}));
    }, std::move(reply));
}

// The thumbnail job starts after the lock is released and after the addition's
// own event entered the channel, so every client sees the entry before its
// thumbnail.
void record_addition(ServerContext& ctx, const std::string& path, const struct stat& info, RowReply reply)
{
    auto added = std::make_shared<std::optional<FileReferenceData>>();
    with_store(ctx, [&ctx, path, info, added](Database& db) {
        auto entry = FileTracker::add(db, path, info);
        if (!entry)
            return Outcome::failure("ADD_ERROR", entry.error().message);
        broadcast_state(db, ctx);
        *added = entry.value();
        return Outcome::success(to_json(entry.value()));
    }, [&ctx, path, info, added, reply = std::move(reply)](Outcome outcome) {
        reply(std::move(outcome));
        // A FIFO or a device named like an image would hold the tool, and one
        // of the few job threads, until the time limit.
        if (*added && (*added)->is_image && S_ISREG(info.st_mode)) {
            boost::asio::post(ctx.job_executor, [&ctx, id = (*added)->id, path] { run_thumbnail_job(id, path, ctx); });
        }
    });
}

std::string no_answer(const std::string& path) { return "File system did not answer: " + path; }

// The file is looked at on the file-system pool before the lock is taken: a
// dead mount must not hold every other client's store work.
void add(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto path = string_param(request, "file_path");
    if (!path)
        return reply(Outcome::failure("INVALID_PARAMS", "Missing file_path"));
    ctx.file_system.run<Result<struct stat>>(
        [path = *path] { return FileTracker::look_up(path); },
        [&ctx, path = *path, reply = std::move(reply)](std::optional<Result<struct stat>> info) mutable {
            if (!info)
                return reply(Outcome::failure("ADD_ERROR", no_answer(path)));
            if (!*info)
                return reply(Outcome::failure("ADD_ERROR", info->error().message));
            record_addition(ctx, path, info->value(), std::move(reply));
        });
}

void remove(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto id = string_param(request, "id");
    with_store(ctx, [&ctx, id = std::move(id)](Database& db) {
        if (!id)
            return Outcome::failure("INVALID_PARAMS", "Missing id");
        if (auto removed = FileTracker::remove(db, *id); !removed)
            return Outcome::failure("REMOVE_ERROR", removed.error().message);
        broadcast_state(db, ctx);
        return Outcome::success(status_ok());
    }, std::move(reply));
}

// Needs no store, so it never waits for the lock.
void check_exists(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto path = string_param(request, "file_path");
    if (!path)
        return reply(Outcome::failure("INVALID_PARAMS", "Missing file_path"));
    ctx.file_system.run<bool>([path = *path] { return FileTracker::check_file_exists(path); },
                              [path = *path, reply = std::move(reply)](std::optional<bool> exists) {
                                  if (!exists)
                                      return reply(Outcome::failure("CHECK_ERROR", no_answer(path)));
                                  reply(Outcome::success(boost::json::object{{"exists", *exists}}));
                              });
}

void get_thumbnail(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto id = string_param(request, "id");
    with_store(ctx, [id = std::move(id)](Database& db) {
        if (!id)
            return Outcome::failure("INVALID_PARAMS", "Missing id");
        // One row, not the whole list: compact clients fetch thumbnails one by one.
        auto file = db.get_file(*id);
        if (!file)
            return Outcome::failure("DB_ERROR", file.error().message);
        if (!file.value())
            return Outcome::failure("NOT_FOUND", "File not found");
        return Outcome::success(to_json(*file.value()));
    }, std::move(reply));
}

void reorder(const ProtocolMessage& request, ServerContext& ctx, RowReply reply)
{
    auto from = int_param(request, "from_index");
    auto to = int_param(request, "to_index");
    with_store(ctx, [&ctx, from, to](Database& db) {
        if (!from || !to)
            return Outcome::failure("INVALID_PARAMS", "Missing from_index or to_index");
        auto moved = FileTracker::reorder(db, *from, *to);
        if (!moved)
            return Outcome::failure("REORDER_ERROR", moved.error().message);
        if (moved.value())
            broadcast_state(db, ctx);
        return Outcome::success(status_ok());
    }, std::move(reply));
}

}  // namespace

void add_file_rows(MethodTable& table)
{
    table.emplace("files.list", list);
    table.emplace("files.add", add);
    table.emplace("files.remove", remove);
    table.emplace("files.check_exists", check_exists);
    table.emplace("files.get_thumbnail", get_thumbnail);
    table.emplace("files.reorder", reorder);
}

}  // namespace corvelle
