// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvelle {

class ShortcutManager;

// The settings window's "Global Shortcuts" section: whether the shortcuts
// work and why not, and the three chords as the user records them, one row
// each: Toggle Panel, Save to Slot, Paste from Slot.
class ShortcutsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY statusChanged)
    // "Set up GNOME shortcuts": shown where the desktop's own settings can
    // hold the chords and do not yet; pressing it is the user's consent.
    Q_PROPERTY(bool setupOffered READ setupOffered NOTIFY statusChanged)
    Q_PROPERTY(bool settingUp READ settingUp NOTIFY statusChanged)
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(QStringList keyTexts READ keyTexts NOTIFY keyTextsChanged)
    Q_PROPERTY(QStringList errors READ errors NOTIFY errorsChanged)
    Q_PROPERTY(int recordingRow READ recordingRow NOTIFY recordingRowChanged)
    // The paste chord shows a window to choose the slot in, instead of
    // waiting for a digit typed anywhere.
    Q_PROPERTY(bool pasteWithChooser READ pasteWithChooser WRITE setPasteWithChooser NOTIFY pasteWithChooserChanged)
    // The window the section is in: it takes the keyboard while recording,
    // and a recording ends when it is closed or hidden. A QObject, as the
    // QML tools know no window type of this module's imports.
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit ShortcutsViewModel(QObject* parent = nullptr);
    ShortcutsViewModel(ShortcutManager& manager, QObject* parent);
    ~ShortcutsViewModel() override;

    bool active() const;
    QString statusText() const;
    QString reason() const;
    bool setupOffered() const;
    bool settingUp() const;
    static QStringList names();
    QStringList keyTexts() const;
    QStringList errors() const { return errors_; }
    int recordingRow() const { return recordingRow_; }
    QObject* window() const { return window_; }
    void setWindow(QObject* window);
    bool pasteWithChooser() const;
    void setPasteWithChooser(bool enabled);

    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void setUpDesktopShortcuts();
    Q_INVOKABLE void startRecording(int row);
    Q_INVOKABLE void cancelRecording();
    // A key press while recording: modifiers alone wait for the key; a
    // chord with no modifier, or one that cannot be taken, is refused.
    Q_INVOKABLE void recordKey(int key, int modifiers);
    Q_INVOKABLE void reset(int row);

    // "Super+C" from a Qt key and modifiers, or empty for a key we cannot take.
    static QString chordText(int key, Qt::KeyboardModifiers modifiers);

signals:
    void statusChanged();
    void keyTextsChanged();
    void errorsChanged();
    void recordingRowChanged();
    void windowChanged();
    void pasteWithChooserChanged();

private:
    void apply(int row, const QString& chord);
    void setError(int row, const QString& error);
    void setRecordingRow(int row);

    ShortcutManager& manager_;
    QStringList errors_{QString(), QString(), QString()};
    int recordingRow_ = -1;
    QPointer<QWindow> window_;
    QMetaObject::Connection windowVisibility_;
    bool keyboardGrabbed_ = false;
};

}  // namespace corvelle
