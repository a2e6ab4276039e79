// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <utility>

namespace corvelle {

// How the desktop's shortcut settings name the shortcut manager's chords,
// in the order it gives them: a stable id and what the user reads.
struct ChordAction {
    QString id;
    QString description;

    static ChordAction at(std::size_t index)
    {
        static const std::array<std::pair<const char*, const char*>, 3> named = {{
            {"save-to-slot", "Save to Slot"},
            {"paste-from-slot", "Paste from Slot"},
            {"toggle-panel", "Toggle Panel"},
        }};
        if (index < named.size())
            return {QLatin1String(named[index].first), QLatin1String(named[index].second)};
        return {QStringLiteral("chord-%1").arg(index), QStringLiteral("Shortcut %1").arg(index + 1)};
    }
};

}  // namespace corvelle
