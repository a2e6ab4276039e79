// SPDX-License-Identifier: MIT
#include "services/keys/key_chord.h"

#include <QStringList>

#include <array>

namespace corvelle {

namespace {

struct ModifierName {
    KeyChord::Modifier modifier;
    const char* name;
};

// In the order they are written.
constexpr std::array<ModifierName, 4> modifierNames = {{
    {KeyChord::ctrl, "Ctrl"},
    {KeyChord::alt, "Alt"},
    {KeyChord::shift, "Shift"},
    {KeyChord::super, "Super"},
}};

constexpr std::uint32_t keysymF1 = 0xffbe;
constexpr int functionKeyCount = 12;

std::optional<std::uint32_t> keysymOf(const QString& key)
{
    if (key.size() == 1) {
        const QChar c = key.at(0).toLower();
        // Printable ASCII keysyms are their own character codes.
        if (c.unicode() > 0x20 && c.unicode() < 0x7f)
            return c.unicode();
        return std::nullopt;
    }
    if (key.size() > 1 && key.at(0).toUpper() == QLatin1Char('F')) {
        bool ok = false;
        const int n = key.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= functionKeyCount)
            return keysymF1 + std::uint32_t(n - 1);
    }
    return std::nullopt;
}

QString keyName(std::uint32_t keysym)
{
    if (keysym >= keysymF1 && keysym < keysymF1 + functionKeyCount)
        return QStringLiteral("F%1").arg(keysym - keysymF1 + 1);
    return QString(QChar(char16_t(keysym))).toUpper();
}

}  // namespace

std::optional<KeyChord> KeyChord::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('+'));
    if (parts.size() < 2)
        return std::nullopt;
    KeyChord chord;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString name = parts.at(i).trimmed();
        bool known = false;
        for (const auto& [modifier, modifierName] : modifierNames) {
            if (name.compare(QLatin1String(modifierName), Qt::CaseInsensitive) == 0) {
                chord.modifiers |= modifier;
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
    }
    const auto keysym = keysymOf(parts.last().trimmed());
    if (!keysym)
        return std::nullopt;
    chord.keysym = *keysym;
    return chord;
}

QString KeyChord::toString() const
{
    QStringList parts;
    for (const auto& [modifier, name] : modifierNames) {
        if (modifiers & modifier)
            parts.append(QLatin1String(name));
    }
    parts.append(keyName(keysym));
    return parts.join(QLatin1Char('+'));
}

QString KeyChord::displayText() const
{
    return toString().replace(QLatin1Char('+'), QStringLiteral(" + "));
}

}  // namespace corvelle
