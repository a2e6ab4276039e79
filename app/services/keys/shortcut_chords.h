// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"

#include <QString>

#include <vector>

class QSettings;

namespace corvelle {

// What a chord must be to be taken from every program, the same whether the
// user records it or the settings file holds it.
namespace ShortcutChords {

// Empty when the chord may be taken system-wide, else why not.
QString refusal(const KeyChord& chord);

struct Setting {
    QString action;   // "Save to Slot": what the printed line calls it
    QString key;      // where the settings keep it
    KeyChord fallback;
};

// The stored chords, in the order of `settings`. One that is not a chord,
// is refused, or repeats another shortcut's chord gives way to its fallback,
// with one printed line; one not stored at all is its fallback silently.
std::vector<KeyChord> load(const QSettings& stored, const std::vector<Setting>& settings);

}  // namespace ShortcutChords

}  // namespace corvelle
