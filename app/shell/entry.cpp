// SPDX-License-Identifier: MIT
// corvelle: the command-line tool for scripts, or the tray application.
// This program links no Qt: a script's `corvelle slot 1` runs here in a few
// milliseconds, and only the application loads the user interface, from
// corvelle-application.so beside it.

#include "shell/application_module.h"
#include "tool.h"

int main(int argc, char* argv[])
{
    if (corvelle::cli::is_tool_call(argc, argv))
        return corvelle::cli::run_tool(argc, argv);
    return corvelle::runApplicationModule(argc, argv);
}
