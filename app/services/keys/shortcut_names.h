// SPDX-License-Identifier: MIT
#pragma once

#include <array>

namespace corvelle {

// The three system-wide shortcuts, in the order the keyboard is given them:
// the shortcut manager takes them, the desktops' own shortcut settings
// (GNOME's keybindings) show them under these names.
namespace ShortcutNames {

inline constexpr int count = 3;
// Where the settings keep each chord.
inline constexpr std::array<const char*, count> settingsKeys = {"shortcutSaveToSlot", "shortcutPasteFromSlot",
                                                                "shortcutTogglePanel"};
inline constexpr std::array<const char*, count> defaultChords = {"Super+C", "Super+V", "Ctrl+Alt+S"};
// What the settings window and the printed lines call each.
inline constexpr std::array<const char*, count> names = {"Save to Slot", "Paste from Slot", "Toggle Panel"};

}  // namespace ShortcutNames

}  // namespace corvelle
