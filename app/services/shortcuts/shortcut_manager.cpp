// SPDX-License-Identifier: MIT
#include "services/shortcuts/shortcut_manager.h"

#include "services/application/console.h"
#include "services/application/desktop_notifications.h"
#include "services/clipboard/application_clipboard_owner.h"
#include "services/clipboard/content_classifier.h"
#include "services/clipboard/slot_text.h"
#include "services/daemon_link/daemon_connector.h"
#include "services/keys/shortcut_chords.h"
#include "services/platform/platform_backends.h"

#include <QSettings>

namespace corvelle {

namespace {

constexpr int pasteFlowWindowMs = 2000;
constexpr int copySettleMs = 100;
// How long the copy's new owner is awaited where every copy takes the
// clipboard (Wayland): the Ctrl+C may be typed by another program (wtype),
// and the focused application copies once it gets to the keys, well past
// the settle time on a busy machine. A Ctrl+C that copies nothing costs
// this wait.
constexpr int copyOwnerWaitMs = 1500;
constexpr int pasteDelayMs = 50;
constexpr std::uint32_t keysymC = 'c';
constexpr std::uint32_t keysymV = 'v';

void log(const QString& text)
{
    printLine(QStringLiteral("[ShortcutManager] ") + text);
}

int storedNextSlotIndex()
{
    const int stored = QSettings().value(QString::fromLatin1(ShortcutManager::nextSlotIndexKey), 0).toInt();
    return stored >= 1 && stored <= 9 ? stored : 1;
}

}  // namespace

std::vector<ShortcutChords::Setting> ShortcutManager::chordSettings()
{
    std::vector<ShortcutChords::Setting> settings;
    for (int i = 0; i < shortcutCount; ++i) {
        settings.push_back({QString::fromLatin1(shortcutNames[i]), QString::fromLatin1(shortcutKeys[i]),
                            *KeyChord::parse(QString::fromLatin1(defaultShortcuts[i]))});
    }
    return settings;
}

ShortcutManager& ShortcutManager::shared()
{
    static ShortcutManager* instance = new ShortcutManager(DaemonConnector::shared());  // lives as long as the process
    return *instance;
}

ShortcutManager::ShortcutManager(DaemonConnector& connector, QObject* parent)
    : ShortcutManager(connector, PlatformBackends::current(), ClipboardTiming::whenConfirmed, Purpose::shortcuts,
                      parent)
{
}

ShortcutManager::ShortcutManager(DaemonConnector& connector, const PlatformBackends& backends,
                                 ClipboardTiming timing, Purpose purpose, QObject* parent)
    : QObject(parent),
      connector_(connector),
      timing_(timing),
      nextSlotIndex_(storedNextSlotIndex()),
      clipboardOwner_(backends.createClipboardOwner())
{
    if (!clipboardOwner_)
        clipboardOwner_ = createApplicationClipboardOwner();
    // The first save then reads at once.
    backends.prepareClipboard();
    loadChords();
    pasteFlowTimeout_.setSingleShot(true);
    pasteFlowTimeout_.setInterval(pasteFlowWindowMs);
    connect(&pasteFlowTimeout_, &QTimer::timeout, this, [this] {
        if (pasteFlowState_ == PasteFlowState::waitingForDigit)
            cancelPasteFlow();
    });
    connect(&connector_, &DaemonConnector::stateApplied, this, [this] { reservations_.stateApplied(); });
    // Not the tray's: that one asks the session bus.
    if (const CapabilityStatus shortcuts = backends.status(CapabilityStatus::Capability::shortcuts);
        !shortcuts.available())
        sessionRefusal_ = shortcuts;
    // Without typing the chords still work, for less: see pasteFromSlot
    // and copyAndSave.
    if (const CapabilityStatus typing = backends.status(CapabilityStatus::Capability::typing); !typing.available())
        cannotType_ = typing.reason;
    auto keyboard = backends.createKeyboard({
        [this](const GlobalKeyPress& key) { handleKeyDown(key); },
        [this] { return isWaitingForDigit_.value(); },
        [this] { defer([this] { onConnectionLost(); }); },
        [this](int index, std::optional<KeyChord> chord) {
            defer([this, index, chord] { onChordChangedElsewhere(index, chord); });
        },
    }, purpose == Purpose::shortcuts);
    typer_ = std::move(keyboard.typer);
    keyboard_ = std::move(keyboard.chords);
    checkPermission();
}

ShortcutManager::~ShortcutManager() = default;

void ShortcutManager::loadChords()
{
    // The file is checked as the recorder checks a chord: it may hold one
    // the recorder refuses, such as Ctrl+C, which would end copying everywhere.
    const std::vector<KeyChord> chords = ShortcutChords::load(QSettings(), chordSettings());
    std::copy(chords.begin(), chords.end(), chords_.begin());
}

void ShortcutManager::setUpDesktopShortcuts()
{
    if (settingUpDesktop_)
        return;
    setDesktopSetup(desktopSetupOffered_, true);
    // The keyboard lives as long as we do, and its thread ends first.
    keyboard_->setUp(chordList(), [this](GlobalKeyboard::SetupOutcome outcome) {
        defer([this, outcome = std::move(outcome)] { onDesktopSetUp(outcome); });
    });
}

void ShortcutManager::onDesktopSetUp(const GlobalKeyboard::SetupOutcome& outcome)
{
    for (const QString& line : outcome.lines)
        log(line);
    if (outcome.error)
        log(QStringLiteral("Setting up the desktop's shortcuts failed: ") + *outcome.error);
    // A chord the desktop held may have moved.
    loadChords();
    emit shortcutsChanged();
    setDesktopSetup(desktopSetupOffered_, false);
    checkPermission();
    if (hasAccessibilityPermission_ && !eventTapRunning_)
        startEventTap();
}

void ShortcutManager::setDesktopSetup(bool offered, bool settingUp)
{
    if (offered == desktopSetupOffered_ && settingUp == settingUpDesktop_)
        return;
    desktopSetupOffered_ = offered;
    settingUpDesktop_ = settingUp;
    emit desktopSetupChanged();
}

void ShortcutManager::checkPermission()
{
    if (sessionRefusal_) {
        setPermission(false, sessionRefusal_->reason, false, sessionRefusal_->fix);
        return;
    }
    if (auto reason = keyboard_->unavailableReason()) {
        setDesktopSetup(keyboard_->offersSetup(), settingUpDesktop_);
        setPermission(false, *reason, false, keyboard_->unavailableFix());
        return;
    }
    setDesktopSetup(false, settingUpDesktop_);
    if (eventTapRunning_) {
        setPermission(true, QString());
        return;
    }
    // Taking the chords is the only way to learn whether another program
    // holds them; they are given back until the shortcuts start.
    if (!keyboard_->grabIsAProbe()) {
        setPermission(true, QString());
        return;
    }
    const auto failure = keyboard_->grabChords(chordList());
    keyboard_->releaseChords();
    setPermission(!failure, failure ? failure->reason : QString(), true);
}

void ShortcutManager::startEventTap()
{
    if (!hasAccessibilityPermission_) {
        log(QStringLiteral("Cannot start event tap: no accessibility permission"));
        return;
    }
    if (eventTapRunning_) {
        log(QStringLiteral("Event tap already running"));
        return;
    }
    if (const auto failure = keyboard_->grabChords(chordList())) {
        log(QStringLiteral("Failed to create event tap - check accessibility permissions"));
        setPermission(false, failure->reason, true);
        return;
    }
    setEventTapRunning(true);
    log(QStringLiteral("Event tap started successfully"));
}

void ShortcutManager::stopEventTap()
{
    keyboard_->releaseChords();
    cancelPasteFlow();
    setEventTapRunning(false);
    log(QStringLiteral("Event tap stopped"));
}

QString ShortcutManager::setShortcut(Shortcut which, const QString& text)
{
    const auto chord = KeyChord::parse(text);
    if (!chord)
        return QStringLiteral("Not a shortcut");
    if (const QString refusal = ShortcutChords::refusal(*chord); !refusal.isEmpty())
        return refusal;
    for (int i = 0; i < shortcutCount; ++i) {
        if (i != which && chords_[i] == *chord)
            return QStringLiteral("Used by another shortcut");
    }
    if (chords_[which] == *chord)
        return QString();
    std::vector<KeyChord> chords = chordList();
    chords[which] = *chord;
    if (eventTapRunning_) {
        if (keyboard_->grabChords(chords)) {
            keyboard_->grabChords(chordList());  // the previous chords stay in force
            return QStringLiteral("Taken by another program");
        }
    } else if (keyboard_->probeChord(*chord)) {
        return QStringLiteral("Taken by another program");
    }
    chords_[which] = *chord;
    QSettings().setValue(QString::fromLatin1(shortcutKeys[which]), chord->toString());
    emit shortcutsChanged();
    // The chord that kept the shortcuts off may be the one just replaced.
    if (!eventTapRunning_)
        checkPermission();
    return QString();
}

void ShortcutManager::pauseChords(bool paused)
{
    if (!eventTapRunning_)
        return;
    if (paused)
        keyboard_->releaseChords();
    else if (const auto failure = keyboard_->grabChords(chordList()))
        log(QStringLiteral("Global shortcuts unavailable: ") + failure->reason);
}

void ShortcutManager::handleKeyDown(const GlobalKeyPress& key)
{
    switch (key.kind) {
    case GlobalKeyPress::Kind::chord:
        switch (Shortcut(key.chordIndex)) {
        case pasteShortcut:
            // Where the digit row cannot be taken, a window of ours that
            // has the focus reads the digit instead.
            if (pasteWithChooser_.value() || !keyboard_->takesDigits()) {
                defer([this, token = key.activationToken] { emit chooserRequested(token); });
                return;
            }
            isWaitingForDigit_.setValue(true);
            defer([this] { startPasteFlow(); });
            return;
        case saveShortcut:
            defer([this] { copyAndSave(); });
            return;
        case toggleShortcut:
            defer([this] { emit togglePanelRequested(); });
            return;
        }
        return;
    case GlobalKeyPress::Kind::digit:
        if (!isWaitingForDigit_.value())
            return;
        isWaitingForDigit_.setValue(false);
        defer([this, digit = key.digit] { pasteFromSlot(digit); });
        return;
    case GlobalKeyPress::Kind::otherKey:
        if (!isWaitingForDigit_.value())
            return;
        isWaitingForDigit_.setValue(false);
        defer([this] { cancelPasteFlow(); });
        return;
    }
}

void ShortcutManager::setPasteWithChooser(bool enabled)
{
    if (enabled == pasteWithChooser_.value())
        return;
    pasteWithChooser_.setValue(enabled);
    QSettings().setValue(QString::fromLatin1(pasteWithChooserKey), enabled);
    emit pasteWithChooserChanged();
}

void ShortcutManager::pasteSlot(int slotIndex)
{
    if (slotIndex >= 1 && slotIndex <= 9)
        pasteFromSlot(slotIndex);
}

bool ShortcutManager::storedPasteWithChooser()
{
    return QSettings().value(QString::fromLatin1(pasteWithChooserKey), false).toBool();
}

void ShortcutManager::startPasteFlow()
{
    setPasteFlowState(PasteFlowState::waitingForDigit);
    pasteFlowTimeout_.start();  // a second chord restarts the window
}

void ShortcutManager::cancelPasteFlow()
{
    setPasteFlowState(PasteFlowState::idle);
    isWaitingForDigit_.setValue(false);
    pasteFlowTimeout_.stop();
    keyboard_->refreshDigitWindow();
}

void ShortcutManager::pasteFromSlot(int digit)
{
    setPasteFlowState(PasteFlowState::idle);
    pasteFlowTimeout_.stop();
    const bool atOnce = timing_ == ClipboardTiming::whenConfirmed && clipboardOwner_->confirmsOwnership();
    const auto typePaste = [this, digit, atOnce] {
        // The typer may have lost its grant since start (a portal's
        // session that the desktop ended, a refusal).
        if (cannotType_ || typer_->unavailableReason()) {
            DesktopNotifications::shared().post(QStringLiteral("Corvelle"),
                                                QStringLiteral("Slot %1 is on the clipboard: press Ctrl+V").arg(digit),
                                                QStringLiteral("paste"));
            return;
        }
        // Where the owner confirmed the selection, it answers the paste;
        // the daemon's copy tool gives no such word.
        if (atOnce)
            typer_->typeWithCtrl(keysymV);
        else
            QTimer::singleShot(pasteDelayMs, this, [this] { typer_->typeWithCtrl(keysymV); });
    };
    const auto failed = [this](const QString& reason) {
        log(QStringLiteral("Paste failed: ") + reason);
        typer_->beep();
    };
    QString text;
    for (const ClipboardSlot& slot : connector_.clipboardSlots()) {
        if (slot.slotIndex == digit)
            text = slot.content;
    }
    // A key goes on the clipboard marked so that clipboard history tools do
    // not keep it: the daemon's copy tool offers the text alone.
    const bool secret = !text.isEmpty() && ContentClassifier::classify(text).type == ContentType::apiKey;
    if (!atOnce && !secret) {
        pasteThroughDaemon(digit, typePaste);
        return;
    }
    // The slots as last heard: without the daemon they may be out of date.
    if (atOnce && connector_.connectionState() != DaemonConnector::ConnectionState::connected)
        return failed(QStringLiteral("Not connected to daemon"));
    if (text.isEmpty())
        return failed(QStringLiteral("Slot %1 is empty").arg(digit));
    clipboardOwner_->offerText(text, secret, [typePaste, failed](bool offered) {
        if (offered)
            typePaste();
        else
            failed(QStringLiteral("the clipboard did not take the text"));
    });
}

void ShortcutManager::pasteThroughDaemon(int digit, const std::function<void()>& typePaste)
{
    connector_.pasteSlot(digit)
        .then(this, [typePaste](const QString&) { typePaste(); })
        .onFailed(this, [this](const DaemonError& error) {
            log(QStringLiteral("Paste failed: ") + error.description());
            typer_->beep();
        });
}

void ShortcutManager::copyAndSave()
{
    // Also once the desktop refused or ended the typer's grant.
    const std::optional<QString> cannotType = cannotType_ ? cannotType_ : typer_->unavailableReason();
    if (cannotType) {
        if (!saidCannotCopy_) {
            saidCannotCopy_ = true;
            log(QStringLiteral("Cannot type Ctrl+C here (%1): the save shortcut saves what the clipboard holds")
                    .arg(*cannotType));
        }
        autoSaveClipboard();
        return;
    }
    if (timing_ == ClipboardTiming::fixedWaits) {
        typer_->typeWithCtrl(keysymC);
        QTimer::singleShot(copySettleMs, this, [this] { autoSaveClipboard(); });
        return;
    }
    // Read as soon as the application takes the clipboard with its copy;
    // one that owns it already may change its text without saying so, and
    // is read after the fixed wait instead. A typer that cannot lift the
    // user's keys types a Ctrl+C that copies nothing while the chord is
    // still held: the text selected is read first, and the copy only made
    // where nothing is selected.
    autoSaveClipboard([this] { typer_->typeWithCtrl(keysymC); }, !typer_->overridesHeldKeys());
}

void ShortcutManager::autoSaveClipboard(std::function<void()> change, bool selectionFirst)
{
    // The slot is taken now, in the order of the chords, however long the
    // read takes and whatever other saves are still on their way.
    const int target = reservations_.pick(connector_.clipboardSlots(), nextSlotIndex_);
    const int reservation = reservations_.reserve(target);
    ClipboardWants wants;
    wants.textBytes = maxSlotRequestBytes;
    wants.selectionFirst = selectionFirst;
    auto done = [this, target, reservation](ClipboardContents contents) {
        if (contents.nothingCopied) {
            // What the clipboard holds is from before: saved again, it
            // would pass for the selection.
            reservations_.release(reservation);
            log(QStringLiteral("Nothing was copied: the clipboard is unchanged and was not saved"));
            DesktopNotifications::shared().post(QStringLiteral("Corvelle"),
                                                QStringLiteral("Nothing was copied: select text, then save again"),
                                                QStringLiteral("save"));
            return;
        }
        if (contents.error) {
            reservations_.release(reservation);
            log(QStringLiteral("Auto-save to slot failed: ") + *contents.error);
            return;
        }
        if (!contents.text || contents.text->isEmpty()) {
            reservations_.release(reservation);
            return;
        }
        saveToSlot(target, reservation, cutToSlotSize(*contents.text));
    };
    if (change)
        reader_.readAfterChange(wants, std::move(change), std::chrono::milliseconds(copyOwnerWaitMs),
                                std::chrono::milliseconds(copySettleMs), std::move(done));
    else
        reader_.read(wants, std::move(done));
}

void ShortcutManager::saveToSlot(int target, int reservation, const QString& text)
{
    // The daemon's refusal is a failure too: the slot did not change, so
    // the counter does not move either.
    connector_
        .sendCheckedRequest(QStringLiteral("clipboard.set_slot"),
                            {{QStringLiteral("slot_index"), qint64(target)}, {QStringLiteral("content"), text}})
        .then(this, [this, reservation, text] {
            reservations_.answered(reservation, text, connector_.clipboardSlots());
            setNextSlotIndex(nextSlotIndex_ % 9 + 1);
        })
        .onFailed(this, [this, reservation](const DaemonError& error) {
            reservations_.release(reservation);
            log(QStringLiteral("Auto-save to slot failed: ") + error.description());
        });
}

// The user gave one of our chords other keys in the desktop's own settings:
// ours follow, or the next grab would undo the choice.
void ShortcutManager::onChordChangedElsewhere(int index, std::optional<KeyChord> chord)
{
    if (index < 0 || index >= shortcutCount)
        return;
    if (!chord) {
        log(QStringLiteral("%1 has no keys our settings can hold in the desktop's shortcut settings")
                .arg(QString::fromLatin1(shortcutNames[index])));
        return;
    }
    if (chords_[index] == *chord)
        return;
    chords_[index] = *chord;
    QSettings().setValue(QString::fromLatin1(shortcutKeys[index]), chord->toString());
    emit shortcutsChanged();
}

void ShortcutManager::onConnectionLost()
{
    cancelPasteFlow();
    setEventTapRunning(false);
    const auto reason = keyboard_->unavailableReason();
    setPermission(false, reason.value_or(QStringLiteral("The shortcuts were lost; taking them again")));
}

void ShortcutManager::setPasteFlowState(PasteFlowState state)
{
    if (state == pasteFlowState_)
        return;
    pasteFlowState_ = state;
    emit pasteFlowStateChanged();
}

void ShortcutManager::setPermission(bool granted, const QString& reason, bool keysCanChange, QString fix)
{
    if (keysCanChange)
        fix = QStringLiteral("choose other keys in Settings > Global Shortcuts");
    // The poll re-checks every 2 seconds: say each new reason once.
    if (!granted && reason != reportedReason_)
        log(QStringLiteral("Global shortcuts unavailable: ") + CapabilityStatus::reasonWithFix(reason, fix));
    reportedReason_ = granted ? QString() : reason;
    if (granted == hasAccessibilityPermission_ && reason == unavailableReason_ && fix == unavailableFix_)
        return;
    hasAccessibilityPermission_ = granted;
    unavailableReason_ = reason;
    unavailableFix_ = granted ? QString() : fix;
    emit hasAccessibilityPermissionChanged();
}

void ShortcutManager::setEventTapRunning(bool running)
{
    if (running == eventTapRunning_)
        return;
    eventTapRunning_ = running;
    emit eventTapRunningChanged();
}

void ShortcutManager::setNextSlotIndex(int index)
{
    nextSlotIndex_ = index;
    QSettings().setValue(QString::fromLatin1(nextSlotIndexKey), index);
    emit nextSlotIndexChanged();
}

std::vector<KeyChord> ShortcutManager::chordList() const
{
    return {chords_.begin(), chords_.end()};
}

void ShortcutManager::defer(std::function<void()> task)
{
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

}  // namespace corvelle
