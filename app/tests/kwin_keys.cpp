// SPDX-License-Identifier: MIT
// Types as the user on a KWin session, through its fake input: KWin runs
// its shortcuts on these keys as on a real keyboard's (wtype cannot serve
// here, KWin has no virtual-keyboard protocol). Key names are those of the
// US layout's physical keys.
//
//   kwin_keys [--mod ctrl|alt|shift|logo]... [--key NAME | --code EVDEV] [--hold-ms N]
//
// Presses the modifiers in order, then the key, releases the key, waits
// --hold-ms (the modifiers still down), then releases the modifiers in
// reverse order. Without a key it only presses and releases the modifiers.
// NAME: a-z, 0-9 (the top row), escape, return, space, tab, backspace.
// Exits 0 once KWin has handled the keys, 1 when it could not type, 2 on
// bad arguments.

#include "services/platform/kde/kwin_fake_input.h"

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvelle::KwinFakeInput;

const std::map<std::string, std::uint32_t> modifierCodes = {
    {"ctrl", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT}, {"shift", KEY_LEFTSHIFT}, {"logo", KEY_LEFTMETA},
    {"super", KEY_LEFTMETA},
};

std::map<std::string, std::uint32_t> keyCodes()
{
    std::map<std::string, std::uint32_t> codes = {
        {"escape", KEY_ESC}, {"return", KEY_ENTER}, {"space", KEY_SPACE}, {"tab", KEY_TAB},
        {"backspace", KEY_BACKSPACE}, {"0", KEY_0},
    };
    // evdev numbers the top row 1..9 from KEY_1 up, and the letters row by row.
    for (int digit = 1; digit <= 9; ++digit)
        codes[std::to_string(digit)] = KEY_1 + digit - 1;
    const std::pair<const char*, std::uint32_t> rows[] = {{"qwertyuiop", KEY_Q}, {"asdfghjkl", KEY_A}, {"zxcvbnm", KEY_Z}};
    for (const auto& [letters, first] : rows) {
        for (std::size_t i = 0; letters[i]; ++i)
            codes[std::string(1, letters[i])] = first + static_cast<std::uint32_t>(i);
    }
    return codes;
}

int usage(const char* problem)
{
    std::fprintf(stderr, "kwin_keys: %s\nusage: kwin_keys [--mod ctrl|alt|shift|logo]... "
                         "[--key NAME | --code EVDEV] [--hold-ms N]\n", problem);
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<std::uint32_t> modifiers;
    long key = -1;
    long holdMs = 0;
    const auto names = keyCodes();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage(("no value for " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--mod" && modifierCodes.count(value))
            modifiers.push_back(modifierCodes.at(value));
        else if (option == "--key" && names.count(value))
            key = names.at(value);
        else if (option == "--code")
            key = std::strtol(value.c_str(), nullptr, 10);
        else if (option == "--hold-ms")
            holdMs = std::strtol(value.c_str(), nullptr, 10);
        else
            return usage(("unknown " + option + " " + value).c_str());
    }

    using namespace std::chrono_literals;
    std::string error;
    auto input = KwinFakeInput::connect("Corvelle tests", "Types as the user in a test session",
                                        KwinFakeInput::Clock::now() + 5s, error);
    std::vector<KwinFakeInput::KeyEvent> down;
    std::vector<KwinFakeInput::KeyEvent> up;
    for (std::uint32_t modifier : modifiers) {
        down.push_back({modifier, true});
        up.insert(up.begin(), {modifier, false});
    }
    if (key >= 0) {
        down.push_back({static_cast<std::uint32_t>(key), true});
        down.push_back({static_cast<std::uint32_t>(key), false});
    }
    if (input && input->send(down, KwinFakeInput::Clock::now() + 5s, error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        if (input->send(up, KwinFakeInput::Clock::now() + 5s, error))
            return 0;
    }
    std::fprintf(stderr, "kwin_keys: %s\n", error.c_str());
    return 1;
}
