// SPDX-License-Identifier: MIT
#include "services/keys/keysym_names.h"

#include <array>
#include <utility>

namespace corvelle::keysym_names {

namespace {

constexpr std::uint32_t keysymF1 = 0xffbe;
constexpr int functionKeyCount = 12;

// The xkb names of the printable ASCII keysyms that are not letters or
// digits: the only other keys a KeyChord can name. A table instead of
// libxkbcommon for some thirty names.
const std::array<std::pair<char, const char*>, 32> punctuationNames = {{
    {'!', "exclam"},       {'"', "quotedbl"},    {'#', "numbersign"},   {'$', "dollar"},
    {'%', "percent"},      {'&', "ampersand"},   {'\'', "apostrophe"},  {'(', "parenleft"},
    {')', "parenright"},   {'*', "asterisk"},    {'+', "plus"},         {',', "comma"},
    {'-', "minus"},        {'.', "period"},      {'/', "slash"},        {':', "colon"},
    {';', "semicolon"},    {'<', "less"},        {'=', "equal"},        {'>', "greater"},
    {'?', "question"},     {'@', "at"},          {'[', "bracketleft"},  {'\\', "backslash"},
    {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},   {'`', "grave"},
    {'{', "braceleft"},    {'|', "bar"},         {'}', "braceright"},   {'~', "asciitilde"},
}};

bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

QString nameOf(std::uint32_t keysym)
{
    if (keysym >= keysymF1 && keysym < keysymF1 + functionKeyCount)
        return QStringLiteral("F%1").arg(keysym - keysymF1 + 1);
    if (keysym < 0x80 && isAsciiLetterOrDigit(char16_t(keysym)))
        return QString(QChar(char16_t(keysym)));
    for (const auto& [c, name] : punctuationNames) {
        if (std::uint32_t(c) == keysym)
            return QLatin1String(name);
    }
    return QString();
}

std::optional<std::uint32_t> keysymOf(const QString& name)
{
    if (name.size() == 1 && isAsciiLetterOrDigit(name.at(0).unicode()))
        return name.at(0).toLower().unicode();
    if (name.size() > 1 && name.at(0).toUpper() == QLatin1Char('F')) {
        bool ok = false;
        const int n = name.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= functionKeyCount && name.mid(1) == QString::number(n))
            return keysymF1 + std::uint32_t(n - 1);
    }
    for (const auto& [c, known] : punctuationNames) {
        if (name == QLatin1String(known))
            return std::uint32_t(c);
    }
    return std::nullopt;
}

}  // namespace corvelle::keysym_names
