// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"

#include <optional>

namespace corvelle::kglobalaccel_keys {

// KGlobalAccel names a key as Qt does: a Qt::Key with the modifier bits.
int keyCodeOf(const KeyChord& chord);
// The key of the physical 1-9 row that types `digit` in most layouts, with
// the modifiers of a chord (KeyChord's bits).
int digitKeyCode(int digit, std::uint8_t modifiers);
int escapeKeyCode();
// Nothing for a key that no KeyChord names (a multimedia key, a bare key).
std::optional<KeyChord> chordOf(int keyCode);

}  // namespace corvelle::kglobalaccel_keys
