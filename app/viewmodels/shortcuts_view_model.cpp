// SPDX-License-Identifier: MIT
#include "viewmodels/shortcuts_view_model.h"

#include "services/platform/platform_backends.h"
#include "services/shortcuts/shortcut_manager.h"

#include <array>

namespace corvelle {

namespace {

// The shortcut of each row, top to bottom.
constexpr std::array<ShortcutManager::Shortcut, ShortcutManager::shortcutCount> rowShortcuts = {
    ShortcutManager::toggleShortcut, ShortcutManager::saveShortcut, ShortcutManager::pasteShortcut};

QString keysSuffix(ShortcutManager::Shortcut shortcut, bool takesDigits)
{
    switch (shortcut) {
    case ShortcutManager::saveShortcut:
        return QStringLiteral(" (cycles slots 1-9)");
    case ShortcutManager::pasteShortcut:
        return takesDigits ? QStringLiteral(", then 1-9") : QStringLiteral(", then choose the slot");
    case ShortcutManager::toggleShortcut:
        break;
    }
    return QString();
}

}  // namespace

ShortcutsViewModel::ShortcutsViewModel(QObject* parent) : ShortcutsViewModel(ShortcutManager::shared(), parent) {}

ShortcutsViewModel::ShortcutsViewModel(ShortcutManager& manager, QObject* parent) : QObject(parent), manager_(manager)
{
    connect(&manager_, &ShortcutManager::hasAccessibilityPermissionChanged, this, &ShortcutsViewModel::statusChanged);
    connect(&manager_, &ShortcutManager::eventTapRunningChanged, this, &ShortcutsViewModel::statusChanged);
    connect(&manager_, &ShortcutManager::desktopSetupChanged, this, &ShortcutsViewModel::statusChanged);
    connect(&manager_, &ShortcutManager::shortcutsChanged, this, &ShortcutsViewModel::keyTextsChanged);
    connect(&manager_, &ShortcutManager::pasteWithChooserChanged, this, &ShortcutsViewModel::pasteWithChooserChanged);
}

ShortcutsViewModel::~ShortcutsViewModel()
{
    cancelRecording();
}

bool ShortcutsViewModel::active() const
{
    return manager_.eventTapRunning() && manager_.hasAccessibilityPermission();
}

QString ShortcutsViewModel::statusText() const
{
    return active() ? QStringLiteral("Active") : QStringLiteral("Unavailable");
}

QString ShortcutsViewModel::reason() const
{
    if (active())
        return QString();
    const QString reason = manager_.unavailableReason();
    if (reason.isEmpty())
        return QStringLiteral("Starting...");
    // As `corvelle doctor` says it.
    return CapabilityStatus::reasonWithFix(reason, manager_.unavailableFix());
}

bool ShortcutsViewModel::setupOffered() const
{
    return !active() && manager_.desktopSetupOffered();
}

bool ShortcutsViewModel::settingUp() const
{
    return manager_.settingUpDesktop();
}

void ShortcutsViewModel::setUpDesktopShortcuts()
{
    manager_.setUpDesktopShortcuts();
}

QStringList ShortcutsViewModel::names()
{
    QStringList names;
    for (ShortcutManager::Shortcut shortcut : rowShortcuts)
        names.append(QString::fromLatin1(ShortcutManager::shortcutNames[shortcut]));
    return names;
}

QStringList ShortcutsViewModel::keyTexts() const
{
    QStringList texts;
    for (ShortcutManager::Shortcut shortcut : rowShortcuts)
        texts.append(manager_.shortcut(shortcut).displayText() + keysSuffix(shortcut, manager_.takesDigits()));
    return texts;
}

void ShortcutsViewModel::setWindow(QObject* object)
{
    auto* window = qobject_cast<QWindow*>(object);
    if (window == window_)
        return;
    cancelRecording();
    disconnect(windowVisibility_);
    window_ = window;
    // Closed by the window manager or hidden otherwise, the window can no
    // longer take the chord, and the chords, given back for the recording,
    // would stay off while the section still said "Active".
    if (window_) {
        windowVisibility_ = connect(window_, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
            if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                cancelRecording();
        });
    }
    emit windowChanged();
}

bool ShortcutsViewModel::pasteWithChooser() const
{
    return manager_.pasteWithChooser();
}

void ShortcutsViewModel::setPasteWithChooser(bool enabled)
{
    manager_.setPasteWithChooser(enabled);
}

void ShortcutsViewModel::tryAgain()
{
    manager_.checkPermission();
    if (manager_.hasAccessibilityPermission() && !manager_.eventTapRunning())
        manager_.startEventTap();
}

void ShortcutsViewModel::startRecording(int row)
{
    if (row < 0 || row >= ShortcutManager::shortcutCount)
        return;
    if (recordingRow_ < 0)
        manager_.pauseChords(true);
    setRecordingRow(row);
}

void ShortcutsViewModel::cancelRecording()
{
    if (recordingRow_ < 0)
        return;
    setRecordingRow(-1);
    manager_.pauseChords(false);
}

void ShortcutsViewModel::recordKey(int key, int modifiers)
{
    if (recordingRow_ < 0)
        return;
    if (key == Qt::Key_Escape) {
        cancelRecording();
        return;
    }
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_AltGr: case Qt::Key_CapsLock: case Qt::Key_NumLock:
        return;  // the key itself is still to come
    default:
        break;
    }
    const int row = recordingRow_;
    setRecordingRow(-1);
    manager_.pauseChords(false);
    const QString chord = chordText(key, Qt::KeyboardModifiers(modifiers));
    if (chord.isEmpty()) {
        setError(row, QStringLiteral("Needs Ctrl, Alt or Super and a letter, digit or F-key"));
        return;
    }
    apply(row, chord);
}

void ShortcutsViewModel::reset(int row)
{
    if (row >= 0 && row < ShortcutManager::shortcutCount)
        apply(row, QString::fromLatin1(ShortcutManager::defaultShortcuts[rowShortcuts[row]]));
}

QString ShortcutsViewModel::chordText(int key, Qt::KeyboardModifiers modifiers)
{
    QString keyName;
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        keyName = QChar(key);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        keyName = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Shift alone would take a capital letter from every program.
    const auto chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (keyName.isEmpty() || !(modifiers & chordModifiers))
        return QString();
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    parts << keyName;
    return parts.join(QLatin1Char('+'));
}

void ShortcutsViewModel::apply(int row, const QString& chord)
{
    setError(row, manager_.setShortcut(rowShortcuts[row], chord));
}

void ShortcutsViewModel::setError(int row, const QString& error)
{
    if (errors_.at(row) == error)
        return;
    errors_[row] = error;
    emit errorsChanged();
}

void ShortcutsViewModel::setRecordingRow(int row)
{
    if (row == recordingRow_)
        return;
    recordingRow_ = row;
    // While recording, the keyboard is ours alone: a chord another program
    // holds would otherwise go to that program and never be seen here.
    const bool grab = row >= 0 && window_;
    if (window_ && grab != keyboardGrabbed_)
        window_->setKeyboardGrabEnabled(grab);
    keyboardGrabbed_ = grab;
    emit recordingRowChanged();
}

}  // namespace corvelle
