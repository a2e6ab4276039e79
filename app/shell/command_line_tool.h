#pragma once

namespace corvelle {

// `corvelle slot 1` and the other subcommands for scripts are carried out by
// corvelle-cli, which loads no user interface. When argv names one of them
// this replaces the process with that program (next to this one, or in
// ../libexec/corvelle/) and returns only when it cannot, with the exit status
// to end with.
int handOverToCommandLineTool(char* argv[]);

bool isCommandLineToolCall(int argc, char* argv[]);

}  // namespace corvelle
