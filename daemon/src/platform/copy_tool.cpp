#include "platform/copy_tool.h"

#include "platform/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvelle {

namespace {

struct CopyTool {
    const char* name;
    std::vector<std::string> args;
};

std::optional<ChildCommand> find_copy_tool()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::vector<CopyTool> tools;
    if (wayland && *wayland) {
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
