// SPDX-License-Identifier: MIT
// Corvelle's GNOME custom keybindings against the real gsettings and the
// installed GNOME schemas, with GLib's keyfile back-end in a private folder
// per test: nothing reaches the user's settings or a session bus. What GNOME
// itself reads back is checked with GLib (through python3-gi), not with our
// own parser.

#include "services/platform/gnome/gnome_keybindings.h"
#include "services/platform/gnome/gnome_shortcut_setup.h"
#include "services/platform/gnome/gvariant_text.h"
#include "services/shortcuts/shortcut_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace corvelle;

namespace {

const QString mediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString customFolder = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

QString customSchema(const QString& path)
{
    return QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path;
}

KeyChord chord(const char* text)
{
    return *KeyChord::parse(QString::fromLatin1(text));
}

QJsonArray jsonOf(const QStringList& strings)
{
    return QJsonArray::fromStringList(strings);
}

QStringList stringsOf(const QByteArray& json)
{
    QStringList strings;
    for (const auto& value : QJsonDocument::fromJson(json).array())
        strings.append(value.toString());
    return strings;
}

// GLib's own answer: the script reads JSON on standard input.
QByteArray python(const QString& script, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        qWarning() << "python3:" << process.readAllStandardError();
    return process.readAllStandardOutput();
}

const QString glibHeader = QStringLiteral("import json, sys\nfrom gi.repository import GLib, Gio\n");

GnomeKeybindings::Entry entry(const char* id, const char* keys)
{
    return {QString::fromLatin1(id), QStringLiteral("Corvelle: ") + QLatin1String(id),
            QStringLiteral("/usr/bin/corvelle ") + QLatin1String(id), chord(keys)};
}

}  // namespace

class TestGnomeKeybindings : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        for (const char* folder : {"config", "cache", "runtime"})
            QVERIFY(QDir(home_->path()).mkpath(QLatin1String(folder)));
        QFile::setPermissions(home_->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("HOME", QFile::encodeName(home_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_->filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home_->filePath("cache")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home_->filePath("runtime")));
        // No bus at all: the keyfile back-end needs none.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home_->filePath("no-bus")));
    }

    void cleanup() { home_.reset(); }

    // --- GVariant text -----------------------------------------------------

    void stringArraysReadAndWrittenAsGLibDoes_data()
    {
        QTest::addColumn<QStringList>("strings");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("paths") << QStringList{customFolder + "custom0/", customFolder + "custom1/"};
        QTest::newRow("quotes") << QStringList{"it's", "\"quoted\"", "both ' and \""};
        QTest::newRow("backslashes") << QStringList{"back\\slash", "\\", "\\'", "end\\"};
        QTest::newRow("control characters") << QStringList{"line\nbreak", "tab\there", QString(QChar(1)), "\x7f"};
        QTest::newRow("non-ASCII") << QStringList{"ü", "漢字", QString::fromUtf8("\xf0\x9f\x98\x80"), "\u2028"};
        QTest::newRow("empty string and spaces") << QStringList{"", " ", " , ]"};
    }

    void stringArraysReadAndWrittenAsGLibDoes()
    {
        QFETCH(QStringList, strings);
        // What we write, GLib reads as the same strings.
        const QString written = gvariant_text::writeStringArray(strings);
        const QByteArray read = python(glibHeader + "v = GLib.Variant.parse(GLib.VariantType('as'), sys.stdin.read())\n"
                                                    "print(json.dumps(v.unpack()))",
                                       written.toUtf8());
        QCOMPARE(stringsOf(read), strings);
        // What GLib prints (as gsettings does), we read as the same strings.
        const QByteArray printed = python(glibHeader + "print(GLib.Variant('as', json.load(sys.stdin)).print_(True))",
                                          QJsonDocument(jsonOf(strings)).toJson());
        const auto parsed = gvariant_text::parseStringArray(QString::fromUtf8(printed).trimmed());
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.strings, strings);
    }

    // Text as a person or another tool may have written it, spaced and quoted
    // otherwise than GLib prints: we read from it what GLib reads.
    void handWrittenTextReadAsGLibReadsIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no spaces") << "['a','b']";
        QTest::newRow("spaces everywhere") << "  @as  [ 'a' ,  'b' ]  ";
        QTest::newRow("line breaks and tabs") << "[\n\t'a',\n\t'b'\n]";
        QTest::newRow("double quotes") << "[\"it's\", 'say \"hi\"']";
        QTest::newRow("annotated, not empty") << "@as ['a']";
        QTest::newRow("one character") << "['x']";
        QTest::newRow("escapes") << "['\\u00e9\\t\\U0001F600']";
    }

    void handWrittenTextReadAsGLibReadsIt()
    {
        QFETCH(QString, text);
        const QByteArray read = python(glibHeader + "v = GLib.Variant.parse(GLib.VariantType('as'), sys.stdin.read())\n"
                                                    "print(json.dumps(v.unpack()))",
                                       text.toUtf8());
        const QStringList glib = stringsOf(read);
        QVERIFY2(!glib.isEmpty(), "GLib read no strings");
        const auto parsed = gvariant_text::parseStringArray(text);
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.strings, glib);
    }

    void malformedTextIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << "";
        QTest::newRow("not closed") << "['a', 'b'";
        QTest::newRow("string not closed") << "['a]";
        QTest::newRow("no comma") << "['a' 'b']";
        QTest::newRow("bare word") << "[a]";
        QTest::newRow("a number") << "[1]";
        QTest::newRow("text after") << "['a'] x";
        QTest::newRow("unknown escape") << "['\\q']";
        QTest::newRow("short \\u") << "['\\u12']";
        QTest::newRow("NUL") << "['\\u0000']";
        QTest::newRow("surrogate") << "['\\ud800']";
        QTest::newRow("beyond Unicode") << "['\\U00110000']";
        QTest::newRow("annotation alone") << "@as";
        QTest::newRow("a string, not a list") << "'a'";
    }

    void malformedTextIsRefused()
    {
        QFETCH(QString, text);
        const auto parsed = gvariant_text::parseStringArray(text);
        QVERIFY(!parsed.error.isEmpty());
        QVERIFY(parsed.strings.isEmpty());
    }

    // --- accelerators and commands -----------------------------------------

    void acceleratorsWritten_data()
    {
        QTest::addColumn<QString>("chordText");
        QTest::addColumn<QString>("accelerator");
        QTest::newRow("Super+C") << "Super+C" << "<Super>c";
        QTest::newRow("Ctrl+Alt+S") << "Ctrl+Alt+S" << "<Control><Alt>s";
        QTest::newRow("Shift+Super+V") << "Shift+Super+V" << "<Shift><Super>v";
        QTest::newRow("punctuation") << "Ctrl+;" << "<Control>semicolon";
        QTest::newRow("digit") << "Super+1" << "<Super>1";
        QTest::newRow("function key") << "Alt+F5" << "<Alt>F5";
    }

    void acceleratorsWritten()
    {
        QFETCH(QString, chordText);
        QFETCH(QString, accelerator);
        const KeyChord keys = *KeyChord::parse(chordText);
        QCOMPARE(GnomeKeybindings::accelerator(keys), accelerator);
        QCOMPARE(GnomeKeybindings::fromAccelerator(accelerator), keys);
    }

    void acceleratorsRead_data()
    {
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<QString>("chordText");  // empty: no chord
        QTest::newRow("Primary") << "<Primary><Alt>s" << "Ctrl+Alt+S";
        QTest::newRow("Ctrl, capital key") << "<Ctrl><Alt>S" << "Ctrl+Alt+S";
        QTest::newRow("lower case, Mod1") << "<control><mod1>s" << "Ctrl+Alt+S";
        QTest::newRow("any order") << "<Super><Shift>v" << "Shift+Super+V";
        QTest::newRow("xkb name") << "<Super>bracketleft" << "Super+[";
        QTest::newRow("disabled") << "disabled" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("bare key") << "c" << "";
        QTest::newRow("unknown modifier") << "<Hyper>c" << "";
        QTest::newRow("unknown key") << "<Super>Print" << "";
        QTest::newRow("not closed") << "<Super" << "";
    }

    void acceleratorsRead()
    {
        QFETCH(QString, accelerator);
        QFETCH(QString, chordText);
        const auto read = GnomeKeybindings::fromAccelerator(accelerator);
        QCOMPARE(read.has_value(), !chordText.isEmpty());
        if (read)
            QCOMPARE(*read, *KeyChord::parse(chordText));
    }

    void commandsSplitBackIntoTheirArguments_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("plain") << QStringList{"/usr/bin/corvelle", "save"};
        QTest::newRow("spaces") << QStringList{"/opt/my apps/corvelle", "choose"};
        QTest::newRow("quotes") << QStringList{"/home/o'neil/\"x\"/corvelle", "toggle"};
        QTest::newRow("shell characters") << QStringList{"/tmp/$(rm -rf ~)/`id`;|&<>*?/corvelle", "save"};
        QTest::newRow("backslash and newline") << QStringList{"/a\\b/c\nd/corvelle", "save"};
        QTest::newRow("comment and home") << QStringList{"#x", "~", ""};
    }

    void commandsSplitBackIntoTheirArguments()
    {
        QFETCH(QStringList, argv);
        const auto command = GnomeKeybindings::commandLine(argv);
        QVERIFY(command);
        // g_shell_parse_argv: the parser GNOME splits the command with.
        const QByteArray split = python(glibHeader + "ok, argv = GLib.shell_parse_argv(sys.stdin.read())\n"
                                                     "print(json.dumps(argv))",
                                        command->toUtf8());
        QCOMPARE(stringsOf(split), argv);
    }

    void percentSignIsRefused()
    {
        QVERIFY(!GnomeKeybindings::commandLine({"/opt/100%/corvelle", "save"}));
    }

    // --- against gsettings ---------------------------------------------------

    void availableWithTheSchemasInstalled()
    {
        QCOMPARE(GnomeKeybindings().unavailableReason(), std::nullopt);
        const auto missing = GnomeKeybindings(home_->filePath("no-gsettings")).unavailableReason();
        QVERIFY(missing && missing->contains("libglib2.0-bin"));
    }

    void installsIntoAnEmptyList()
    {
        const std::vector<GnomeKeybindings::Entry> entries = {entry("save", "Super+C"), entry("choose", "Super+V"),
                                                              entry("toggle", "Ctrl+Alt+S")};
        const GnomeKeybindings keybindings;
        QCOMPARE(keybindings.install(entries), std::nullopt);
        QCOMPARE(gnomeList(), (QStringList{ourPath("save"), ourPath("choose"), ourPath("toggle")}));
        QCOMPARE(gsettings({"get", customSchema(ourPath("choose")), "binding"}), "'<Super>v'");
        QCOMPARE(gsettings({"get", customSchema(ourPath("toggle")), "command"}), "'/usr/bin/corvelle toggle'");
        const auto read = keybindings.read();
        QCOMPARE(read.error, std::nullopt);
        QVERIFY(read.ours == entries);
    }

    // Another program's entries stay exactly as they were, in their places;
    // one of ours already in the list keeps its place too.
    void keepsForeignEntries()
    {
        const QStringList before = {customFolder + "custom0/", "it's", "back\\slash \"q\"", "ü 漢字",
                                    ourPath("choose"), "not a path", "", customFolder + "custom1/"};
        setGnomeList(before);
        const GnomeKeybindings keybindings;
        QCOMPARE(keybindings.install({entry("save", "Super+C"), entry("choose", "Super+V")}), std::nullopt);
        QCOMPARE(gnomeList(), before + QStringList{ourPath("save")});

        QCOMPARE(keybindings.remove(), std::nullopt);
        QStringList foreign = before;
        foreign.removeAll(ourPath("choose"));
        QCOMPARE(gnomeList(), foreign);
        for (const char* key : {"name", "command", "binding"})
            QCOMPARE(gsettings({"get", customSchema(ourPath("save")), key}), "''");
        QVERIFY(keybindings.read().ours.empty());
    }

    void installAgainUpdatesInPlace()
    {
        setGnomeList({customFolder + "custom0/"});
        const GnomeKeybindings keybindings;
        QCOMPARE(keybindings.install({entry("save", "Super+C"), entry("toggle", "Ctrl+Alt+S")}), std::nullopt);
        QCOMPARE(keybindings.install({entry("save", "Super+C"), entry("toggle", "Super+Alt+T")}), std::nullopt);
        QCOMPARE(gnomeList(), (QStringList{customFolder + "custom0/", ourPath("save"), ourPath("toggle")}));
        const auto read = keybindings.read();
        QCOMPARE(read.ours.size(), std::size_t(2));
        QCOMPARE(read.ours[1].chord, chord("Alt+Super+T"));
    }

    void readsWhatGnomeChanged_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("chordText");
        QTest::newRow("another chord") << "<Primary><Alt>k" << "Ctrl+Alt+K";
        QTest::newRow("disabled") << "disabled" << "";
        QTest::newRow("a key no chord names") << "<Super>XF86Calculator" << "";
    }

    void readsWhatGnomeChanged()
    {
        QFETCH(QString, binding);
        QFETCH(QString, chordText);
        const GnomeKeybindings keybindings;
        QCOMPARE(keybindings.install({entry("save", "Super+C")}), std::nullopt);
        gsettings({"set", customSchema(ourPath("save")), "binding", binding});
        const auto read = keybindings.read();
        QCOMPARE(read.ours.size(), std::size_t(1));
        QCOMPARE(read.ours[0].chord,
                 chordText.isEmpty() ? std::nullopt : std::optional<KeyChord>(*KeyChord::parse(chordText)));
    }

    // A store that cannot be written must not pass for installed shortcuts.
    void unwritableStoreIsAnError()
    {
        const QString settingsFolder = home_->filePath("config/glib-2.0/settings");
        QVERIFY(QDir().mkpath(settingsFolder));
        if (::geteuid() != 0) {
            QVERIFY(QFile::setPermissions(settingsFolder, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            // Read-only folders do not stop root: a file where the folder should be does.
            QVERIFY(QDir().rmdir(settingsFolder));
            QFile blocker(settingsFolder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const GnomeKeybindings keybindings;
        const auto error = keybindings.install({entry("save", "Super+C")});
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
        QVERIFY(keybindings.read().ours.empty());
        QFile::setPermissions(settingsFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The real gsettings never prints a list it cannot read: GLib takes a
    // malformed stored value for the schema's default. A stand-in for
    // gsettings prints one, and records any change asked of it.
    void malformedListWritesNothing()
    {
        const QString log = home_->filePath("changes");
        const QString standIn = home_->filePath("gsettings");
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  get) printf \"%s\\n\" \"['/a/', 'b\" ;;\n"
                     "  set|reset|reset-recursively) echo \"$@\" >> \"" + QFile::encodeName(log) + "\"; exit 1 ;;\n"
                     "  *) exit 1 ;;\n"
                     "esac\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const GnomeKeybindings keybindings(standIn);
        const auto installed = keybindings.install({entry("save", "Super+C")});
        QVERIFY(installed && installed->contains("cannot be read"));
        const auto removed = keybindings.remove();
        QVERIFY(removed && removed->contains("cannot be read"));
        QVERIFY(keybindings.read().error);
        QVERIFY(!QFile::exists(log));
    }

    void heldBy_data()
    {
        QTest::addColumn<QString>("chordText");
        QTest::addColumn<QString>("setting");  // empty: held by none
        QTest::newRow("notification list") << "Super+V" << "org.gnome.shell.keybindings toggle-message-tray";
        QTest::newRow("window manager") << "Alt+F4" << "org.gnome.desktop.wm.keybindings close";
        QTest::newRow("another custom keybinding")
            << "Ctrl+Alt+K" << customSchema(customFolder + "custom0/") + " binding";
        QTest::newRow("our own") << "Super+C" << "";
        QTest::newRow("free") << "Ctrl+Alt+Super+J" << "";
    }

    void heldBy()
    {
        QFETCH(QString, chordText);
        QFETCH(QString, setting);
        const GnomeKeybindings keybindings;
        QCOMPARE(keybindings.install({entry("save", "Super+C")}), std::nullopt);
        addForeign("custom0", "<Control><Alt>k");
        const auto holder = keybindings.heldBy(*KeyChord::parse(chordText));
        QCOMPARE(holder.value_or(QString()), setting);
        QCOMPARE(keybindings.bindings().error, std::nullopt);
    }

    // --- the setup flow -------------------------------------------------------

    void setupMovesChordsGnomeHolds_data()
    {
        QTest::addColumn<QString>("foreignBinding");  // a custom keybinding of another program, or none
        QTest::addColumn<QString>("pasteChord");
        QTest::newRow("Super+V taken by GNOME") << "" << "Shift+Super+V";
        QTest::newRow("and Super+Shift+V by another program") << "<Shift><Super>v" << "Ctrl+Alt+V";
    }

    void setupMovesChordsGnomeHolds()
    {
        QFETCH(QString, foreignBinding);
        QFETCH(QString, pasteChord);
        if (!foreignBinding.isEmpty())
            addForeign("custom0", foreignBinding);
        QSettings settings(home_->filePath("Corvelle.conf"), QSettings::IniFormat);
        const QString executable = "/opt/my apps/it's/corvelle";
        const GnomeKeybindings keybindings;
        const auto outcome = GnomeShortcutSetup::install(
            keybindings, settings, {chord("Super+C"), chord("Super+V"), chord("Ctrl+Alt+S")}, executable);
        QCOMPARE(outcome.error, std::nullopt);
        const QString moved = chord(qPrintable(pasteChord)).displayText();
        QCOMPARE(outcome.lines.size(), 4);
        QCOMPARE(outcome.lines[0], QStringLiteral("Super + V is GNOME's notification list "
                                                  "(org.gnome.shell.keybindings toggle-message-tray): "
                                                  "Paste from Slot uses %1 instead")
                                       .arg(moved));
        QCOMPARE(outcome.lines[1], "Save to Slot: Super + C runs corvelle save");
        QCOMPARE(outcome.lines[2], QStringLiteral("Paste from Slot: %1 runs corvelle choose").arg(moved));
        QCOMPARE(outcome.lines[3], "Toggle Panel: Ctrl + Alt + S runs corvelle toggle");

        // The application's settings show what GNOME runs.
        QCOMPARE(settings.value(ShortcutManager::shortcutKeys[ShortcutManager::pasteShortcut]).toString(), pasteChord);
        QVERIFY(!settings.contains(ShortcutManager::shortcutKeys[ShortcutManager::saveShortcut]));
        QCOMPARE(gsettings({"get", customSchema(ourPath("choose")), "binding"}),
                 "'" + GnomeKeybindings::accelerator(chord(qPrintable(pasteChord))) + "'");
        QCOMPARE(gsettings({"get", customSchema(ourPath("choose")), "name"}), "'Corvelle: Paste from Slot'");
        const QByteArray split = python(glibHeader + "s = Gio.Settings.new_with_path("
                                                     "'org.gnome.settings-daemon.plugins.media-keys.custom-keybinding', "
                                                     "sys.stdin.read())\n"
                                                     "ok, argv = GLib.shell_parse_argv(s.get_string('command'))\n"
                                                     "print(json.dumps(argv))",
                                        ourPath("choose").toUtf8());
        QCOMPARE(stringsOf(split), (QStringList{executable, "choose"}));
    }

    void setupRemoves()
    {
        addForeign("custom0", "<Control><Alt>k");
        setGnomeList({customFolder + "custom0/"});
        QSettings settings(home_->filePath("Corvelle.conf"), QSettings::IniFormat);
        const GnomeKeybindings keybindings;
        QCOMPARE(GnomeShortcutSetup::install(keybindings, settings,
                                             {chord("Super+C"), chord("Super+B"), chord("Ctrl+Alt+S")},
                                             "/usr/bin/corvelle")
                     .error,
                 std::nullopt);
        const auto removed = GnomeShortcutSetup::remove(keybindings);
        QCOMPARE(removed.error, std::nullopt);
        QCOMPARE(removed.lines, QStringList{"Removed Corvelle's GNOME shortcuts"});
        QCOMPARE(gnomeList(), QStringList{customFolder + "custom0/"});
        QCOMPARE(GnomeShortcutSetup::remove(keybindings).lines, QStringList{"Corvelle has no GNOME shortcuts"});
    }

private:
    static QString ourPath(const char* id) { return GnomeKeybindings::pathOf(QLatin1String(id)); }

    // The real gsettings, as a user or GNOME's panel would change things.
    static QString gsettings(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("gsettings"), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            qWarning() << "gsettings" << arguments << process.readAllStandardError();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The list as GNOME reads it: through GSettings itself.
    static QStringList gnomeList()
    {
        return stringsOf(python(glibHeader + "print(json.dumps(Gio.Settings.new("
                                             "'org.gnome.settings-daemon.plugins.media-keys').get_strv("
                                             "'custom-keybindings')))",
                                {}));
    }

    static void setGnomeList(const QStringList& paths)
    {
        python(glibHeader + "s = Gio.Settings.new('org.gnome.settings-daemon.plugins.media-keys')\n"
                            "s.set_strv('custom-keybindings', json.load(sys.stdin))\n"
                            "Gio.Settings.sync()",
               QJsonDocument(jsonOf(paths)).toJson());
        QCOMPARE(gnomeList(), paths);
    }

    // Another program's custom keybinding, in the list after what is there.
    static void addForeign(const char* name, const QString& binding)
    {
        const QString path = customFolder + QLatin1String(name) + QLatin1Char('/');
        gsettings({"set", customSchema(path), "name", "Terminal"});
        gsettings({"set", customSchema(path), "command", "gnome-terminal"});
        gsettings({"set", customSchema(path), "binding", binding});
        QStringList list = gnomeList();
        if (!list.contains(path))
            setGnomeList(list << path);
    }

    std::unique_ptr<QTemporaryDir> home_;
};

QTEST_GUILESS_MAIN(TestGnomeKeybindings)
#include "tst_gnome_keybindings.moc"
