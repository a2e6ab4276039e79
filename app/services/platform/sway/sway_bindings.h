// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"

#include <QSet>
#include <QString>

#include <cstdint>

namespace corvelle::sway_bindings {

// The chord as sway's bindsym writes it: "Mod4+Shift+c".
QString comboOf(const KeyChord& chord);
// sway's names of the chord's modifiers joined with '+', or empty.
QString modifiersOf(std::uint8_t modifiers);

// One form for combos that sway takes for the same keys: modifier names in
// any case and spelling (Mod4, Super, Logo), in any order, key names in any
// case.
QString normalized(const QString& combo);

// The combos (normalized) that sway's configuration binds with bindsym in
// its default mode, after its `set $name value` variables are put in.
QSet<QString> boundInConfig(const QString& configText);

}  // namespace corvelle::sway_bindings
