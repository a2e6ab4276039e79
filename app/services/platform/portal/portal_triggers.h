// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"

#include <QString>

#include <optional>

namespace corvelle::portal_triggers {

// The chord as the freedesktop shortcuts format writes a trigger, which
// the GlobalShortcuts portal takes as a preferred trigger: "CTRL+ALT+s",
// "LOGO+c" (modifiers in capitals, the key by its xkb keysym name).
QString triggerOf(const KeyChord& chord);

// The chord a desktop's description of a trigger names, read tolerantly:
// "LOGO+v", "Super+V", "Ctrl+Alt+S", "<Super>v". Nothing for anything a
// KeyChord cannot hold (no modifier, a key of its own, several keys).
std::optional<KeyChord> chordOf(const QString& description);

}  // namespace corvelle::portal_triggers
