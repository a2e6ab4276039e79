// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvelle::cli {

// What a command-line invocation asks for, after checking its words.
struct Command {
    enum class Verb { help, version, slot_get, slot_set, slot_clear, paste, slots, stage, files, unstage };
    Verb verb = Verb::help;
    int slot = 0;                    // slot_*, paste: 1-9
    std::optional<std::string> text; // slot_set; absent means standard input
    bool newline = false;            // slot_get: end the output with a newline
    bool json = false;               // slots, files
    std::vector<std::string> items;  // stage: files; unstage: ids
};

struct UsageError {
    std::string message;
};

// argv without the program name.
std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& words);

// The names that select this tool rather than the application.
bool is_tool_verb(const std::string& word);

extern const char* const usage_text;

}  // namespace corvelle::cli
