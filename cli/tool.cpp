// SPDX-License-Identifier: MIT
#include "tool.h"

#include "corvelle/port_setting.h"

#include "command_line.h"
#include "commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvelle::cli {

namespace {

}  // namespace

bool is_tool_call(int argc, char* argv[])
{
    if (argc < 2)
        return false;
    const std::string word = argv[1];
    // The running application's commands, the doctor, which asks the
    // platform what the application would get, and the GNOME shortcuts,
    // which take the application's settings.
    static const std::array<std::string_view, 6> application_verbs{"show",   "toggle", "save",
                                                                   "choose", "doctor", "setup-shortcuts"};
    if (std::find(application_verbs.begin(), application_verbs.end(), word) != application_verbs.end())
        return false;
    if (word == "paste" && argc == 4 && std::string_view(argv[3]) == "--type")
        return false;
    return is_tool_verb(word) || !word.starts_with('-');
}

int run_tool(int argc, char* argv[])
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    const auto parsed = parse_command_line(words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "corvelle: %s\nTry 'corvelle --help'.\n", error->message.c_str());
        return exit_usage;
    }
    const auto port = port_setting(std::getenv("CORVELLE_PORT"));
    if (!port) {
        std::fprintf(stderr, "corvelle: CORVELLE_PORT is not a port number\n");
        return exit_usage;
    }
    const int status = run_command(std::get<Command>(parsed), *port);
    if (std::fflush(stdout) != 0) {
        std::perror("corvelle: standard output");
        return status == exit_ok ? exit_refused : status;
    }
    return status;
}

}  // namespace corvelle::cli
