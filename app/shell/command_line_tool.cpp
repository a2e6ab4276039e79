#include "shell/command_line_tool.h"

#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace corvelle {

namespace {

constexpr int exitNotInstalled = 127;

}  // namespace

// The application keeps no words but show and toggle, and its options (Qt's
// among them); any other word is the tool's to accept or to call a usage
// error, without a display.
bool isCommandLineToolCall(int argc, char* argv[])
{
    if (argc < 2)
        return false;
    const std::string word = argv[1];
    if (cli::is_tool_verb(word))
        return true;
    return !word.starts_with('-') && word != "show" && word != "toggle";
}

// Read from /proc rather than from argv[0]: a call through PATH or a
// symbolic link still finds the copy installed beside the real binary.
int handOverToCommandLineTool(char* argv[])
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "corvelle: cannot find its own location: %s\n", ec.message().c_str());
        return exitNotInstalled;
    }
    const auto folder = self.parent_path();
    for (const auto& candidate : {folder / "corvelle-cli", folder / "../libexec/corvelle/corvelle-cli"}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            ::execv(candidate.c_str(), argv);
            std::fprintf(stderr, "corvelle: cannot run %s: %s\n", candidate.c_str(), std::strerror(errno));
            return exitNotInstalled;
        }
    }
    std::fprintf(stderr, "corvelle: corvelle-cli is not installed beside %s\n", self.c_str());
    return exitNotInstalled;
}

}  // namespace corvelle
