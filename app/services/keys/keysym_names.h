// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace corvelle::keysym_names {

// The xkb name of a key a KeyChord can name: "c", "7", "semicolon", "F5".
// Empty for any other keysym.
QString nameOf(std::uint32_t keysym);
// The keysym of such a name. A letter in either case is the same key, as
// GTK and sway read it; nothing for any other name.
std::optional<std::uint32_t> keysymOf(const QString& name);

}  // namespace corvelle::keysym_names
