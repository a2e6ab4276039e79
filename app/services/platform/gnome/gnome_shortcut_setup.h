// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"
#include "services/platform/gnome/gnome_keybindings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QSettings;

namespace corvelle {

// Corvelle's shortcuts as GNOME custom keybindings that run `corvelle save`,
// `corvelle choose` and `corvelle toggle`: what the command line's
// `corvelle setup-shortcuts` and the settings window both do. Blocking (it
// runs gsettings): call it on a worker thread only.
namespace GnomeShortcutSetup {

struct Outcome {
    QStringList lines;  // for the user, one thing each
    std::optional<QString> error;
};

// `chords` in ShortcutManager's order (save, paste, toggle), as the
// application has them; `executable` is the absolute path of corvelle. A
// chord GNOME already binds moves to a free one, which `settings` then
// keeps under that shortcut's key, so the application shows what GNOME runs.
Outcome install(const GnomeKeybindings& keybindings, QSettings& settings, const std::vector<KeyChord>& chords,
                const QString& executable);
Outcome remove(const GnomeKeybindings& keybindings);

// Our three entries for these chords, as install writes them; nothing when
// GNOME could not run `executable` safely (a path holding '%').
std::optional<std::vector<GnomeKeybindings::Entry>> entries(const std::vector<KeyChord>& chords,
                                                            const QString& executable);
// The index in ShortcutManager's order of our entry `id`, or -1.
int chordIndexOf(const QString& id);

}  // namespace GnomeShortcutSetup

}  // namespace corvelle
