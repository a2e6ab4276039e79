// SPDX-License-Identifier: MIT
#include "services/keys/shortcut_chords.h"

#include "services/application/console.h"

#include <QSettings>

#include <optional>

namespace corvelle {

namespace {

constexpr std::uint32_t keysymC = 'c';
constexpr std::uint32_t keysymV = 'v';
// The file may hold anything: the printed line shows a short, one-line part.
constexpr qsizetype shownLength = 40;

QString shown(const QString& text)
{
    QString line = text.left(shownLength);
    for (QChar& c : line) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return text.size() > shownLength ? line + QStringLiteral("...") : line;
}

struct Loaded {
    std::optional<KeyChord> chord;  // the stored chord while it stands
    QString text;                   // as stored, for the printed line
    QString refusal;
};

}  // namespace

QString ShortcutChords::refusal(const KeyChord& chord)
{
    // Shift alone would take a capital letter from every program.
    if (!(chord.modifiers & (KeyChord::ctrl | KeyChord::alt | KeyChord::super)))
        return QStringLiteral("Needs Ctrl, Alt or Super");
    // The copy and paste chords are what the shortcuts themselves type:
    // taking them would catch our own keys, and break copy and paste.
    if (chord.modifiers == KeyChord::ctrl && (chord.keysym == keysymC || chord.keysym == keysymV))
        return QStringLiteral("Used for copy and paste");
    return QString();
}

std::vector<KeyChord> ShortcutChords::load(const QSettings& stored, const std::vector<Setting>& settings)
{
    std::vector<Loaded> loaded(settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!stored.contains(settings[i].key))
            continue;
        const QVariant value = stored.value(settings[i].key);
        Loaded& one = loaded[i];
        one.text = value.toString();
        one.chord = KeyChord::parse(one.text);
        one.refusal = one.chord ? refusal(*one.chord) : QStringLiteral("Not a shortcut");
        if (!one.refusal.isEmpty())
            one.chord.reset();
    }
    const auto chordOf = [&](std::size_t i) { return loaded[i].chord.value_or(settings[i].fallback); };
    // A stored chord that another shortcut uses gives way: the later of two
    // stored ones, or the stored one against a fallback. Each round turns one
    // more shortcut into its fallback, and the fallbacks differ.
    for (bool repeated = true; repeated;) {
        repeated = false;
        for (std::size_t i = 0; i < settings.size() && !repeated; ++i) {
            for (std::size_t j = 0; j < i && !repeated; ++j) {
                if (chordOf(i) != chordOf(j))
                    continue;
                Loaded& yields = loaded[i].chord ? loaded[i] : loaded[j];
                if (!yields.chord)
                    continue;
                yields.chord.reset();
                yields.refusal = QStringLiteral("Used by another shortcut");
                repeated = true;
            }
        }
    }
    std::vector<KeyChord> chords;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!loaded[i].refusal.isEmpty()) {
            printLine(QStringLiteral("Settings: the chord for %1 (%2) is refused: %3; the default %4 is used")
                          .arg(settings[i].action, shown(loaded[i].text), loaded[i].refusal,
                               settings[i].fallback.toString()));
        }
        chords.push_back(chordOf(i));
    }
    return chords;
}

}  // namespace corvelle
