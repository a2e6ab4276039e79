#include "tool.h"

#include "command_line.h"
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvelle::cli {

namespace {

constexpr std::uint16_t default_port = 9847;

// Read as the daemon reads it, so both sides agree on the port.
std::optional<std::uint16_t> daemon_port()
{
    const char* text = std::getenv("CORVELLE_PORT");
    if (!text || !*text)
        return default_port;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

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
    const auto port = daemon_port();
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
