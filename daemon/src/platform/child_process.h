// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle {

struct ChildCommand {
    std::string program;             // absolute path; no shell is involved
    std::vector<std::string> args;   // without the program name
    std::vector<std::string> extra_env;  // NAME=value entries added to (or replacing in) ours
    std::string input;               // written to its standard input, then end of input
    std::chrono::milliseconds time_limit{5000};
    std::optional<std::uint64_t> address_space_limit;  // bytes (RLIMIT_AS); none when unset
};

// Runs a child with standard output and error on /dev/null, none of our other
// descriptors and default signal handling, in its own process group. It is
// killed when the daemon ends, however the daemon ends. Returns
// its exit status (128 + signal number when killed by a signal). Errors carry
// the operating system's text, or `timeout_message` when the child (and its
// process group) had to be killed because it outlived the time limit.
Result<int> run_child(const ChildCommand& command, std::string_view timeout_message);

// Kills every child still running and refuses to start new ones, so that
// shutdown never waits for a slow tool.
void stop_all_children();

// The first directory of PATH (or /usr/local/bin:/usr/bin:/bin when PATH is
// unset) holding an executable file of that name.
std::optional<std::string> find_program(std::string_view name);

}  // namespace corvelle
