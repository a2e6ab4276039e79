// SPDX-License-Identifier: MIT
#pragma once

#include "services/keys/key_chord.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvelle {

// Corvelle's custom keybindings in GNOME's keyboard settings, through the
// gsettings tool: GNOME runs their commands, and the user sees and changes
// them in GNOME's Keyboard Shortcuts panel. Each run of the tool is bounded
// in time and output. Blocking: call it on a worker thread only.
class GnomeKeybindings {
public:
    struct Entry {
        QString id;  // "save", "choose" or "toggle"
        QString name;
        QString command;
        std::optional<KeyChord> chord;  // nothing: GNOME holds a binding no KeyChord names

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Read {
        std::vector<Entry> ours;  // in the order of GNOME's list; empty when none is installed
        std::optional<QString> error;
    };

    // One chord GNOME binds, and the setting that binds it.
    struct Binding {
        QString setting;  // "org.gnome.shell.keybindings toggle-message-tray"
        KeyChord chord;
    };

    struct Bindings {
        std::vector<Binding> bindings;
        std::optional<QString> error;
    };

    static const QStringList ids;

    explicit GnomeKeybindings(QString gsettings = QStringLiteral("gsettings"));

    // gsettings is not installed, or GNOME's media-keys schema is missing.
    std::optional<QString> unavailableReason() const;

    Read read() const;
    // Adds ours to GNOME's list, or updates them where they already are;
    // every other entry of the list stays as it was, in its place. Checked
    // by reading back: a settings store that cannot be written may drop a
    // write without a word. The error, or nothing.
    std::optional<QString> install(const std::vector<Entry>& entries) const;
    // Takes ours out of the list and resets their keys; the rest stays.
    std::optional<QString> remove() const;

    // Every chord GNOME's keybinding settings bind, in the installed schemas
    // of the shell, the window manager, mutter and the media keys, and the
    // custom keybindings that are not ours.
    Bindings bindings() const;
    // The setting of bindings() that binds `chord`, as "schema key".
    std::optional<QString> heldBy(const KeyChord& chord) const;

    static QString pathOf(const QString& id);
    // GTK's accelerator text: "<Super>c", "<Control><Alt>s", "<Shift><Super>v".
    static QString accelerator(const KeyChord& chord);
    // Reads what GNOME stores, loosely as GTK does; nothing for an empty or
    // "disabled" binding, and for a key or modifier no KeyChord names.
    static std::optional<KeyChord> fromAccelerator(const QString& accelerator);
    // The command text that GNOME's shell-like parser splits back into
    // exactly `argv`. Nothing when an argument holds '%' (GLib may take
    // it for a field code of a desktop entry) or is not text a command can hold.
    static std::optional<QString> commandLine(const QStringList& argv);

private:
    struct Value {
        QString text;
        std::optional<QString> error;
    };

    Value run(const QStringList& arguments) const;
    Value get(const QString& schema, const QString& key) const;
    std::optional<QString> set(const QString& schema, const QString& key, const QString& value) const;
    std::optional<QStringList> schemas(QString* error) const;
    struct List {
        QStringList paths;
        std::optional<QString> error;
    };
    List list() const;
    std::optional<QString> writeList(const QStringList& paths) const;

    QString gsettings_;
};

}  // namespace corvelle
