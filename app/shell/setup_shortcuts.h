// SPDX-License-Identifier: MIT
#pragma once

namespace corvelle {

// `corvelle setup-shortcuts [--remove]`: Corvelle's shortcuts as GNOME
// custom keybindings, or taken out again. The lines for the user on
// standard output, an error on standard error; 0 on success, 1 otherwise.
// Needs an application object (for the settings' names), not a window.
int runSetupShortcuts(bool remove);

}  // namespace corvelle
