// SPDX-License-Identifier: MIT
#pragma once

#include "util/result.h"

#include <string_view>

namespace corvelle {

// Puts `text` on the desktop clipboard through the first available copy tool:
// wl-copy (only on Wayland), xclip, then xsel. The tool's exit status is not
// examined; failing to find, start or feed it is an error with the operating
// system's text, and a tool that takes longer than five seconds is killed.
Status copy_to_clipboard(std::string_view text);

}  // namespace corvelle
