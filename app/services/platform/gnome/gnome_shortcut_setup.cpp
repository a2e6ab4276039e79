// SPDX-License-Identifier: MIT
#include "services/platform/gnome/gnome_shortcut_setup.h"

#include "services/keys/shortcut_chords.h"
#include "services/keys/shortcut_names.h"

#include <QSettings>

#include <algorithm>
#include <array>

namespace corvelle {

namespace {

// The subcommand GNOME runs for each shortcut, in ShortcutManager's order.
const std::array<const char*, ShortcutNames::count> subcommands = {"save", "choose", "toggle"};

bool isHeld(const std::vector<GnomeKeybindings::Binding>& bindings, const KeyChord& chord)
{
    return std::any_of(bindings.begin(), bindings.end(), [&](const auto& b) { return b.chord == chord; });
}

QString settingOf(const std::vector<GnomeKeybindings::Binding>& bindings, const KeyChord& chord)
{
    return std::find_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.chord == chord; })->setting;
}

// What the user knows the setting as.
QString described(const QString& setting)
{
    if (setting == u"org.gnome.shell.keybindings toggle-message-tray")
        return QStringLiteral("GNOME's notification list (%1)").arg(setting);
    return QStringLiteral("GNOME's setting %1").arg(setting);
}

// The ones GNOME users reach for when the first is taken, in that order.
std::vector<KeyChord> alternativesTo(const KeyChord& chord)
{
    std::vector<KeyChord> alternatives;
    for (const std::uint8_t modifiers : {std::uint8_t(chord.modifiers | KeyChord::shift),
                                         std::uint8_t(KeyChord::ctrl | KeyChord::alt),
                                         std::uint8_t(KeyChord::super | KeyChord::alt)}) {
        const KeyChord alternative{modifiers, chord.keysym};
        if (alternative != chord)
            alternatives.push_back(alternative);
    }
    return alternatives;
}

}  // namespace

GnomeShortcutSetup::Outcome GnomeShortcutSetup::install(const GnomeKeybindings& keybindings, QSettings& settings,
                                                        const std::vector<KeyChord>& chords,
                                                        const QString& executable)
{
    if (chords.size() != std::size_t(ShortcutNames::count))
        return {{}, QStringLiteral("Three shortcuts are needed, %1 were given").arg(chords.size())};
    if (auto reason = keybindings.unavailableReason())
        return {{}, reason};
    const GnomeKeybindings::Bindings taken = keybindings.bindings();
    if (taken.error)
        return {{}, taken.error};

    Outcome outcome;
    std::vector<KeyChord> chosen = chords;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const QString action = QString::fromLatin1(ShortcutNames::names[i]);
        const auto usedByOther = [&](const KeyChord& chord) {
            for (std::size_t j = 0; j < chosen.size(); ++j) {
                if (j != i && chosen[j] == chord)
                    return true;
            }
            return false;
        };
        if (isHeld(taken.bindings, chosen[i])) {
            const std::vector<KeyChord> alternatives = alternativesTo(chosen[i]);
            const auto free = std::find_if(alternatives.begin(), alternatives.end(), [&](const KeyChord& c) {
                return !isHeld(taken.bindings, c) && !usedByOther(c) && ShortcutChords::refusal(c).isEmpty();
            });
            const QString holder = described(settingOf(taken.bindings, chosen[i]));
            if (free == alternatives.end()) {
                return {{}, QStringLiteral("%1 is %2, and so are the other chords tried for %3: choose another "
                                           "one in Corvelle's settings")
                                .arg(chosen[i].displayText(), holder, action)};
            }
            outcome.lines.append(QStringLiteral("%1 is %2: %3 uses %4 instead")
                                     .arg(chosen[i].displayText(), holder, action, free->displayText()));
            chosen[i] = *free;
        }
    }
    const auto entries = GnomeShortcutSetup::entries(chosen, executable);
    if (!entries) {
        return {{}, QStringLiteral("The path of corvelle (%1) holds a %, which GNOME could read as a field "
                                   "code: install corvelle in a folder without one")
                        .arg(executable)};
    }

    if (auto error = keybindings.install(*entries))
        return {{}, error};
    // Only what GNOME now runs is recorded: a failed install changes nothing.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i] != chords[i])
            settings.setValue(QLatin1String(ShortcutNames::settingsKeys[i]), chosen[i].toString());
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        outcome.lines.append(QStringLiteral("Corvelle's settings could not be saved: its settings window shows the "
                                            "old shortcuts"));
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        outcome.lines.append(QStringLiteral("%1: %2 runs corvelle %3")
                                 .arg(QLatin1String(ShortcutNames::names[i]), chosen[i].displayText(),
                                      QLatin1String(subcommands[i])));
    }
    return outcome;
}

std::optional<std::vector<GnomeKeybindings::Entry>> GnomeShortcutSetup::entries(const std::vector<KeyChord>& chords,
                                                                                const QString& executable)
{
    std::vector<GnomeKeybindings::Entry> entries;
    for (std::size_t i = 0; i < chords.size() && i < subcommands.size(); ++i) {
        const auto command = GnomeKeybindings::commandLine({executable, QString::fromLatin1(subcommands[i])});
        if (!command)
            return std::nullopt;
        entries.push_back({GnomeKeybindings::ids.at(qsizetype(i)),
                           QStringLiteral("Corvelle: ") + QLatin1String(ShortcutNames::names[i]), *command,
                           chords[i]});
    }
    return entries;
}

int GnomeShortcutSetup::chordIndexOf(const QString& id)
{
    return int(GnomeKeybindings::ids.indexOf(id));
}

GnomeShortcutSetup::Outcome GnomeShortcutSetup::remove(const GnomeKeybindings& keybindings)
{
    if (auto reason = keybindings.unavailableReason())
        return {{}, reason};
    const GnomeKeybindings::Read installed = keybindings.read();
    if (installed.error)
        return {{}, installed.error};
    if (auto error = keybindings.remove())
        return {{}, error};
    return {{installed.ours.empty() ? QStringLiteral("Corvelle has no GNOME shortcuts")
                                    : QStringLiteral("Removed Corvelle's GNOME shortcuts")},
            std::nullopt};
}

}  // namespace corvelle
