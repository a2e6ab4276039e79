// SPDX-License-Identifier: MIT
#include "commands.h"

#include "daemon_session.h"
#include "text_format.h"

#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace json = boost::json;

namespace corvelle::cli {

namespace {

// Long enough for a copy tool the daemon waits on, short enough for a script.
constexpr std::chrono::seconds time_limit{15};

void print_error(const std::string& text) { std::fprintf(stderr, "corvelle: %s\n", text.c_str()); }

void write_out(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// The status a failed reply stands for, after printing why.
int report(const Reply& reply)
{
    print_error(reply.message);
    return reply.outcome == Reply::Outcome::unreachable ? exit_unreachable : exit_refused;
}

// Standard input as bytes, up to what one request can carry.
std::optional<std::string> read_standard_input()
{
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0)
            return text;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            print_error(std::string("cannot read standard input: ") + std::strerror(errno));
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > DaemonSession::max_frame_bytes) {
            print_error("standard input holds more than a slot can take (16 MiB)");
            return std::nullopt;
        }
    }
}

const json::array* slot_array(const Reply& reply)
{
    return reply.payload.if_array();
}

int get_slot(DaemonSession& session, const Command& command)
{
    const Reply reply = session.request("clipboard.get_slots", {});
    if (reply.outcome != Reply::Outcome::answered)
        return report(reply);
    if (const json::array* slots = slot_array(reply)) {
        for (const auto& slot : *slots) {
            const json::object* o = slot.if_object();
            const json::value* index = o ? o->if_contains("slot_index") : nullptr;
            const json::value* content = o ? o->if_contains("content") : nullptr;
            if (index && index->is_int64() && index->as_int64() == command.slot && content && content->is_string()) {
                write_out(content->as_string());
                if (command.newline)
                    write_out("\n");
                return exit_ok;
            }
        }
    }
    print_error("the daemon has no slot " + std::to_string(command.slot));
    return exit_refused;
}

int set_slot(DaemonSession& session, const Command& command)
{
    std::optional<std::string> text = command.text;
    if (!text && !(text = read_standard_input()))
        return exit_usage;
    if (!is_valid_utf8(*text)) {
        print_error("the text is not valid UTF-8");
        return exit_usage;
    }
    const Reply reply = session.request("clipboard.set_slot", {{"slot_index", command.slot}, {"content", *text}});
    return reply.outcome == Reply::Outcome::answered ? exit_ok : report(reply);
}

int slot_request(DaemonSession& session, const char* method, int slot)
{
    const Reply reply = session.request(method, {{"slot_index", slot}});
    return reply.outcome == Reply::Outcome::answered ? exit_ok : report(reply);
}

int list_slots(DaemonSession& session, const Command& command)
{
    const Reply reply = session.request("clipboard.get_slots", {});
    if (reply.outcome != Reply::Outcome::answered)
        return report(reply);
    if (command.json) {
        write_out(json::serialize(reply.payload) + "\n");
        return exit_ok;
    }
    if (const json::array* slots = slot_array(reply)) {
        for (const auto& slot : *slots) {
            const json::object* o = slot.if_object();
            const json::value* index = o ? o->if_contains("slot_index") : nullptr;
            const json::value* content = o ? o->if_contains("content") : nullptr;
            if (index && index->is_int64() && content && content->is_string())
                write_out(std::to_string(index->as_int64()) + "\t" + escape_for_listing(content->as_string()) + "\n");
        }
    }
    return exit_ok;
}

// Thumbnails are left out: a script wants the entries, not their pictures.
int list_files(DaemonSession& session, const Command& command)
{
    Reply reply = session.request("files.list", {});
    if (reply.outcome != Reply::Outcome::answered)
        return report(reply);
    json::array* files = reply.payload.if_array();
    if (!files) {
        print_error("the daemon's file list is not a list");
        return exit_refused;
    }
    for (auto& file : *files)
        if (json::object* o = file.if_object())
            o->erase("thumbnail");
    if (command.json) {
        write_out(json::serialize(*files) + "\n");
        return exit_ok;
    }
    for (const auto& file : *files) {
        const json::object* o = file.if_object();
        const json::value* id = o ? o->if_contains("id") : nullptr;
        const json::value* path = o ? o->if_contains("file_path") : nullptr;
        if (id && id->is_string() && path && path->is_string())
            write_out(escape_for_listing(id->as_string()) + "\t" + escape_for_listing(path->as_string()) + "\n");
    }
    return exit_ok;
}

// Every item is tried; the status is that of the worst failure, and an
// unreachable daemon ends the run.
template <class Each>
int for_each_item(const Command& command, Each each)
{
    int status = exit_ok;
    for (const auto& item : command.items) {
        const int item_status = each(item);
        if (item_status == exit_unreachable)
            return item_status;
        status = std::max(status, item_status);
    }
    return status;
}

int stage(DaemonSession& session, const Command& command)
{
    return for_each_item(command, [&session](const std::string& item) {
        std::error_code ec;
        const auto path = std::filesystem::absolute(item, ec).lexically_normal();
        if (ec) {
            print_error(item + ": " + ec.message());
            return int(exit_refused);
        }
        const Reply reply = session.request("files.add", {{"file_path", path.string()}});
        if (reply.outcome != Reply::Outcome::answered) {
            print_error(item + ": " + reply.message);
            return reply.outcome == Reply::Outcome::unreachable ? int(exit_unreachable) : int(exit_refused);
        }
        const json::value* id = reply.payload.is_object() ? reply.payload.as_object().if_contains("id") : nullptr;
        if (id && id->is_string())
            write_out(std::string(id->as_string()) + "\n");
        return int(exit_ok);
    });
}

int unstage(DaemonSession& session, const Command& command)
{
    return for_each_item(command, [&session](const std::string& item) {
        const Reply reply = session.request("files.remove", {{"id", item}});
        if (reply.outcome == Reply::Outcome::answered)
            return int(exit_ok);
        print_error(item + ": " + reply.message);
        return reply.outcome == Reply::Outcome::unreachable ? int(exit_unreachable) : int(exit_refused);
    });
}

}  // namespace

int run_command(const Command& command, std::uint16_t port)
{
    if (command.verb == Command::Verb::help) {
        write_out(usage_text);
        return exit_ok;
    }
    if (command.verb == Command::Verb::version) {
        write_out("corvelle " CORVELLE_VERSION "\n");
        return exit_ok;
    }
    DaemonSession session(port, time_limit);
    switch (command.verb) {
    case Command::Verb::slot_get: return get_slot(session, command);
    case Command::Verb::slot_set: return set_slot(session, command);
    case Command::Verb::slot_clear: return slot_request(session, "clipboard.clear_slot", command.slot);
    case Command::Verb::paste: return slot_request(session, "clipboard.paste_slot", command.slot);
    case Command::Verb::slots: return list_slots(session, command);
    case Command::Verb::stage: return stage(session, command);
    case Command::Verb::files: return list_files(session, command);
    case Command::Verb::unstage: return unstage(session, command);
    case Command::Verb::help:
    case Command::Verb::version: break;
    }
    return exit_ok;
}

}  // namespace corvelle::cli
