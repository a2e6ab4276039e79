// SPDX-License-Identifier: MIT
// Clicks as the user on a KWin session, through its fake input: KWin takes
// the click as a real pointer's, so it focuses the window under it as it
// would for a person (no scripting API can click).
//
//   kwin_click X Y
//
// Moves the pointer to X,Y (logical pixels of the whole desktop), presses
// and releases the left button. Exits 0 once KWin has handled the click, 1
// when it could not click, 2 on bad arguments. Needs a KWin that offers
// org_kde_kwin_fake_input (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in tests).

#include "services/platform/kde/kwin_fake_input.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool parseCoordinate(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    double x = 0;
    double y = 0;
    if (argc != 3 || !parseCoordinate(argv[1], x) || !parseCoordinate(argv[2], y)) {
        std::fprintf(stderr, "usage: kwin_click X Y\n");
        return 2;
    }
    using corvelle::KwinFakeInput;
    using namespace std::chrono_literals;
    std::string error;
    auto input = KwinFakeInput::connect("kwin_click", "clicks for tests", KwinFakeInput::Clock::now() + 5s, error);
    if (input && input->click(x, y, KwinFakeInput::Clock::now() + 5s, error))
        return 0;
    std::fprintf(stderr, "kwin_click: %s\n", error.c_str());
    return 1;
}
