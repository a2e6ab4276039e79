// SPDX-License-Identifier: MIT
#include "services/platform/portal/portal_triggers.h"

#include "services/keys/keysym_names.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace corvelle::portal_triggers {

namespace {

struct ModifierName {
    KeyChord::Modifier modifier;
    const char* name;
};

// In the order they are written, in the format's own names.
constexpr std::array<ModifierName, 4> triggerModifiers = {{
    {KeyChord::ctrl, "CTRL"},
    {KeyChord::alt, "ALT"},
    {KeyChord::shift, "SHIFT"},
    {KeyChord::super, "LOGO"},
}};

// The names desktops show the modifiers by, lower-cased.
std::optional<KeyChord::Modifier> modifierNamed(const QString& lowered)
{
    if (lowered == QLatin1String("ctrl") || lowered == QLatin1String("control") || lowered == QLatin1String("primary"))
        return KeyChord::ctrl;
    if (lowered == QLatin1String("alt") || lowered == QLatin1String("mod1"))
        return KeyChord::alt;
    if (lowered == QLatin1String("shift"))
        return KeyChord::shift;
    if (lowered == QLatin1String("logo") || lowered == QLatin1String("super") || lowered == QLatin1String("meta")
        || lowered == QLatin1String("mod4"))
        return KeyChord::super;
    return std::nullopt;
}

}  // namespace

QString triggerOf(const KeyChord& chord)
{
    QStringList parts;
    for (const auto& [modifier, name] : triggerModifiers) {
        if (chord.modifiers & modifier)
            parts.append(QLatin1String(name));
    }
    parts.append(keysym_names::nameOf(chord.keysym));
    return parts.join(QLatin1Char('+'));
}

std::optional<KeyChord> chordOf(const QString& description)
{
    // GTK writes "<Super>v": the same parts in other clothes. GNOME's
    // portal puts a word of the user's language first ("Press <Super>c"),
    // which is no part of the chord.
    QString text = description.trimmed();
    if (const qsizetype bracket = text.indexOf(QLatin1Char('<'));
        bracket > 0 && !text.left(bracket).contains(QLatin1Char('+')))
        text = text.mid(bracket);
    static const QRegularExpression bracketed(QStringLiteral("<([A-Za-z0-9]+)>"));
    text.replace(bracketed, QStringLiteral("\\1+"));
    const QStringList parts = text.split(QLatin1Char('+'));
    if (parts.size() < 2)
        return std::nullopt;
    KeyChord chord;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = modifierNamed(parts.at(i).trimmed().toLower());
        if (!modifier)
            return std::nullopt;
        chord.modifiers |= *modifier;
    }
    const auto keysym = keysym_names::keysymOf(parts.last().trimmed());
    if (!keysym)
        return std::nullopt;
    chord.keysym = *keysym;
    return chord;
}

}  // namespace corvelle::portal_triggers
