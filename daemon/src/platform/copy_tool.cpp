// SPDX-License-Identifier: MIT
#include "platform/copy_tool.h"

#include "platform/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace corvelle {

namespace {

struct CopyTool {
    const char* name;
    std::vector<std::string> args;
};

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// GNOME's compositor offers no clipboard to programs without focus, which
// wl-copy needs; it bridges X selections to Wayland instead.
bool clipboard_through_xwayland()
{
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops || !is_set("DISPLAY"))
        return false;
    std::string_view rest(desktops);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == "GNOME")
            return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

std::optional<ChildCommand> find_copy_tool()
{
    std::vector<CopyTool> tools;
    if (is_set("WAYLAND_DISPLAY") && !clipboard_through_xwayland()) {
        // Named: without a type wl-copy runs a guesser that takes 100 ms and
        // may offer a text that looks like HTML or a path as something else.
        tools.push_back({"wl-copy", {"--type", "text/plain;charset=utf-8"}});
    }
    tools.push_back({"xclip", {"-selection", "clipboard", "-in"}});
    tools.push_back({"xsel", {"--clipboard", "--input"}});

    for (auto& tool : tools) {
        if (auto program = find_program(tool.name)) {
            ChildCommand command;
            command.program = std::move(*program);
            command.args = std::move(tool.args);
            return command;
        }
    }
    return std::nullopt;
}

}  // namespace

Status copy_to_clipboard(std::string_view text)
{
    auto command = find_copy_tool();
    if (!command)
        return Error{std::strerror(ENOENT)};
    command->extra_env = {"LANG=en_US.UTF-8"};
    command->input = std::string(text);
    command->time_limit = std::chrono::seconds(5);
    auto status = run_child(*command, "The copy tool did not finish within 5 seconds");
    if (!status)
        return status.error();
    return success();
}

}  // namespace corvelle
