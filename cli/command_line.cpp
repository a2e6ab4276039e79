// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <algorithm>
#include <array>

namespace corvelle::cli {

const char* const usage_text =
    "Usage: corvelle [COMMAND]\n"
    "\n"
    "Without a command, starts Corvelle (or shows the panel of the running one).\n"
    "\n"
    "Commands that talk to corvelle-daemon directly:\n"
    "  slot N                 print slot N exactly as stored (1-9)\n"
    "    --newline            end the output with a newline\n"
    "  slot N --set TEXT      store TEXT in slot N; --set - reads standard input\n"
    "  slot N --clear         empty slot N\n"
    "  paste N                put slot N on the clipboard\n"
    "  slots [--json]         list the nine slots, one a line (or as JSON)\n"
    "  stage FILE...          add files to the Files shelf; prints their ids\n"
    "  files [--json]         list the staged files: id, then path (or as JSON)\n"
    "  unstage ID...          remove staged files by id\n"
    "\n"
    "Commands for the running application (they never start one):\n"
    "  show                   show its panel\n"
    "  toggle                 show or hide its panel\n"
    "  save                   copy the focused application's selection to the\n"
    "                         next slot, as the save shortcut does\n"
    "  choose                 open the slot chooser; the chosen slot is pasted\n"
    "  paste N --type         paste slot N into the focused application\n"
    "(bind these to keys where the desktop lets no program bind its own)\n"
    "\n"
    "  doctor                 what works in this session, and how to fix the rest;\n"
    "                         exit 0 when saving, pasting and the panel all work\n"
    "\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "In listings, backslash, tab, newline and other control characters are\n"
    "written as \\\\, \\t, \\n, \\r, \\xHH.\n"
    "\n"
    "Exit status: 0 done, 1 the daemon refused (its message on standard error),\n"
    "2 wrong usage, 3 the daemon (for the application's commands: the application)\n"
    "is not "
    "reachable.\n"
    "CORVELLE_PORT selects the daemon's port (default 9847).\n";

namespace {

constexpr std::array tool_verbs{"slot",      "paste",  "slots", "stage", "files", "unstage",
                                "help", "--help", "-h", "--version", "-v"};

// Slot numbers are written as one digit 1-9, nothing else.
std::optional<int> slot_number(const std::string& word)
{
    if (word.size() != 1 || word[0] < '1' || word[0] > '9')
        return std::nullopt;
    return word[0] - '0';
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

// Reads the options after `slot N`.
std::variant<Command, UsageError> parse_slot(Command command, const std::vector<std::string>& rest)
{
    command.verb = Command::Verb::slot_get;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& word = rest[i];
        if (command.verb != Command::Verb::slot_get)
            return UsageError{"slot: unexpected '" + word + "' after the action"};
        if (is_help(word)) {
            return Command{};
        } else if (word == "--newline") {
            command.newline = true;
        } else if (word == "--clear") {
            command.verb = Command::Verb::slot_clear;
        } else if (word == "--set" || word.starts_with("--set=")) {
            std::string text;
            if (word == "--set") {
                if (i + 1 == rest.size())
                    return UsageError{"slot: --set needs TEXT, or - for standard input"};
                text = rest[++i];
            } else {
                text = word.substr(6);
            }
            command.verb = Command::Verb::slot_set;
            if (text != "-")
                command.text = std::move(text);
        } else {
            return UsageError{"slot: unknown option '" + word + "'"};
        }
    }
    if (command.newline && command.verb != Command::Verb::slot_get)
        return UsageError{"slot: --newline goes only with reading a slot"};
    return command;
}

std::variant<Command, UsageError> parse_listing(Command command, const std::vector<std::string>& rest,
                                                const char* name)
{
    for (const auto& word : rest) {
        if (is_help(word))
            return Command{};
        if (word != "--json")
            return UsageError{std::string(name) + ": unknown argument '" + word + "'"};
        command.json = true;
    }
    return command;
}

// Every word is an item; "--" lets a later item begin with a dash.
std::variant<Command, UsageError> parse_items(Command command, const std::vector<std::string>& rest,
                                              const char* name, const char* item)
{
    bool options_end = false;
    for (const auto& word : rest) {
        if (!options_end && word == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && is_help(word))
            return Command{};
        if (!options_end && word.size() > 1 && word[0] == '-')
            return UsageError{std::string(name) + ": unknown option '" + word + "'"};
        command.items.push_back(word);
    }
    if (command.items.empty())
        return UsageError{std::string(name) + ": needs at least one " + item};
    return command;
}

}  // namespace

bool is_tool_verb(const std::string& word)
{
    return std::find(tool_verbs.begin(), tool_verbs.end(), word) != tool_verbs.end();
}

std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& words)
{
    Command command;
    if (words.size() == 1 && (words[0] == "--version" || words[0] == "-v")) {
        command.verb = Command::Verb::version;
        return command;
    }
    if (words.empty() || words[0] == "help" || is_help(words[0]) || (words.size() > 1 && is_help(words[1])))
        return command;
    const std::string& verb = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());

    if (verb == "slot" || verb == "paste") {
        auto slot = rest.empty() ? std::nullopt : slot_number(rest[0]);
        if (!slot)
            return UsageError{verb + ": needs a slot number from 1 to 9"};
        command.slot = *slot;
        const std::vector<std::string> options(rest.begin() + 1, rest.end());
        if (verb == "slot")
            return parse_slot(std::move(command), options);
        if (!options.empty())
            return UsageError{"paste: unexpected '" + options[0] + "'"};
        command.verb = Command::Verb::paste;
        return command;
    }
    if (verb == "slots") {
        command.verb = Command::Verb::slots;
        return parse_listing(std::move(command), rest, "slots");
    }
    if (verb == "files") {
        command.verb = Command::Verb::files;
        return parse_listing(std::move(command), rest, "files");
    }
    if (verb == "stage") {
        command.verb = Command::Verb::stage;
        return parse_items(std::move(command), rest, "stage", "FILE");
    }
    if (verb == "unstage") {
        command.verb = Command::Verb::unstage;
        return parse_items(std::move(command), rest, "unstage", "ID");
    }
    return UsageError{"unknown command '" + verb + "'"};
}

}  // namespace corvelle::cli
