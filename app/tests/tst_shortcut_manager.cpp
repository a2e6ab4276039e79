// SPDX-License-Identifier: MIT
// The global shortcuts on a private X server: keys typed with xdotool, a
// real daemon with the real copy tool, and a target window of the test's own
// that copies and pastes as an application would.

#include "services/clipboard/slot_text.h"
#include "services/shortcuts/shortcut_manager.h"
#include "test_support.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

#include <xcb/xcb.h>

#include <vector>

using namespace corvelle;
using namespace corvelle::testing;

namespace {

// An application window: Ctrl+C copies its selection, Ctrl+V pastes the
// clipboard, every other key types its text; every press is recorded.
class TargetWindow : public QRasterWindow {
public:
    QString selection;
    QImage selectedImage;  // copied instead of the text when set
    bool copies = true;    // false: Ctrl+C leaves the clipboard alone
    QString recopied;      // copied again just after the copy, when set
    QString typed;
    QList<QPair<int, Qt::KeyboardModifiers>> presses;

    bool sawKey(int key, Qt::KeyboardModifiers modifiers) const { return presses.contains({key, modifiers}); }
    bool sawKey(int key) const
    {
        return std::any_of(presses.begin(), presses.end(), [key](const auto& p) { return p.first == key; });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        presses.append({event->key(), event->modifiers()});
        if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_C && !copies)
            return;
        if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_C && !selectedImage.isNull())
            QGuiApplication::clipboard()->setImage(selectedImage);
        else if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_C)
            copy();
        else if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_V)
            typed += QGuiApplication::clipboard()->text();
        else if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && event->text().size() == 1
                 && event->text().at(0).isPrint())
            typed += event->text();
    }

private:
    void copy()
    {
        QGuiApplication::clipboard()->setText(selection);
        if (!recopied.isEmpty())
            QTimer::singleShot(5, this, [this] { QGuiApplication::clipboard()->setText(recopied); });
    }
};

void xdotool(const QStringList& args)
{
    QProcess tool;
    tool.start("xdotool", args);
    QVERIFY(tool.waitForFinished(5000));
    QCOMPARE(tool.exitCode(), 0);
}

void typeKeys(const QString& keys)
{
    xdotool({"key", keys});
}

// The clipboard as another program reads it, all of it; this process may
// serve it, so its event loop runs meanwhile.
QByteArray readWithXclip()
{
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 15000))
        return "(xclip did not finish)";
    return xclip.readAllStandardOutput();
}

// Holds a lock key on, or the first mouse button down, until the result goes.
auto hold(const QString& held)
{
    if (held == QStringLiteral("button"))
        xdotool({"mousedown", "1"});
    else if (!held.isEmpty())
        typeKeys(held);
    return qScopeGuard([held] {
        if (held == QStringLiteral("button"))
            xdotool({"mouseup", "1"});
        else if (!held.isEmpty())
            typeKeys(held);
    });
}

// Another X client that holds a chord, as a desktop's own shortcut would.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    // The V key (keycode 55 in the server's evdev layout) with Super (Mod4).
    void holdSuperV() { grab(true); }
    void releaseSuperV() { grab(false); }

    // Swaps what two keys type, as a change of keyboard layout does.
    void swapKeys(xcb_keycode_t a, xcb_keycode_t b)
    {
        xcb_get_keyboard_mapping_reply_t* mapping =
            xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, a < b ? a : b, 1 + (a > b ? a - b : b - a)), nullptr);
        const int perKey = mapping->keysyms_per_keycode;
        std::vector<xcb_keysym_t> keysyms(xcb_get_keyboard_mapping_keysyms(mapping),
                                          xcb_get_keyboard_mapping_keysyms(mapping) + xcb_get_keyboard_mapping_keysyms_length(mapping));
        free(mapping);
        const int first = a < b ? a : b;
        for (int i = 0; i < perKey; ++i)
            std::swap(keysyms[(a - first) * perKey + i], keysyms[(b - first) * perKey + i]);
        xcb_change_keyboard_mapping(connection_, uint8_t(keysyms.size() / perKey), xcb_keycode_t(first), uint8_t(perKey),
                                    keysyms.data());
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    }

private:
    void grab(bool take)
    {
        const xcb_keycode_t v = 55;
        if (take)
            xcb_grab_key(connection_, 1, root_, XCB_MOD_MASK_4, v, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        else
            xcb_ungrab_key(connection_, v, root_, XCB_MOD_MASK_4);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    }
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace

class TestShortcutManager : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QSettings().clear();
        daemon_ = std::make_unique<Daemon>(freePort(), Daemon::CopyTool::real);
        daemon_->start();
        connector_ = std::make_unique<DaemonConnector>(daemon_->url());
        connectAndWait(*connector_);
        target_ = std::make_unique<TargetWindow>();
        target_->resize(200, 100);
        target_->show();
        target_->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(target_.get()));
    }

    void cleanup()
    {
        target_.reset();
        connector_.reset();
        daemon_.reset();
    }

    // The first empty slot, else the counter; the counter steps after every
    // save and is kept across starts, an out-of-range one reading as 1.
    void saveChordFillsTheNextSlot_data()
    {
        QTest::addColumn<int>("filled");
        QTest::addColumn<int>("storedNext");
        QTest::addColumn<int>("expectedSlot");
        QTest::addColumn<int>("expectedNext");
        QTest::newRow("all empty") << 0 << 0 << 1 << 2;
        QTest::newRow("1-4 filled") << 4 << 1 << 5 << 2;
        QTest::newRow("all filled, counter at 9") << 9 << 9 << 9 << 1;
        QTest::newRow("all filled, stored 12") << 9 << 12 << 1 << 2;
    }

    void saveChordFillsTheNextSlot()
    {
        QFETCH(int, filled);
        QFETCH(int, storedNext);
        QFETCH(int, expectedSlot);
        QFETCH(int, expectedNext);
        for (int i = 1; i <= filled; ++i)
            await(connector_->setSlot(i, QStringLiteral("old %1").arg(i)));
        QSettings().setValue(ShortcutManager::nextSlotIndexKey, storedNext);

        auto manager = startedManager();
        target_->selection = QStringLiteral("  selected text\n");
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return slotText(expectedSlot) == target_->selection; }));
        QTRY_COMPARE(manager->nextSlotIndex(), expectedNext);
        QCOMPARE(QSettings().value(ShortcutManager::nextSlotIndexKey).toInt(), expectedNext);
        // The target saw the injected Ctrl+C with Ctrl alone, never Super+C.
        QVERIFY(target_->sawKey(Qt::Key_C, Qt::ControlModifier));
        QVERIFY(!target_->sawKey(Qt::Key_C, Qt::MetaModifier));
        for (int i = 1; i <= 9; ++i) {
            if (i != expectedSlot)
                QCOMPARE(slotText(i), i <= filled ? QStringLiteral("old %1").arg(i) : QString());
        }
    }

    // Two saves made before the daemon's state shows the first each take a
    // slot of their own, in the order of the chords, and the counter steps
    // once for each.
    void quickSavesTakeOneSlotEach_data()
    {
        QTest::addColumn<int>("filled");
        QTest::addColumn<int>("storedNext");
        QTest::addColumn<int>("firstSlot");
        QTest::addColumn<int>("secondSlot");
        QTest::addColumn<int>("expectedNext");
        QTest::newRow("1-4 filled") << 4 << 1 << 5 << 6 << 3;
        QTest::newRow("1-8 filled") << 8 << 4 << 9 << 4 << 6;
        QTest::newRow("all filled, counter at 9") << 9 << 9 << 9 << 1 << 2;
    }

    void quickSavesTakeOneSlotEach()
    {
        QFETCH(int, filled);
        QFETCH(int, storedNext);
        QFETCH(int, firstSlot);
        QFETCH(int, secondSlot);
        QFETCH(int, expectedNext);
        for (int i = 1; i <= filled; ++i)
            await(connector_->setSlot(i, QStringLiteral("old %1").arg(i)));
        QSettings().setValue(ShortcutManager::nextSlotIndexKey, storedNext);
        auto manager = startedManager();

        // The daemon answers neither save until both are on their way.
        daemon_->pause();
        const auto copies = [this] {
            return int(std::count(target_->presses.begin(), target_->presses.end(),
                                  qMakePair(int(Qt::Key_C), Qt::KeyboardModifiers(Qt::ControlModifier))));
        };
        target_->selection = QStringLiteral("first");
        typeKeys("super+c");
        QTRY_COMPARE(copies(), 1);
        QTest::qWait(1000);  // well past the 100 ms the save waits, and its read
        target_->selection = QStringLiteral("second");
        typeKeys("super+c");
        QTRY_COMPARE(copies(), 2);
        QTest::qWait(1000);
        daemon_->resume();

        QVERIFY(waitFor([&] { return slotText(firstSlot) == "first" && slotText(secondSlot) == "second"; }));
        QTRY_COMPARE(manager->nextSlotIndex(), expectedNext);
        for (int i = 1; i <= 9; ++i) {
            if (i != firstSlot && i != secondSlot)
                QCOMPARE(slotText(i), i <= filled ? QStringLiteral("old %1").arg(i) : QString());
        }
    }

    // An owner that never hands over the selection holds up the save alone:
    // the main thread keeps running, and the save gives up at its limit.
    void aSilentOwnerHoldsUpOnlyTheSave()
    {
        auto manager = startedManager();
        target_->copies = false;
        SilentClipboardOwner silent("silent");
        CapturedStdout out;
        EventLoopGaps gaps;
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return out.text().contains("[ShortcutManager] Auto-save to slot failed: "); }, 20000));
        QCOMPARE(out.text(), QStringLiteral("[ShortcutManager] Auto-save to slot failed: the clipboard's owner did not answer within 3 seconds\n"));
        QVERIFY2(gaps.longestMs() < 1000, qPrintable(QString("the main thread stalled %1 ms").arg(gaps.longestMs())));
        QCOMPARE(slotText(1), QString());
        QCOMPARE(manager->nextSlotIndex(), 1);
    }

    // A key pasted from a slot is marked for clipboard history tools as a
    // secret; other text is not.
    void pastedKeysAreMarkedSecret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        QTest::newRow("key") << "sk-proj-4fG7hJ2kL9mN3pQ8rS5tV1wX6yZ0aB" << true;
        QTest::newRow("plain text") << "slot three" << false;
    }

    void pastedKeysAreMarkedSecret()
    {
        QFETCH(QString, text);
        QFETCH(bool, marked);
        await(connector_->setSlot(3, text));
        await(connector_->sendRequest("ping"));
        auto manager = startedManager();
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys("3");
        QTRY_COMPARE(target_->typed, text);
        const QStringList targets = clipboardTargets();
        QVERIFY2(targets.contains("UTF8_STRING"), qPrintable(targets.join(' ')));
        QCOMPARE(targets.contains("x-kde-passwordManagerHint"), marked);
    }

    // A 100 KB selection is saved whole; a selection that is not text saves
    // nothing, says nothing and leaves the counter.
    void largeAndNonTextSelections()
    {
        auto manager = startedManager();
        QString large;
        while (large.size() < 100 * 1024)
            large += QStringLiteral("line of selected text %1\n").arg(large.size());
        target_->selection = large;
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return slotText(1) == large; }));
        QTRY_COMPARE(manager->nextSlotIndex(), 2);

        QGuiApplication::clipboard()->clear();
        target_->selectedImage = QImage(20, 10, QImage::Format_RGB32);
        target_->selectedImage.fill(Qt::red);
        CapturedStdout out;
        typeKeys("super+c");
        QTRY_VERIFY(target_->sawKey(Qt::Key_C, Qt::ControlModifier));
        QTest::qWait(400);  // past the 100 ms the save waits for the copy
        QCOMPARE(slotText(2), QString());
        QCOMPARE(manager->nextSlotIndex(), 2);
        QCOMPARE(out.text(), QString());
    }

    // A selection larger than one request to the daemon can carry is cut to
    // what fits, at a character boundary, instead of costing the connection.
    void aSelectionLargerThanASlotIsCut()
    {
        auto manager = startedManager();
        // Four bytes each in a request: two of UTF-8, two for the escaped line break.
        const QString piece = QString::fromUtf8("\u00e9\n");
        target_->selection = piece.repeated(20 * 1024 * 1024 / 4);
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return !slotText(1).isEmpty(); }, 60000));
        const QString saved = slotText(1);
        QVERIFY(target_->selection.startsWith(saved));
        QCOMPARE(saved.size(), maxSlotRequestBytes / 4 * 2);
        QCOMPARE(connector_->connectionState(), DaemonConnector::ConnectionState::connected);
        QTRY_COMPARE(manager->nextSlotIndex(), 2);
    }

    // The X server of the shortcuts going away ends them and says why.
    void displayGoingAway()
    {
        QProcess xvfb;
        QTemporaryFile displayFile;
        QVERIFY(displayFile.open());
        xvfb.setStandardOutputFile(displayFile.fileName());
        xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
        QVERIFY(waitFor([&] { return displayFile.size() > 0; }, 10000));
        const QByteArray ownDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + displayFile.readAll().trimmed());
        ShortcutManager manager(*connector_);  // its display is the one read now
        qputenv("DISPLAY", ownDisplay);
        manager.startEventTap();
        QVERIFY(manager.eventTapRunning());

        CapturedStdout out;
        xvfb.terminate();
        QVERIFY(xvfb.waitForFinished());
        QTRY_VERIFY(!manager.eventTapRunning());
        QVERIFY(!manager.hasAccessibilityPermission());
        QVERIFY2(out.text().contains("[ShortcutManager] Global shortcuts unavailable: The X server closed the connection"),
                 qPrintable(out.text()));
    }

    // After a layout change the chords follow their letters to other keys.
    void layoutChange()
    {
        auto manager = startedManager();
        OtherClient layout;
        const xcb_keycode_t c = 54, x = 53;  // evdev positions of C and X
        layout.swapKeys(c, x);
        const auto restore = qScopeGuard([&] { layout.swapKeys(c, x); });
        QTest::qWait(200);  // the mapping change reaches the shortcuts' connection
        target_->selection = QStringLiteral("after the layout change");
        typeKeys("super+c");  // now on the X key's position
        QVERIFY(waitFor([&] { return slotText(1) == target_->selection; }));
    }

    // A digit held down pastes once; its auto-repeat is neither pasted nor
    // typed after the paste.
    void heldDigitPastesOnce()
    {
        await(connector_->setSlot(3, QStringLiteral("three")));
        auto manager = startedManager();
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        // A slow answer keeps the paste's own keys from ending the repeat.
        daemon_->pause();
        xdotool({"keydown", "3"});
        QTest::qWait(1500);  // past the server's auto-repeat delay
        xdotool({"keyup", "3"});
        daemon_->resume();
        QTRY_COMPARE(target_->typed, QStringLiteral("three"));
        QTest::qWait(300);
        QCOMPARE(target_->typed, QStringLiteral("three"));
    }

    // Super+V then a key: a digit of the row pastes that slot and is not
    // typed; any other key ends the flow and reaches the application.
    void keyAfterPasteChord_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("seenKey");
        QTest::newRow("digit 3") << "3" << "slot three" << 0;
        QTest::newRow("Escape") << "Escape" << "" << int(Qt::Key_Escape);
        QTest::newRow("zero") << "0" << "0" << int(Qt::Key_0);
        QTest::newRow("keypad 5") << "KP_5" << "5" << int(Qt::Key_5);
        QTest::newRow("letter") << "a" << "a" << int(Qt::Key_A);
    }

    void keyAfterPasteChord()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(int, seenKey);
        await(connector_->setSlot(3, QStringLiteral("slot three")));
        auto manager = startedManager();
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys(key);
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::idle);
        QTRY_COMPARE(target_->typed, typed);
        if (seenKey)
            QVERIFY(target_->sawKey(seenKey));
        else
            QVERIFY(target_->sawKey(Qt::Key_V, Qt::ControlModifier));
        QVERIFY(!target_->sawKey(Qt::Key_V, Qt::MetaModifier));
        // After the flow, a digit types again.
        typeKeys("4");
        QTRY_COMPARE(target_->typed, typed + "4");
    }

    // With the chooser asked for, stored or set while running, the paste
    // chord asks for the chooser and leaves the digit row to the
    // application; the chosen slot is pasted as a digit's would be. Turned
    // off, the chord waits for a digit again.
    void pasteChordOpensTheChooser_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored") << true;
        QTest::newRow("set while running") << false;
    }

    void pasteChordOpensTheChooser()
    {
        QFETCH(bool, stored);
        await(connector_->setSlot(3, QStringLiteral("slot three")));
        if (stored)
            QSettings().setValue(ShortcutManager::pasteWithChooserKey, true);
        auto manager = startedManager();
        QCOMPARE(manager->pasteWithChooser(), stored);
        manager->setPasteWithChooser(true);
        QCOMPARE(QSettings().value(ShortcutManager::pasteWithChooserKey).toBool(), true);
        QSignalSpy requested(manager.get(), &ShortcutManager::chooserRequested);

        typeKeys("super+v");
        QTRY_COMPARE(requested.count(), 1);
        typeKeys("4");
        QTRY_COMPARE(target_->typed, QStringLiteral("4"));
        QCOMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::idle);
        manager->pasteSlot(3);
        QTRY_COMPARE(target_->typed, QStringLiteral("4slot three"));
        QVERIFY(target_->sawKey(Qt::Key_V, Qt::ControlModifier));
        QVERIFY(!target_->sawKey(Qt::Key_V, Qt::MetaModifier));

        manager->setPasteWithChooser(false);
        QCOMPARE(QSettings().value(ShortcutManager::pasteWithChooserKey).toBool(), false);
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        QCOMPARE(requested.count(), 1);
    }

    // Only Super without Ctrl matters for the paste chord: Shift, Alt, the
    // lock keys and a held mouse button change nothing; with Ctrl it is left
    // to the application.
    void pasteChordVariants_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("starts");
        QTest::newRow("Shift") << "" << "super+shift+v" << true;
        QTest::newRow("Alt") << "" << "super+alt+v" << true;
        QTest::newRow("Caps Lock on") << "Caps_Lock" << "super+v" << true;
        QTest::newRow("Num Lock on") << "Num_Lock" << "super+v" << true;
        QTest::newRow("mouse button down") << "button" << "super+v" << true;
        QTest::newRow("Ctrl") << "" << "ctrl+super+v" << false;
    }

    void pasteChordVariants()
    {
        QFETCH(QString, held);
        QFETCH(QString, chord);
        QFETCH(bool, starts);
        auto manager = startedManager();
        const auto release = hold(held);
        typeKeys(chord);
        if (starts) {
            QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        } else {
            QTRY_VERIFY(target_->sawKey(Qt::Key_V));
            QCOMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::idle);
        }
    }

    // The panel chord is Ctrl+Alt+S whatever locks or mouse buttons are
    // down; with Shift as well it is another chord, which the application
    // gets.
    void toggleChordVariants_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("plain") << "" << "ctrl+alt+s" << true;
        QTest::newRow("Caps Lock on") << "Caps_Lock" << "ctrl+alt+s" << true;
        QTest::newRow("Num Lock on") << "Num_Lock" << "ctrl+alt+s" << true;
        QTest::newRow("mouse button down") << "button" << "ctrl+alt+s" << true;
        QTest::newRow("Shift too") << "" << "ctrl+alt+shift+s" << false;
    }

    void toggleChordVariants()
    {
        QFETCH(QString, held);
        QFETCH(QString, chord);
        QFETCH(bool, toggles);
        auto manager = startedManager();
        QSignalSpy toggled(manager.get(), &ShortcutManager::togglePanelRequested);
        const auto release = hold(held);
        typeKeys(chord);
        if (toggles) {
            QTRY_COMPARE(toggled.size(), 1);
            QVERIFY(!target_->sawKey(Qt::Key_S));
        } else {
            QTRY_VERIFY(target_->sawKey(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier));
            QCOMPARE(toggled.size(), 0);
        }
    }

    // The settings file may hold chords the recorder refuses: each falls
    // back to its default with a line, and Ctrl+C and Ctrl+V keep working
    // in every application.
    void storedChordsAreCheckedAsRecorded_data()
    {
        QTest::addColumn<QStringList>("stored");    // save, paste, toggle; empty: not stored
        QTest::addColumn<QStringList>("expected");  // in force
        QTest::addColumn<QStringList>("lines");
        const QStringList defaults = {"Super+C", "Super+V", "Ctrl+Alt+S"};
        const auto refused = [](const char* action, const char* chord, const char* reason, const char* fallback) {
            return QStringLiteral("Settings: the chord for %1 (%2) is refused: %3; the default %4 is used")
                .arg(action, chord, reason, fallback);
        };
        QTest::newRow("valid ones kept") << QStringList{"", "Super+B", "Alt+F5"}
                                         << QStringList{"Super+C", "Super+B", "Alt+F5"} << QStringList{};
        QTest::newRow("copy") << QStringList{"Ctrl+C", "", ""} << defaults
                              << QStringList{refused("Save to Slot", "Ctrl+C", "Used for copy and paste", "Super+C")};
        QTest::newRow("paste, as typed") << QStringList{"", "ctrl + v", ""} << defaults
                                         << QStringList{refused("Paste from Slot", "ctrl + v", "Used for copy and paste", "Super+V")};
        QTest::newRow("both") << QStringList{"Ctrl+V", "Ctrl+C", ""} << defaults
                              << QStringList{refused("Save to Slot", "Ctrl+V", "Used for copy and paste", "Super+C"),
                                             refused("Paste from Slot", "Ctrl+C", "Used for copy and paste", "Super+V")};
        QTest::newRow("Shift alone") << QStringList{"", "", "Shift+S"} << defaults
                                     << QStringList{refused("Toggle Panel", "Shift+S", "Needs Ctrl, Alt or Super", "Ctrl+Alt+S")};
        QTest::newRow("not a chord") << QStringList{"Super+", "", ""} << defaults
                                     << QStringList{refused("Save to Slot", "Super+", "Not a shortcut", "Super+C")};
        QTest::newRow("another's default") << QStringList{"", "Super+C", ""} << defaults
                                           << QStringList{refused("Paste from Slot", "Super+C", "Used by another shortcut", "Super+V")};
        QTest::newRow("two the same") << QStringList{"Alt+F5", "", "Alt+F5"}
                                      << QStringList{"Alt+F5", "Super+V", "Ctrl+Alt+S"}
                                      << QStringList{refused("Toggle Panel", "Alt+F5", "Used by another shortcut", "Ctrl+Alt+S")};
        // The refused chord's default is one another stored chord has: that one gives way too.
        QTest::newRow("a default taken") << QStringList{"Ctrl+Alt+S", "", "Ctrl+C"} << defaults
                                         << QStringList{refused("Save to Slot", "Ctrl+Alt+S", "Used by another shortcut", "Super+C"),
                                                        refused("Toggle Panel", "Ctrl+C", "Used for copy and paste", "Ctrl+Alt+S")};
    }

    void storedChordsAreCheckedAsRecorded()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, lines);
        for (int i = 0; i < ShortcutManager::shortcutCount; ++i) {
            if (!stored[i].isEmpty())
                QSettings().setValue(ShortcutManager::shortcutKeys[i], stored[i]);
        }
        std::unique_ptr<ShortcutManager> manager;
        QStringList printed;
        {
            CapturedStdout out;
            manager = startedManager();
            printed = out.text().split('\n').filter(QStringLiteral("Settings: "));
        }
        for (int i = 0; i < ShortcutManager::shortcutCount; ++i)
            QCOMPARE(manager->shortcut(ShortcutManager::Shortcut(i)).toString(), expected[i]);
        QCOMPARE(printed, lines);

        typeKeys("ctrl+c");
        typeKeys("ctrl+v");
        QTRY_VERIFY(target_->sawKey(Qt::Key_C, Qt::ControlModifier));
        QTRY_VERIFY(target_->sawKey(Qt::Key_V, Qt::ControlModifier));
    }

    // Two seconds without a key end the flow; a second chord restarts them.
    void pasteWindowTimesOutAndRestarts()
    {
        await(connector_->setSlot(3, QStringLiteral("three")));
        auto manager = startedManager();
        QElapsedTimer clock;
        typeKeys("super+v");
        clock.start();
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        QTRY_COMPARE_WITH_TIMEOUT(manager->pasteFlowState(), ShortcutManager::PasteFlowState::idle, 4000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        typeKeys("3");
        QTRY_COMPARE(target_->typed, QStringLiteral("3"));

        typeKeys("super+v");
        QTest::qWait(1500);
        typeKeys("super+v");
        QTest::qWait(1000);  // 2.5 s after the first chord, 1 s after the second
        QCOMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys("3");
        QTRY_COMPARE(target_->typed, QStringLiteral("3three"));
    }

    // The slot's exact text reaches the application that pastes, twice in
    // a row, and any other program reads the same bytes.
    void pasteGivesTheSlotExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("leading blanks") << QStringLiteral("   \t  indented");
        QTest::newRow("CR LF") << QStringLiteral("first\r\nsecond\r\n");
        QTest::newRow("emoji") << QString::fromUtf8("smile \U0001F600 thumbs \U0001F44D\U0001F3FD");
        QTest::newRow("1 MB") << megabyteOfLines("line %1 \u00e9\U0001F600\r\n");
    }

    void pasteGivesTheSlotExactly()
    {
        QFETCH(QString, text);
        await(connector_->setSlot(3, text));
        auto manager = startedManager();
        QTRY_COMPARE(slotText(3), text);
        for (int paste = 1; paste <= 2; ++paste) {
            typeKeys("super+v");
            QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
            typeKeys("3");
            QVERIFY2(waitFor([&] { return target_->typed.size() >= paste * text.size(); }, 20000),
                     qPrintable(QString("paste %1 did not arrive").arg(paste)));
            QVERIFY2(target_->typed == text.repeated(paste), qPrintable(QString("paste %1 differs").arg(paste)));
        }
        QCOMPARE(readWithXclip(), text.toUtf8());
    }

    // Another program takes the clipboard between two pastes: what it
    // offers is pasted meanwhile, and the next paste takes the clipboard back.
    void anotherOwnerBetweenPastes()
    {
        await(connector_->setSlot(3, QStringLiteral("ours")));
        auto manager = startedManager();
        QTRY_COMPARE(slotText(3), QStringLiteral("ours"));
        const auto pasteThree = [&] {
            typeKeys("super+v");
            QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
            typeKeys("3");
        };
        pasteThree();
        QTRY_COMPARE(target_->typed, QStringLiteral("ours"));
        QProcess other;
        other.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
        QVERIFY(other.waitForStarted());
        other.write("theirs");
        other.closeWriteChannel();
        QVERIFY(waitFor([] { return readWithXclip() == "theirs"; }));
        typeKeys("ctrl+v");
        QTRY_COMPARE(target_->typed, QStringLiteral("ourstheirs"));
        pasteThree();
        QTRY_COMPARE(target_->typed, QStringLiteral("ourstheirsours"));
        // xclip ends once it has lost the selection.
        QVERIFY(waitFor([&] { return other.state() == QProcess::NotRunning; }, 5000));
    }

    // The save reads once the application takes the clipboard with its
    // copy; an application that leaves the clipboard to its owner is read
    // after the fixed wait, and what the clipboard holds is saved.
    void saveReadsAfterTheCopy_data()
    {
        QTest::addColumn<bool>("copies");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the copy takes the clipboard") << true << "copied";
        QTest::newRow("the owner stays") << false << "held before";
    }

    void saveReadsAfterTheCopy()
    {
        QFETCH(bool, copies);
        QFETCH(QString, expected);
        QProcess holder;
        holder.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
        QVERIFY(holder.waitForStarted());
        holder.write("held before");
        holder.closeWriteChannel();
        QVERIFY(waitFor([] { return readWithXclip() == "held before"; }));
        auto manager = startedManager();
        target_->copies = copies;
        target_->selection = QStringLiteral("copied");
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return !slotText(1).isEmpty(); }));
        QCOMPARE(slotText(1), expected);
        QTRY_COMPARE(manager->nextSlotIndex(), 2);
        holder.kill();
        holder.waitForFinished();
    }

    // An application whose copy takes the clipboard twice in a row: one
    // save, of one whole text.
    void aCopyThatTakesTheClipboardTwiceSavesOnce()
    {
        auto manager = startedManager();
        target_->selection = QStringLiteral("the first text");
        target_->recopied = QStringLiteral("the text copied again");
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return !slotText(1).isEmpty(); }));
        QVERIFY2(slotText(1) == target_->selection || slotText(1) == target_->recopied, qPrintable(slotText(1)));
        QTRY_COMPARE(manager->nextSlotIndex(), 2);
        QTest::qWait(300);
        QCOMPARE(manager->nextSlotIndex(), 2);
        QVERIFY(slotText(2).isEmpty());
    }

    void pastingAnEmptySlotFails()
    {
        auto manager = startedManager();
        CapturedStdout out;
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys("5");
        QVERIFY(waitFor([&] { return out.text().contains("[ShortcutManager] Paste failed: "); }));
        QTest::qWait(200);
        QCOMPARE(target_->typed, QString());
        QVERIFY(!target_->sawKey(Qt::Key_V, Qt::ControlModifier));
    }

    // Keys pressed while the daemon is away: a line each, nothing pasted,
    // and the counter keeps its place.
    void chordsWithoutTheDaemon()
    {
        auto manager = startedManager();
        connector_->disconnect();
        CapturedStdout out;
        target_->selection = QStringLiteral("kept");
        typeKeys("super+c");
        QVERIFY(waitFor([&] { return out.text().contains("[ShortcutManager] Auto-save to slot failed: "); }));
        QCOMPARE(manager->nextSlotIndex(), 1);
        typeKeys("super+v");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys("2");
        QVERIFY(waitFor([&] { return out.text().contains("[ShortcutManager] Paste failed: Not connected to daemon"); }));
        QCOMPARE(target_->typed, QString());
    }

    void togglePanelChord()
    {
        auto manager = startedManager();
        QSignalSpy toggled(manager.get(), &ShortcutManager::togglePanelRequested);
        typeKeys("ctrl+alt+s");
        QTRY_COMPARE(toggled.size(), 1);
        typeKeys("ctrl+alt+s");
        QTRY_COMPARE(toggled.size(), 2);
        QVERIFY(!target_->sawKey(Qt::Key_S));
    }

    void startingTwiceSaysSo()
    {
        auto manager = startedManager();
        CapturedStdout out;
        manager->startEventTap();
        QVERIFY(out.text().contains("[ShortcutManager] Event tap already running"));
        QVERIFY(manager->eventTapRunning());
    }

    // A chord another program holds keeps the shortcuts off, with the reason;
    // once it is free, the next check finds the permission.
    void chordHeldByAnotherProgram()
    {
        OtherClient other;
        other.holdSuperV();
        CapturedStdout out;
        ShortcutManager manager(*connector_);
        QVERIFY(!manager.hasAccessibilityPermission());
        QCOMPARE(manager.unavailableReason(), QStringLiteral("Super + V is taken by another program"));
        QVERIFY(out.text().contains("Super + V is taken by another program. Fix: choose other keys in Settings > Global Shortcuts"));
        manager.startEventTap();
        QVERIFY(out.text().contains("[ShortcutManager] Cannot start event tap: no accessibility permission"));
        QVERIFY(!manager.eventTapRunning());

        other.releaseSuperV();
        manager.checkPermission();
        QVERIFY(manager.hasAccessibilityPermission());
        manager.startEventTap();
        QVERIFY(manager.eventTapRunning());
    }

    // A new chord works at once and is kept; one another program holds is
    // refused and the old one stays.
    void changingAChord()
    {
        auto manager = startedManager();
        QCOMPARE(manager->setShortcut(ShortcutManager::pasteShortcut, "Super+B"), QString());
        typeKeys("super+b");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
        typeKeys("Escape");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::idle);
        manager.reset();
        manager = startedManager();
        QCOMPARE(manager->shortcut(ShortcutManager::pasteShortcut).toString(), QStringLiteral("Super+B"));

        OtherClient other;
        other.holdSuperV();
        QCOMPARE(manager->setShortcut(ShortcutManager::pasteShortcut, "Super+V"), QStringLiteral("Taken by another program"));
        QCOMPARE(manager->shortcut(ShortcutManager::pasteShortcut).toString(), QStringLiteral("Super+B"));
        // Chords the shortcuts type themselves, or another shortcut's, are refused.
        QCOMPARE(manager->setShortcut(ShortcutManager::saveShortcut, "Ctrl+C"), QStringLiteral("Used for copy and paste"));
        QCOMPARE(manager->setShortcut(ShortcutManager::saveShortcut, "Super+B"), QStringLiteral("Used by another shortcut"));
        QCOMPARE(manager->shortcut(ShortcutManager::saveShortcut).toString(), QStringLiteral("Super+C"));
        typeKeys("super+b");
        QTRY_COMPARE(manager->pasteFlowState(), ShortcutManager::PasteFlowState::waitingForDigit);
    }

private:
    std::unique_ptr<ShortcutManager> startedManager()
    {
        auto manager = std::make_unique<ShortcutManager>(*connector_);
        manager->startEventTap();
        if (!manager->eventTapRunning())
            qFatal("shortcuts did not start: %s", qPrintable(manager->unavailableReason()));
        return manager;
    }

    QString slotText(int index) const
    {
        for (const ClipboardSlot& slot : connector_->clipboardSlots()) {
            if (slot.slotIndex == index)
                return slot.content;
        }
        return {};
    }

    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<DaemonConnector> connector_;
    std::unique_ptr<TargetWindow> target_;
};

int main(int argc, char* argv[])
{
    QTemporaryDir settings;  // QSettings of this test only
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QCoreApplication::setOrganizationName("CorvelleTest");
    QCoreApplication::setApplicationName("CorvelleTest");
    qunsetenv("WAYLAND_DISPLAY");
    return runWithPrivateXServer<TestShortcutManager>(argc, argv);
}

#include "tst_shortcut_manager.moc"
