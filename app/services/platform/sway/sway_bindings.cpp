// SPDX-License-Identifier: MIT
#include "services/platform/sway/sway_bindings.h"

#include "services/keys/keysym_names.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace corvelle::sway_bindings {

namespace {

QString keyName(std::uint32_t keysym)
{
    const QString name = keysym_names::nameOf(keysym);
    return name.isEmpty() ? QStringLiteral("0x%1").arg(keysym, 0, 16) : name;
}

// sway's own spellings, and the ones people write for the same modifier.
QString canonicalModifier(const QString& lowered)
{
    static const QMap<QString, QString> names = {
        {QStringLiteral("mod4"), QStringLiteral("mod4")},   {QStringLiteral("super"), QStringLiteral("mod4")},
        {QStringLiteral("logo"), QStringLiteral("mod4")},   {QStringLiteral("mod1"), QStringLiteral("mod1")},
        {QStringLiteral("alt"), QStringLiteral("mod1")},    {QStringLiteral("ctrl"), QStringLiteral("ctrl")},
        {QStringLiteral("control"), QStringLiteral("ctrl")}, {QStringLiteral("shift"), QStringLiteral("shift")},
        {QStringLiteral("lock"), QStringLiteral("lock")},   {QStringLiteral("caps"), QStringLiteral("lock")},
        {QStringLiteral("mod2"), QStringLiteral("mod2")},   {QStringLiteral("mod3"), QStringLiteral("mod3")},
        {QStringLiteral("mod5"), QStringLiteral("mod5")},
    };
    return names.value(lowered);
}

// sway puts the longest names in first, so $mod does not eat $modifier.
QString expandVariables(QString line, const std::vector<std::pair<QString, QString>>& variables)
{
    for (const auto& [name, value] : variables)
        line.replace(name, value);
    return line;
}

void addVariable(std::vector<std::pair<QString, QString>>& variables, const QString& name, const QString& value)
{
    const auto same = std::find_if(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
    if (same != variables.end())
        same->second = value;
    else
        variables.emplace_back(name, value);
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// The combo of "[--flag ...] <combo> <command>", or empty.
QString comboOfBindingArguments(const QStringList& words)
{
    for (const QString& word : words) {
        if (!word.startsWith(QLatin1String("--")))
            return normalized(word);
    }
    return QString();
}

// A configuration's lines with comments dropped and continued lines joined.
QStringList logicalLines(const QString& text)
{
    QStringList lines;
    QString pending;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.endsWith(QLatin1Char('\\'))) {
            pending += line.chopped(1) + QLatin1Char(' ');
            continue;
        }
        lines.append((pending + line).trimmed());
        pending.clear();
    }
    if (!pending.isEmpty())
        lines.append(pending.trimmed());
    return lines;
}

}  // namespace

QString modifiersOf(std::uint8_t modifiers)
{
    QStringList names;
    if (modifiers & KeyChord::super)
        names.append(QStringLiteral("Mod4"));
    if (modifiers & KeyChord::ctrl)
        names.append(QStringLiteral("Ctrl"));
    if (modifiers & KeyChord::alt)
        names.append(QStringLiteral("Mod1"));
    if (modifiers & KeyChord::shift)
        names.append(QStringLiteral("Shift"));
    return names.join(QLatin1Char('+'));
}

QString comboOf(const KeyChord& chord)
{
    const QString modifiers = modifiersOf(chord.modifiers);
    return modifiers.isEmpty() ? keyName(chord.keysym) : modifiers + QLatin1Char('+') + keyName(chord.keysym);
}

QString normalized(const QString& combo)
{
    QStringList modifiers;
    QStringList keys;
    for (const QString& part : combo.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const QString lowered = part.trimmed().toLower();
        const QString modifier = canonicalModifier(lowered);
        if (modifier.isEmpty())
            keys.append(lowered);
        else if (!modifiers.contains(modifier))
            modifiers.append(modifier);
    }
    modifiers.sort();
    keys.sort();
    return (modifiers + keys).join(QLatin1Char('+'));
}

QSet<QString> boundInConfig(const QString& configText)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QSet<QString> bound;
    std::vector<std::pair<QString, QString>> variables;
    int depth = 0;              // nesting of { } blocks
    bool inBindBlock = false;   // a top-level `bindsym { ... }`
    for (const QString& rawLine : logicalLines(configText)) {
        if (rawLine.isEmpty())
            continue;
        const QString line = expandVariables(rawLine, variables);
        QStringList words = line.split(spaces, Qt::SkipEmptyParts);
        if (words.first() == QLatin1String("}")) {
            depth = std::max(0, depth - 1);
            inBindBlock = false;
            continue;
        }
        if (words.last() == QLatin1String("{")) {
            inBindBlock = depth == 0 && words.first() == QLatin1String("bindsym");
            ++depth;
            continue;
        }
        if (inBindBlock) {
            bound.insert(comboOfBindingArguments(words));
            continue;
        }
        if (depth > 0)
            continue;  // modes, bars and input blocks bind nothing of the default mode
        if (words.first() == QLatin1String("set") && words.size() >= 3 && words.at(1).startsWith(QLatin1Char('$'))) {
            // The raw line: a variable's value is taken as written.
            const QStringList rawWords = rawLine.split(spaces, Qt::SkipEmptyParts);
            addVariable(variables, rawWords.at(1), expandVariables(rawWords.mid(2).join(QLatin1Char(' ')), variables));
        } else if (words.first() == QLatin1String("bindsym")) {
            bound.insert(comboOfBindingArguments(words.mid(1)));
        }
    }
    bound.remove(QString());
    return bound;
}

}  // namespace corvelle::sway_bindings
