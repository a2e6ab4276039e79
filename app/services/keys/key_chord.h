// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace corvelle {

// A global shortcut as the user writes it: modifiers and one key, e.g.
// "Super+C" or "Ctrl+Alt+S". The key is an X keysym: a letter stands for
// whatever physical key types it in the current layout.
struct KeyChord {
    enum Modifier : std::uint8_t { shift = 1, ctrl = 2, alt = 4, super = 8 };

    std::uint8_t modifiers = 0;
    std::uint32_t keysym = 0;

    // Nothing for text that names no key, an unknown key or no modifier:
    // a bare key taken system-wide would stop it from typing anywhere.
    static std::optional<KeyChord> parse(const QString& text);
    // "Super+C": the stored form, which parse reads back.
    QString toString() const;
    // "Super + C": the form the settings window shows.
    QString displayText() const;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

}  // namespace corvelle
