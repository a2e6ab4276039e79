// SPDX-License-Identifier: MIT
#include "shell/setup_shortcuts.h"

#include "services/application/console.h"
#include "services/keys/shortcut_chords.h"
#include "services/platform/gnome/gnome_shortcut_setup.h"
#include "services/shortcuts/shortcut_manager.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <future>

namespace corvelle {

int runSetupShortcuts(bool remove)
{
    silenceLines();
    const QString executable = QCoreApplication::applicationFilePath();
    // gsettings runs are blocking: they go to a thread of their own.
    auto outcome = std::async(std::launch::async, [remove, executable] {
        const GnomeKeybindings keybindings;
        if (remove)
            return GnomeShortcutSetup::remove(keybindings);
        QSettings settings;
        const std::vector<KeyChord> chords = ShortcutChords::load(settings, ShortcutManager::chordSettings());
        return GnomeShortcutSetup::install(keybindings, settings, chords, executable);
    });
    const GnomeShortcutSetup::Outcome result = outcome.get();
    for (const QString& line : result.lines)
        std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
    if (result.error) {
        std::fprintf(stderr, "corvelle: %s\n", qPrintable(*result.error));
        return 1;
    }
    return 0;
}

}  // namespace corvelle
