#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace corvelle::xkb_key_names {

// The xkb name of a key a KeyChord can hold: "c", "7", "F5", "comma".
QString nameOf(std::uint32_t keysym);

// The keysym of such a name, ignoring the case of letters ("V" and "v" are
// the same key to a chord); nothing for other keys.
std::optional<std::uint32_t> keysymOf(const QString& name);

}  // namespace corvelle::xkb_key_names
