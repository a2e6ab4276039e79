#include "tool.h"

#include "corvelle/port_setting.h"

#include "command_line.h"
#include "commands.h"

#include <cstdio>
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
    return is_tool_verb(word) || (!word.starts_with('-') && word != "show" && word != "toggle");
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
