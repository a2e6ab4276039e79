// SPDX-License-Identifier: MIT
#pragma once

#include "services/clipboard/clipboard_reader.h"
#include "services/clipboard/slot_reservations.h"
#include "services/keys/key_chord.h"
#include "services/keys/shortcut_chords.h"
#include "services/keys/shortcut_names.h"
#include "services/platform/clipboard_owner.h"
#include "services/platform/global_keyboard.h"
#include "services/platform/platform_backends.h"
#include "services/shortcuts/atomic_bool.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

namespace corvelle {

class DaemonConnector;
struct GlobalKeyPress;

// The system-wide shortcuts: a chord that saves the selection into the next
// slot, one that pastes a slot after a digit, one that shows or hides the
// panel. The keyboard thread decides at once what to take; everything else
// happens here, on the main thread.
class ShortcutManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(PasteFlowState pasteFlowState READ pasteFlowState NOTIFY pasteFlowStateChanged)
    Q_PROPERTY(bool hasAccessibilityPermission READ hasAccessibilityPermission NOTIFY hasAccessibilityPermissionChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY hasAccessibilityPermissionChanged)
    Q_PROPERTY(QString unavailableFix READ unavailableFix NOTIFY hasAccessibilityPermissionChanged)
    Q_PROPERTY(bool eventTapRunning READ eventTapRunning NOTIFY eventTapRunningChanged)
    // The chords can be set up in the desktop's own settings (GNOME's), and
    // are not yet.
    Q_PROPERTY(bool desktopSetupOffered READ desktopSetupOffered NOTIFY desktopSetupChanged)
    Q_PROPERTY(bool settingUpDesktop READ settingUpDesktop NOTIFY desktopSetupChanged)
    Q_PROPERTY(int nextSlotIndex READ nextSlotIndex NOTIFY nextSlotIndexChanged)

public:
    enum class PasteFlowState { idle, waitingForDigit };
    Q_ENUM(PasteFlowState)

    // The chords, in the order the keyboard is given them.
    enum Shortcut { saveShortcut, pasteShortcut, toggleShortcut };
    Q_ENUM(Shortcut)
    static constexpr int shortcutCount = ShortcutNames::count;

    static constexpr const char* nextSlotIndexKey = "nextSlotIndex";
    // Whether the paste chord opens the slot chooser even where the digit
    // row could be taken.
    static constexpr const char* pasteWithChooserKey = "pasteWithChooser";
    static constexpr const std::array<const char*, shortcutCount>& shortcutKeys = ShortcutNames::settingsKeys;
    static constexpr const std::array<const char*, shortcutCount>& defaultShortcuts = ShortcutNames::defaultChords;
    // What the settings window and the printed lines call each.
    static constexpr const std::array<const char*, shortcutCount>& shortcutNames = ShortcutNames::names;
    // The three as ShortcutChords::load reads them from the settings.
    static std::vector<ShortcutChords::Setting> chordSettings();

    // How a paste and a save learn that the clipboard is ready. The
    // application always takes `whenConfirmed`; the benchmark measures the
    // fixed waits beside it: a paste through the daemon's copy tool then a
    // fixed wait before Ctrl+V, a save read a fixed time after Ctrl+C.
    enum class ClipboardTiming { whenConfirmed, fixedWaits };
    // `statusOnly`: for `corvelle doctor`, which reports and pastes
    // nothing, and so must not make the desktop ask the user's permission
    // to type keys.
    enum class Purpose { shortcuts, statusOnly };

    static ShortcutManager& shared();

    explicit ShortcutManager(DaemonConnector& connector, QObject* parent = nullptr);
    ShortcutManager(DaemonConnector& connector, const PlatformBackends& backends,
                    ClipboardTiming timing = ClipboardTiming::whenConfirmed, Purpose purpose = Purpose::shortcuts,
                    QObject* parent = nullptr);
    ~ShortcutManager() override;

    PasteFlowState pasteFlowState() const { return pasteFlowState_; }
    bool hasAccessibilityPermission() const { return hasAccessibilityPermission_; }
    // Why the shortcuts cannot work, shown in the settings window.
    QString unavailableReason() const { return unavailableReason_; }
    // What the user can do about it; empty when only other keys help.
    QString unavailableFix() const { return unavailableFix_; }
    bool eventTapRunning() const { return eventTapRunning_; }
    bool desktopSetupOffered() const { return desktopSetupOffered_; }
    bool settingUpDesktop() const { return settingUpDesktop_; }
    // The user agreed to have the chords set up in the desktop's settings;
    // the outcome is printed, and the shortcuts start when it worked.
    void setUpDesktopShortcuts();
    int nextSlotIndex() const { return nextSlotIndex_; }

    // "Trusted" here: a display connection on which every chord can be taken.
    void checkPermission();
    void startEventTap();
    void stopEventTap();

    KeyChord shortcut(Shortcut which) const { return chords_[which]; }
    // Empty when the chord is in force (and stored), else why not; a chord
    // that cannot be taken leaves the previous one in force.
    QString setShortcut(Shortcut which, const QString& text);

    // Gives the chords back while the user records a new one, so the
    // recording window sees them; takes them again after.
    void pauseChords(bool paused);

    // The chords' actions, for the slot chooser and for commands bound to
    // keys by the desktop: the slot is pasted as after the paste chord's
    // digit. Slots outside 1-9 are ignored.
    void saveSelection() { copyAndSave(); }
    void pasteSlot(int slotIndex);

    // Called on the keyboard thread: answers at once, defers the rest.
    void handleKeyDown(const GlobalKeyPress& key);

    bool pasteWithChooser() const { return pasteWithChooser_.value(); }
    // Whether the paste chord's digit can be typed anywhere; where it
    // cannot, the chord always opens the slot chooser.
    bool takesDigits() const { return keyboard_->takesDigits(); }
    void setPasteWithChooser(bool enabled);

signals:
    void pasteFlowStateChanged();
    void hasAccessibilityPermissionChanged();
    void eventTapRunningChanged();
    void nextSlotIndexChanged();
    void shortcutsChanged();
    // Whoever owns the panel shows or hides it; nothing happens unconnected.
    void togglePanelRequested();
    // The paste chord, where the slot is chosen in a window: whoever owns
    // the chooser shows it and answers with pasteSlot. The token, when the
    // desktop gave one, lets the chooser take the focus.
    void chooserRequested(const QString& activationToken);
    void pasteWithChooserChanged();
    void desktopSetupChanged();

private:
    void startPasteFlow();
    void cancelPasteFlow();
    void pasteFromSlot(int digit);
    void copyAndSave();
    // Saves what the clipboard holds, once `change` (when given) changed it.
    void autoSaveClipboard(std::function<void()> change = nullptr, bool selectionFirst = false);
    void pasteThroughDaemon(int digit, const std::function<void()>& typePaste);
    void saveToSlot(int target, int reservation, const QString& text);
    void onConnectionLost();
    void onChordChangedElsewhere(int index, std::optional<KeyChord> chord);
    void onDesktopSetUp(const GlobalKeyboard::SetupOutcome& outcome);
    void loadChords();
    void setDesktopSetup(bool offered, bool settingUp);

    void setPasteFlowState(PasteFlowState state);
    void setPermission(bool granted, const QString& reason, bool keysCanChange = false, QString fix = {});
    void setEventTapRunning(bool running);
    void setNextSlotIndex(int index);
    std::vector<KeyChord> chordList() const;
    // Runs on the main thread after the keyboard thread's answer.
    void defer(std::function<void()> task);
    static bool storedPasteWithChooser();

    DaemonConnector& connector_;
    ClipboardTiming timing_;
    PasteFlowState pasteFlowState_ = PasteFlowState::idle;
    bool hasAccessibilityPermission_ = false;
    QString unavailableReason_;
    QString unavailableFix_;
    bool desktopSetupOffered_ = false;
    bool settingUpDesktop_ = false;
    // Set when the session itself offers no way to the shortcuts.
    std::optional<CapabilityStatus> sessionRefusal_;
    // Why keys cannot be typed into other applications here, if they cannot.
    std::optional<QString> cannotType_;
    bool saidCannotCopy_ = false;
    QString reportedReason_;
    bool eventTapRunning_ = false;
    int nextSlotIndex_ = 1;
    QTimer pasteFlowTimeout_;
    AtomicBool isWaitingForDigit_;
    AtomicBool pasteWithChooser_{storedPasteWithChooser()};  // read by the keyboard thread
    std::array<KeyChord, shortcutCount> chords_;
    SlotReservations reservations_;
    ClipboardReader reader_;
    std::unique_ptr<ClipboardOwner> clipboardOwner_;
    std::shared_ptr<KeyTyper> typer_;
    std::shared_ptr<GlobalKeyboard> keyboard_;  // last: its thread calls into the rest
};

}  // namespace corvelle
