// SPDX-License-Identifier: MIT
#pragma once

namespace corvelle::cli {

// Whether argv is a call for the command-line tool rather than for the
// application: the subcommands, --help, and any unknown word (the tool
// reports it as a usage error without needing a display). The application
// keeps no arguments, show, toggle and its options (Qt's among them).
bool is_tool_call(int argc, char* argv[]);

// Carries out the call and returns the exit status.
int run_tool(int argc, char* argv[]);

}  // namespace corvelle::cli
