// SPDX-License-Identifier: MIT
#include "services/platform/kde/kglobalaccel_keys.h"

#include <Qt>

#include <array>

namespace corvelle::kglobalaccel_keys {

namespace {

struct ModifierBits {
    KeyChord::Modifier chord;
    int qt;
};

// Super is the key Qt calls Meta.
constexpr std::array<ModifierBits, 4> modifierBits = {{
    {KeyChord::shift, Qt::SHIFT},
    {KeyChord::ctrl, Qt::CTRL},
    {KeyChord::alt, Qt::ALT},
    {KeyChord::super, Qt::META},
}};

constexpr std::uint32_t keysymF1 = 0xffbe;
constexpr int functionKeyCount = 12;

int qtModifiersOf(std::uint8_t modifiers)
{
    int bits = 0;
    for (const auto& [chord, qt] : modifierBits) {
        if (modifiers & chord)
            bits |= qt;
    }
    return bits;
}

// Printable ASCII keysyms are their characters; Qt names a letter by its
// capital, the other printable keys by the character as well.
int qtKeyOf(std::uint32_t keysym)
{
    if (keysym >= keysymF1 && keysym < keysymF1 + functionKeyCount)
        return Qt::Key_F1 + int(keysym - keysymF1);
    if (keysym >= 'a' && keysym <= 'z')
        return int(keysym - 'a' + 'A');
    return int(keysym);
}

std::optional<std::uint32_t> keysymOf(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + functionKeyCount)
        return keysymF1 + std::uint32_t(qtKey - Qt::Key_F1);
    if (qtKey >= 'A' && qtKey <= 'Z')
        return std::uint32_t(qtKey - 'A' + 'a');
    if (qtKey > 0x20 && qtKey < 0x7f && !(qtKey >= 'a' && qtKey <= 'z'))
        return std::uint32_t(qtKey);
    return std::nullopt;
}

}  // namespace

int keyCodeOf(const KeyChord& chord)
{
    return qtModifiersOf(chord.modifiers) | qtKeyOf(chord.keysym);
}

int digitKeyCode(int digit, std::uint8_t modifiers)
{
    return qtModifiersOf(modifiers) | (Qt::Key_0 + digit);
}

int escapeKeyCode()
{
    return Qt::Key_Escape;
}

std::optional<KeyChord> chordOf(int keyCode)
{
    KeyChord chord;
    for (const auto& [bit, qt] : modifierBits) {
        if (keyCode & qt)
            chord.modifiers |= bit;
    }
    const auto keysym = keysymOf(keyCode & ~int(Qt::KeyboardModifierMask));
    // A bare key is never one of ours: it would stop typing everywhere.
    if (!keysym || chord.modifiers == 0)
        return std::nullopt;
    chord.keysym = *keysym;
    return chord;
}

}  // namespace corvelle::kglobalaccel_keys
