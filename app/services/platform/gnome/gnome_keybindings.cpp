// SPDX-License-Identifier: MIT
#include "services/platform/gnome/gnome_keybindings.h"

#include "services/keys/keysym_names.h"
#include "services/platform/gnome/gvariant_text.h"
#include "services/platform/shared/bounded_tool.h"

#include <QFileInfo>

#include <array>
#include <chrono>
#include <utility>

namespace corvelle {

namespace {

const QString mediaKeysSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString customSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString listKey = QStringLiteral("custom-keybindings");
const QString customFolder = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
// The keys of a custom keybinding that Corvelle reads and writes: strings
// in every GNOME release.
const QStringList stringKeys = {QStringLiteral("name"), QStringLiteral("command"), QStringLiteral("binding")};

// Where GNOME keeps the chords it takes itself, in the order they are asked:
// the shell's first, since its chords are the ones a user meets most.
const std::array<const char*, 5> keybindingSchemas = {
    "org.gnome.shell.keybindings",
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};

constexpr auto toolTimeLimit = std::chrono::seconds(2);
constexpr qsizetype maxToolOutput = 64 * 1024;
constexpr qsizetype maxToolErrors = 4 * 1024;

// In GTK's order, with the names GTK writes.
struct ModifierName {
    KeyChord::Modifier modifier;
    const char* name;
};
constexpr std::array<ModifierName, 4> acceleratorModifiers = {{
    {KeyChord::shift, "Shift"},
    {KeyChord::ctrl, "Control"},
    {KeyChord::alt, "Alt"},
    {KeyChord::super, "Super"},
}};

// The spellings GTK's parser takes for the modifiers a KeyChord has.
std::optional<KeyChord::Modifier> modifierNamed(const QString& name)
{
    const QString lowered = name.toLower();
    if (lowered == u"shift" || lowered == u"shft")
        return KeyChord::shift;
    if (lowered == u"control" || lowered == u"ctrl" || lowered == u"ctl" || lowered == u"primary")
        return KeyChord::ctrl;
    if (lowered == u"alt" || lowered == u"mod1")
        return KeyChord::alt;
    if (lowered == u"super")
        return KeyChord::super;
    return std::nullopt;
}

QString customSchemaAt(const QString& path)
{
    return customSchema + QLatin1Char(':') + path;
}

// GSettings takes a relocatable schema only at a path of this form; GNOME
// skips any other entry of the list.
bool isSettingsPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || !path.endsWith(QLatin1Char('/')) || path.contains(QStringLiteral("//")))
        return false;
    for (const QChar c : path) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                           || c == u'/' || c == u'-' || c == u'_' || c == u'.';
        if (!plain)
            return false;
    }
    return true;
}

bool isOurPath(const QString& path)
{
    for (const QString& id : GnomeKeybindings::ids) {
        if (path == GnomeKeybindings::pathOf(id))
            return true;
    }
    return false;
}

// One line of `gsettings list-recursively`: "schema key value".
struct Setting {
    QString schema;
    QString key;
    QString value;
};

std::optional<std::vector<Setting>> settingsOf(const QString& listing)
{
    std::vector<Setting> settings;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype afterSchema = line.indexOf(QLatin1Char(' '));
        const qsizetype afterKey = afterSchema < 0 ? -1 : line.indexOf(QLatin1Char(' '), afterSchema + 1);
        if (afterKey < 0)
            return std::nullopt;
        settings.push_back({line.left(afterSchema), line.mid(afterSchema + 1, afterKey - afterSchema - 1),
                            line.mid(afterKey + 1)});
    }
    return settings;
}

// The accelerators of a value: a string or a list of strings. Nothing for a
// value of another type (a number, a flag), which names no chord; an error
// for one that looks like text and cannot be read.
struct Accelerators {
    QStringList texts;
    std::optional<QString> error;
};

Accelerators acceleratorsOf(const QString& value)
{
    if (value.startsWith(QLatin1Char('[')) || value.startsWith(QStringLiteral("@as"))) {
        auto parsed = gvariant_text::parseStringArray(value);
        if (!parsed.error.isEmpty())
            return {{}, parsed.error};
        return {parsed.strings, std::nullopt};
    }
    if (value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char('"'))) {
        auto parsed = gvariant_text::parseString(value);
        if (!parsed.error.isEmpty())
            return {{}, parsed.error};
        return {{parsed.string}, std::nullopt};
    }
    return {};
}

bool isCommandText(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'/' || c == u'.'
           || c == u'_' || c == u'-' || c == u'+' || c == u',' || c == u':' || c == u'@' || c == u'=';
}

}  // namespace

const QStringList GnomeKeybindings::ids = {QStringLiteral("save"), QStringLiteral("choose"), QStringLiteral("toggle")};

GnomeKeybindings::GnomeKeybindings(QString gsettings) : gsettings_(std::move(gsettings)) {}

QString GnomeKeybindings::pathOf(const QString& id)
{
    return customFolder + QStringLiteral("corvelle-") + id + QLatin1Char('/');
}

GnomeKeybindings::Value GnomeKeybindings::run(const QStringList& arguments) const
{
    BoundedTool tool;
    tool.program = gsettings_;
    tool.arguments = arguments;
    tool.maxOutput = maxToolOutput;
    tool.maxErrors = maxToolErrors;
    tool.deadline = BoundedTool::Clock::now() + toolTimeLimit;
    const BoundedTool::Result result = tool.run();
    const QString what = QStringLiteral("gsettings %1").arg(arguments.value(0));
    if (!result.started)
        return {QString(), QStringLiteral("%1 did not start: %2").arg(what, result.problem)};
    if (result.timedOut)
        return {QString(), QStringLiteral("%1 did not finish within 2 s").arg(what)};
    if (result.cut)
        return {QString(), QStringLiteral("%1 wrote more than 64 KB").arg(what)};
    if (!result.succeeded()) {
        const QString errors = QString::fromUtf8(result.errors).trimmed().left(300);
        return {QString(), QStringLiteral("%1 failed: %2")
                               .arg(what, errors.isEmpty() ? QStringLiteral("no reason given") : errors)};
    }
    QString text = QString::fromUtf8(result.output);
    if (text.toUtf8() != result.output)
        return {QString(), QStringLiteral("%1 wrote text that is not UTF-8").arg(what)};
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return {text, std::nullopt};
}

GnomeKeybindings::Value GnomeKeybindings::get(const QString& schema, const QString& key) const
{
    return run({QStringLiteral("get"), schema, key});
}

std::optional<QString> GnomeKeybindings::set(const QString& schema, const QString& key, const QString& value) const
{
    return run({QStringLiteral("set"), schema, key, value}).error;
}

std::optional<QStringList> GnomeKeybindings::schemas(QString* error) const
{
    const Value listed = run({QStringLiteral("list-schemas")});
    if (listed.error) {
        *error = *listed.error;
        return std::nullopt;
    }
    return listed.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QString> GnomeKeybindings::unavailableReason() const
{
    const bool found = gsettings_.contains(QLatin1Char('/')) ? QFileInfo(gsettings_).isExecutable()
                                                              : !BoundedTool::find(gsettings_).isEmpty();
    if (!found)
        return QStringLiteral("gsettings is not installed: install the package libglib2.0-bin");
    QString error;
    const auto installed = schemas(&error);
    if (!installed)
        return error;
    const Value relocatable = run({QStringLiteral("list-relocatable-schemas")});
    if (relocatable.error)
        return relocatable.error;
    if (!installed->contains(mediaKeysSchema)
        || !relocatable.text.split(QLatin1Char('\n')).contains(customSchema)) {
        return QStringLiteral("GNOME's keyboard shortcut settings (%1) are not installed: install the package "
                              "gnome-settings-daemon-common")
            .arg(mediaKeysSchema);
    }
    return std::nullopt;
}

GnomeKeybindings::List GnomeKeybindings::list() const
{
    const Value value = get(mediaKeysSchema, listKey);
    if (value.error)
        return {{}, value.error};
    auto parsed = gvariant_text::parseStringArray(value.text);
    if (!parsed.error.isEmpty())
        return {{}, QStringLiteral("GNOME's list of custom shortcuts cannot be read (%1)").arg(parsed.error)};
    return {parsed.strings, std::nullopt};
}

std::optional<QString> GnomeKeybindings::writeList(const QStringList& paths) const
{
    return set(mediaKeysSchema, listKey, gvariant_text::writeStringArray(paths));
}

GnomeKeybindings::Read GnomeKeybindings::read() const
{
    const List listed = list();
    if (listed.error)
        return {{}, listed.error};
    Read read;
    for (const QString& id : ids) {
        if (!listed.paths.contains(pathOf(id)))
            continue;
        const Value listing = run({QStringLiteral("list-recursively"), customSchemaAt(pathOf(id))});
        if (listing.error)
            return {{}, listing.error};
        const auto settings = settingsOf(listing.text);
        if (!settings)
            return {{}, QStringLiteral("gsettings list-recursively wrote a line that is not a setting")};
        Entry entry{id, QString(), QString(), std::nullopt};
        for (const Setting& setting : *settings) {
            // Only the string keys are ours to read; GNOME adds keys of other
            // types over the years (48's boolean enable-in-lockscreen), and
            // their values are none of our business.
            if (!stringKeys.contains(setting.key))
                continue;
            const auto parsed = gvariant_text::parseString(setting.value);
            if (!parsed.error.isEmpty())
                return {{}, QStringLiteral("GNOME's %1 of %2 cannot be read (%3)").arg(setting.key, id, parsed.error)};
            if (setting.key == u"name")
                entry.name = parsed.string;
            else if (setting.key == u"command")
                entry.command = parsed.string;
            else if (setting.key == u"binding")
                entry.chord = fromAccelerator(parsed.string);
        }
        read.ours.push_back(std::move(entry));
    }
    // In GNOME's order, the order the user sees them in.
    std::stable_sort(read.ours.begin(), read.ours.end(), [&](const Entry& a, const Entry& b) {
        return listed.paths.indexOf(pathOf(a.id)) < listed.paths.indexOf(pathOf(b.id));
    });
    return read;
}

std::optional<QString> GnomeKeybindings::install(const std::vector<Entry>& entries) const
{
    for (const Entry& entry : entries) {
        if (!ids.contains(entry.id))
            return QStringLiteral("\"%1\" is not one of Corvelle's shortcuts").arg(entry.id);
    }
    const List listed = list();
    if (listed.error)
        return listed.error;
    QStringList paths = listed.paths;
    for (const Entry& entry : entries) {
        if (!paths.contains(pathOf(entry.id)))
            paths.append(pathOf(entry.id));
    }
    // The keys before the list: GNOME picks an entry up when it appears in
    // the list, and then finds it whole.
    for (const Entry& entry : entries) {
        const QString schema = customSchemaAt(pathOf(entry.id));
        const QString binding = entry.chord ? accelerator(*entry.chord) : QString();
        for (const auto& [key, value] : {std::pair{QStringLiteral("name"), entry.name},
                                         std::pair{QStringLiteral("command"), entry.command},
                                         std::pair{QStringLiteral("binding"), binding}}) {
            if (auto error = set(schema, key, gvariant_text::writeString(value)))
                return error;
        }
    }
    if (paths != listed.paths) {
        if (auto error = writeList(paths))
            return error;
    }

    const List written = list();
    if (written.error)
        return written.error;
    const Read now = read();
    if (now.error)
        return now.error;
    bool kept = written.paths == paths;
    for (const Entry& entry : entries) {
        const auto found = std::find_if(now.ours.begin(), now.ours.end(), [&](const Entry& e) { return e.id == entry.id; });
        kept = kept && found != now.ours.end() && *found == entry;
    }
    if (!kept) {
        return QStringLiteral("GNOME's settings did not keep the shortcuts: the settings store (dconf, or the "
                              "keyfile in ~/.config/glib-2.0) may not be writable");
    }
    return std::nullopt;
}

std::optional<QString> GnomeKeybindings::remove() const
{
    const List listed = list();
    if (listed.error)
        return listed.error;
    QStringList paths = listed.paths;
    paths.removeIf(isOurPath);
    if (paths != listed.paths) {
        if (auto error = writeList(paths))
            return error;
    }
    // Every key of the entry, also those GNOME's settings panel set and we
    // never wrote (GNOME 48's enable-in-lockscreen).
    for (const QString& id : ids) {
        if (auto error = run({QStringLiteral("reset-recursively"), customSchemaAt(pathOf(id))}).error)
            return error;
    }
    const List written = list();
    if (written.error)
        return written.error;
    if (written.paths != paths) {
        return QStringLiteral("GNOME's settings did not keep the change: the settings store (dconf, or the keyfile "
                              "in ~/.config/glib-2.0) may not be writable");
    }
    return std::nullopt;
}

GnomeKeybindings::Bindings GnomeKeybindings::bindings() const
{
    QString error;
    const auto installed = schemas(&error);
    if (!installed)
        return {{}, error};
    Bindings found;
    const auto add = [&](const QString& listing) -> std::optional<QString> {
        const auto settings = settingsOf(listing);
        if (!settings)
            return QStringLiteral("gsettings list-recursively wrote a line that is not a setting");
        for (const Setting& setting : *settings) {
            if (setting.schema == mediaKeysSchema && setting.key == listKey)
                continue;
            const Accelerators accelerators = acceleratorsOf(setting.value);
            if (accelerators.error)
                return QStringLiteral("%1 %2 cannot be read (%3)").arg(setting.schema, setting.key, *accelerators.error);
            for (const QString& text : accelerators.texts) {
                if (const auto chord = fromAccelerator(text))
                    found.bindings.push_back({setting.schema + QLatin1Char(' ') + setting.key, *chord});
            }
        }
        return std::nullopt;
    };
    for (const char* name : keybindingSchemas) {
        const QString schema = QLatin1String(name);
        if (!installed->contains(schema))
            continue;
        const Value listing = run({QStringLiteral("list-recursively"), schema});
        if (listing.error)
            return {{}, listing.error};
        if (auto addError = add(listing.text))
            return {{}, addError};
    }
    if (!installed->contains(mediaKeysSchema))
        return found;
    const List listed = list();
    if (listed.error)
        return {{}, listed.error};
    for (const QString& path : listed.paths) {
        if (isOurPath(path) || !isSettingsPath(path))
            continue;
        const Value listing = run({QStringLiteral("list-recursively"), customSchemaAt(path)});
        if (listing.error)
            return {{}, listing.error};
        const auto settings = settingsOf(listing.text);
        if (!settings)
            return {{}, QStringLiteral("gsettings list-recursively wrote a line that is not a setting")};
        for (const Setting& setting : *settings) {
            if (setting.key != u"binding")
                continue;
            const auto parsed = gvariant_text::parseString(setting.value);
            if (!parsed.error.isEmpty())
                return {{}, QStringLiteral("%1 binding cannot be read (%2)").arg(customSchemaAt(path), parsed.error)};
            if (const auto chord = fromAccelerator(parsed.string))
                found.bindings.push_back({customSchemaAt(path) + QStringLiteral(" binding"), *chord});
        }
    }
    return found;
}

std::optional<QString> GnomeKeybindings::heldBy(const KeyChord& chord) const
{
    for (const Binding& binding : bindings().bindings) {
        if (binding.chord == chord)
            return binding.setting;
    }
    return std::nullopt;
}

QString GnomeKeybindings::accelerator(const KeyChord& chord)
{
    QString text;
    for (const auto& [modifier, name] : acceleratorModifiers) {
        if (chord.modifiers & modifier)
            text += QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>');
    }
    return text + keysym_names::nameOf(chord.keysym);
}

std::optional<KeyChord> GnomeKeybindings::fromAccelerator(const QString& accelerator)
{
    QStringView rest = QStringView(accelerator).trimmed();
    KeyChord chord;
    while (rest.startsWith(QLatin1Char('<'))) {
        const qsizetype end = rest.indexOf(QLatin1Char('>'));
        if (end < 0)
            return std::nullopt;
        const auto modifier = modifierNamed(rest.mid(1, end - 1).toString());
        if (!modifier)
            return std::nullopt;
        chord.modifiers |= *modifier;
        rest = rest.mid(end + 1).trimmed();
    }
    const auto keysym = keysym_names::keysymOf(rest.toString());
    // No modifier: a bare key is no KeyChord (and "disabled" is no key).
    if (!keysym || chord.modifiers == 0)
        return std::nullopt;
    chord.keysym = *keysym;
    return chord;
}

std::optional<QString> GnomeKeybindings::commandLine(const QStringList& argv)
{
    QStringList words;
    for (const QString& argument : argv) {
        if (argument.contains(QLatin1Char('%')) || argument.contains(QChar(0)))
            return std::nullopt;
        if (!argument.isEmpty() && std::all_of(argument.begin(), argument.end(), isCommandText)) {
            words.append(argument);
            continue;
        }
        // Inside single quotes the parser takes every character as it is;
        // a quote of our own closes, adds an escaped quote, and reopens.
        QString quoted = argument;
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        words.append(QLatin1Char('\'') + quoted + QLatin1Char('\''));
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace corvelle
