// SPDX-License-Identifier: MIT
#pragma once

#include "command_line.h"

#include <cstdint>

namespace corvelle::cli {

enum ExitStatus : int { exit_ok = 0, exit_refused = 1, exit_usage = 2, exit_unreachable = 3 };

// Carries out one command against the daemon on `port`, writing results to
// standard output and every failure, with its reason, to standard error.
int run_command(const Command& command, std::uint16_t port);

}  // namespace corvelle::cli
