// SPDX-License-Identifier: MIT
#include "services/platform/global_keyboard.h"

#include "services/platform/gnome/gnome_keybindings.h"
#include "services/platform/gnome/gnome_shortcut_setup.h"
#include "services/platform/shared/answer_within.h"
#include "services/platform/shared/serial_worker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace corvelle {

namespace {

using namespace std::chrono_literals;

// A read runs two or three gsettings processes of 2 s at most each.
constexpr auto readLimit = 3s;

const QString notSetUp = QStringLiteral(
    "GNOME lets a program bind keys only through its own keyboard settings, and Corvelle's are not set up there");
const QString setUpFix = QStringLiteral(
    "press \"Set up GNOME shortcuts\" in Corvelle's settings, or run `corvelle setup-shortcuts`; GNOME's Keyboard Shortcuts "
    "settings then list them under Custom Shortcuts");

// The keys are GNOME's: it runs `corvelle save`, `choose` and `toggle`,
// which reach the running application as commands. This back-end only keeps
// GNOME's entries and our settings in step, and only once the user agreed
// to them (our entries exist in GNOME's list).
class GnomeKeybindingsKeyboard final : public GlobalKeyboard {
public:
    explicit GnomeKeybindingsKeyboard(Handlers handlers)
        : handlers_(std::move(handlers)), executable_(QCoreApplication::applicationFilePath())
    {
    }

    // Asked at every check, so that a `corvelle setup-shortcuts` run in a
    // terminal takes effect without a restart.
    std::optional<QString> unavailableReason() override
    {
        const GnomeKeybindings::Read read = readNow();
        std::lock_guard lock(mutex_);
        offersSetup_ = !read.error && read.ours.empty();
        if (read.error)
            return *read.error;
        if (read.ours.empty())
            return notSetUp;
        return failure_;
    }

    QString unavailableFix() override
    {
        std::lock_guard lock(mutex_);
        return offersSetup_ ? setUpFix : QString();
    }

    bool offersSetup() const override
    {
        std::lock_guard lock(mutex_);
        return offersSetup_;
    }

    // Returns at once: GNOME holds the keys whatever we do here. The first
    // grab of a run takes GNOME's keys where the user changed them in
    // GNOME's settings; later ones write ours, changed in our settings.
    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) override
    {
        const bool first = !grabbedOnce_.exchange(true);
        worker_.post([this, chords, first] { keepInStep(chords, first); });
        return std::nullopt;
    }

    std::optional<QString> probeChord(const KeyChord& chord) override
    {
        return answerWithin<std::optional<QString>>(
            [this](auto job) { worker_.post(std::move(job)); },
            [this, chord]() -> std::optional<QString> {
                if (const auto setting = keys_.heldBy(chord))
                    return QStringLiteral("GNOME's setting %1 already uses %2").arg(*setting, chord.displayText());
                return std::nullopt;
            },
            std::nullopt, readLimit);
    }

    void setUp(const std::vector<KeyChord>& chords, std::function<void(SetupOutcome)> done) override
    {
        worker_.post([this, chords, done = std::move(done)] {
            QSettings settings;
            const GnomeShortcutSetup::Outcome outcome = GnomeShortcutSetup::install(keys_, settings, chords, executable_);
            done({outcome.lines, outcome.error});
        });
    }

    // GNOME keeps running the commands; without us they say that Corvelle
    // does not run.
    void releaseChords() override {}
    void refreshDigitWindow() override {}
    bool takesDigits() const override { return false; }
    bool grabIsAProbe() const override { return false; }

private:
    GnomeKeybindings::Read readNow()
    {
        GnomeKeybindings::Read silent;
        silent.error = QStringLiteral("gsettings did not answer within %1 seconds").arg(readLimit.count());
        return answerWithin<GnomeKeybindings::Read>([this](auto job) { worker_.post(std::move(job)); },
                                                     [this] { return keys_.read(); }, silent, readLimit);
    }

    void keepInStep(std::vector<KeyChord> chords, bool first)
    {
        const GnomeKeybindings::Read read = keys_.read();
        if (read.error || read.ours.empty())
            return;
        auto entries = GnomeShortcutSetup::entries(chords, executable_);
        if (!entries)
            return;
        std::vector<GnomeKeybindings::Entry> wanted = std::move(*entries);
        if (first) {
            for (const GnomeKeybindings::Entry& held : read.ours) {
                const int index = GnomeShortcutSetup::chordIndexOf(held.id);
                if (index < 0 || index >= int(wanted.size()) || held.chord == wanted[std::size_t(index)].chord)
                    continue;
                // Keys the user gave it in GNOME's settings, or took from it.
                wanted[std::size_t(index)].chord = held.chord;
                if (handlers_.chordChanged)
                    handlers_.chordChanged(index, held.chord);
            }
        }
        if (sameEntries(wanted, read.ours))
            return;
        const auto error = keys_.install(wanted);
        {
            std::lock_guard lock(mutex_);
            failure_ = error;
        }
        if (error) {
            qWarning().noquote() << "GNOME shortcuts:" << *error;
            handlers_.connectionLost();
        }
    }

    static bool sameEntries(const std::vector<GnomeKeybindings::Entry>& wanted,
                            const std::vector<GnomeKeybindings::Entry>& held)
    {
        if (wanted.size() != held.size())
            return false;
        return std::all_of(wanted.begin(), wanted.end(), [&held](const GnomeKeybindings::Entry& entry) {
            return std::find(held.begin(), held.end(), entry) != held.end();
        });
    }

    Handlers handlers_;
    const QString executable_;
    GnomeKeybindings keys_;
    std::atomic<bool> grabbedOnce_{false};
    mutable std::mutex mutex_;
    bool offersSetup_ = false;
    std::optional<QString> failure_;
    SerialWorker worker_;  // last: its thread ends before the rest goes
};

}  // namespace

std::shared_ptr<GlobalKeyboard> GlobalKeyboard::createGnomeKeybindings(Handlers handlers)
{
    return std::make_shared<GnomeKeybindingsKeyboard>(std::move(handlers));
}

}  // namespace corvelle
