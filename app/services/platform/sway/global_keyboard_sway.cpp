// SPDX-License-Identifier: MIT
#include "services/platform/global_keyboard.h"

#include "services/platform/shared/answer_within.h"
#include "services/platform/shared/wake_queue.h"
#include "services/platform/sway/sway_binding_record.h"
#include "services/platform/sway/sway_bindings.h"
#include "services/platform/sway/sway_ipc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <poll.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

constexpr std::uint32_t keysymEscape = 0xff1b;
// The physical 1-9 row in xkb key codes: the row, not what the layout
// prints on it.
constexpr int firstDigitCode = 10;
constexpr int digitCount = 9;
// A compositor that does not answer must not hang the main thread.
constexpr auto answerLimit = std::chrono::seconds(2);
// What our bindings run: sway does nothing and tells the subscribers.
const QString tag = QStringLiteral("nop corvelle ");

struct Binding {
    QString bind;    // the command that makes it
    QString remove;  // the command that takes it away again
};

Binding chordBinding(const KeyChord& chord, int index)
{
    const QString combo = sway_bindings::comboOf(chord);
    return {QStringLiteral("bindsym --no-repeat %1 %2chord %3").arg(combo, tag).arg(index),
            QStringLiteral("unbindsym %1").arg(combo)};
}

Binding digitBinding(const QString& modifiers, int digit)
{
    const QString code = QString::number(firstDigitCode + digit - 1);
    const QString combo = modifiers.isEmpty() ? code : modifiers + QLatin1Char('+') + code;
    return {QStringLiteral("bindcode --no-repeat %1 %2digit %3").arg(combo, tag).arg(digit),
            QStringLiteral("unbindcode %1").arg(combo)};
}

const Binding escapeBinding = {QStringLiteral("bindsym --no-repeat Escape ") + tag + QStringLiteral("escape"),
                               QStringLiteral("unbindsym Escape")};

// The combo a removal names, normalized: "unbindsym Mod4+c" gives "c+mod4".
QString comboOfRemoval(const QString& removal)
{
    return sway_bindings::normalized(removal.section(QLatin1Char(' '), -1));
}

class SwayGlobalKeyboard final : public GlobalKeyboard {
public:
    SwayGlobalKeyboard(Handlers handlers, QString socketPath, std::shared_ptr<KeyTyper> typer)
        : handlers_(std::move(handlers)), socketPath_(std::move(socketPath)), typer_(std::move(typer))
    {
        thread_ = std::thread([this] { run(); });
    }

    ~SwayGlobalKeyboard() override
    {
        jobs_.stop();
        thread_.join();
    }

    std::optional<QString> unavailableReason() override
    {
        return call<std::optional<QString>>([this] { return connect(); }, QStringLiteral("sway does not answer"));
    }

    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) override
    {
        return call<std::optional<GrabFailure>>([this, chords] { return doGrabChords(chords); },
                                                GrabFailure{0, QStringLiteral("sway does not answer")});
    }

    std::optional<QString> probeChord(const KeyChord& chord) override
    {
        return call<std::optional<QString>>([this, chord]() -> std::optional<QString> {
            if (auto reason = connect())
                return reason;
            const auto taken = takenInConfig();
            if (!taken)
                return commands_.error();
            return takenReason(chord, *taken);
        }, QStringLiteral("sway does not answer"));
    }

    void releaseChords() override
    {
        post([this] { removeAll(); });
    }

    void refreshDigitWindow() override
    {
        post([this] { syncStage(); });
    }

private:
    // ---- calls from other threads

    void post(std::function<void()> command) { jobs_.post(std::move(command)); }

    template <class T>
    T call(std::function<T()> work, T whenSilent)
    {
        return answerWithin([this](std::function<void()> job) { post(std::move(job)); }, std::move(work),
                            std::move(whenSilent), answerLimit);
    }

    // ---- the keyboard thread

    void run()
    {
        // Its folder is made here: no file-system call on the caller's thread.
        record_.emplace();
        while (true) {
            pollfd fds[2] = {{jobs_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (!jobs_.runPosted())
                break;
            if (fds[1].revents != 0 && events_.isOpen())
                readEvent();
        }
        if (commands_.isOpen())
            removeAll();
    }

    // Both connections up, or why not. The first connection to a sway
    // removes what a crashed run of ours left bound there.
    std::optional<QString> connect()
    {
        if (commands_.isOpen() && events_.isOpen())
            return std::nullopt;
        if (socketPath_.isEmpty())
            return QStringLiteral("SWAYSOCK is not set: not a sway session");
        if (auto problem = commands_.open(socketPath_))
            return *problem;
        if (auto problem = events_.open(socketPath_)) {
            commands_.close();
            return *problem;
        }
        // Workspace events: sway says "reload" there once it has read its
        // configuration again.
        const auto subscribed = events_.request(SwayIpc::subscribe, R"(["binding","workspace"])");
        if (!subscribed || !QJsonDocument::fromJson(*subscribed).object().value(QStringLiteral("success")).toBool()) {
            const QString why = events_.error();
            disconnect();
            return QStringLiteral("sway refused binding events") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        }
        removeStale();
        return std::nullopt;
    }

    void disconnect()
    {
        commands_.close();
        events_.close();
    }

    // After a crash sway still runs our commands for the chords; they
    // would be replaced when we bind the same chords, but not when the
    // user has chosen others since.
    void removeStale()
    {
        const auto config = takenInConfig();
        if (!config)
            return;
        QStringList removals;
        for (const QString& removal : record_->load()) {
            // A combo sway's configuration binds now is the user's, since a
            // reload dropped ours.
            if (!config->contains(comboOfRemoval(removal)))
                removals.append(removal);
        }
        if (!removals.isEmpty())
            runEach(removals);
        record_->save({});
    }

    void lose()
    {
        disconnect();
        chords_.clear();
        chordBindings_.clear();
        stageBindings_.clear();
        handlers_.connectionLost();
    }

    struct Outcome {
        std::vector<bool> succeeded;  // one per command
        QString firstError;           // empty when all succeeded
        bool delivered = false;       // false: the connection broke
    };

    // Runs the commands in one request; sway answers for each.
    Outcome runEach(const QStringList& commands)
    {
        Outcome outcome;
        const auto answer = commands_.request(SwayIpc::runCommand, commands.join(QStringLiteral("; ")).toUtf8());
        if (!answer) {
            outcome.firstError = commands_.error();
            outcome.succeeded.assign(std::size_t(commands.size()), false);
            return outcome;
        }
        outcome.delivered = true;
        const QJsonArray results = QJsonDocument::fromJson(*answer).array();
        for (qsizetype i = 0; i < commands.size(); ++i) {
            const QJsonObject result = results.at(i).toObject();
            const bool ok = result.value(QStringLiteral("success")).toBool();
            outcome.succeeded.push_back(ok);
            if (!ok && outcome.firstError.isEmpty()) {
                const QString error = result.value(QStringLiteral("error")).toString();
                outcome.firstError = QStringLiteral("sway refused “%1”: %2")
                                         .arg(commands.at(i), error.isEmpty() ? QStringLiteral("no answer") : error);
            }
        }
        return outcome;
    }

    // The combos sway's own configuration binds (normalized), or nothing
    // when it did not say.
    std::optional<QSet<QString>> takenInConfig()
    {
        const auto answer = commands_.request(SwayIpc::getConfig, QByteArray());
        if (!answer)
            return std::nullopt;
        const QJsonObject reply = QJsonDocument::fromJson(*answer).object();
        QString text = reply.value(QStringLiteral("config")).toString();
        // sway 1.7 sends the main file alone, without what it includes;
        // newer sways add the included files here.
        for (const QJsonValue& included : reply.value(QStringLiteral("included_configs")).toArray())
            text += QLatin1Char('\n') + included.toObject().value(QStringLiteral("variable_substituted_contents")).toString();
        return sway_bindings::boundInConfig(text);
    }

    std::optional<QString> takenReason(const KeyChord& chord, const QSet<QString>& taken) const
    {
        if (!taken.contains(sway_bindings::normalized(sway_bindings::comboOf(chord))))
            return std::nullopt;
        return chord.displayText() + QStringLiteral(": Taken by another program (sway's configuration binds it)");
    }

    // Bindings made at run time go to sway's current mode; made in another
    // mode they would act only there.
    std::optional<QString> notInDefaultMode()
    {
        const auto answer = commands_.request(SwayIpc::getBindingState, QByteArray());
        if (!answer)
            return commands_.error();
        const QString mode = QJsonDocument::fromJson(*answer).object().value(QStringLiteral("name")).toString();
        if (mode == QLatin1String("default"))
            return std::nullopt;
        return QStringLiteral("sway is in its “%1” mode; the shortcuts are bound once it is back in the default mode")
            .arg(mode);
    }

    std::optional<GrabFailure> doGrabChords(const std::vector<KeyChord>& chords)
    {
        removeAll();
        if (auto reason = connect())
            return GrabFailure{0, *reason};
        if (auto reason = notInDefaultMode())
            return GrabFailure{0, *reason};
        const auto taken = takenInConfig();
        if (!taken)
            return GrabFailure{0, commands_.error()};
        std::vector<Binding> bindings;
        for (std::size_t i = 0; i < chords.size(); ++i) {
            if (auto reason = takenReason(chords[i], *taken))
                return GrabFailure{int(i), *reason};
            bindings.push_back(chordBinding(chords[i], int(i)));
        }
        if (auto failure = bindAll(bindings, chordBindings_))
            return GrabFailure{failure->first, failure->second};
        chords_ = chords;
        return std::nullopt;
    }

    // Makes every binding or none; the index of the first that failed and
    // why. What is made is added to `held` and to the record first, so a
    // crash halfway leaves nothing unrecorded.
    std::optional<std::pair<int, QString>> bindAll(const std::vector<Binding>& bindings, std::vector<Binding>& held)
    {
        QStringList binds;
        for (const Binding& binding : bindings) {
            binds.append(binding.bind);
            held.push_back(binding);
        }
        saveRecord();
        const Outcome outcome = runEach(binds);
        if (outcome.firstError.isEmpty())
            return std::nullopt;
        const int failed = int(std::find(outcome.succeeded.begin(), outcome.succeeded.end(), false) - outcome.succeeded.begin());
        held.resize(held.size() - bindings.size());
        QStringList undo;
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            if (outcome.succeeded[i])
                undo.append(bindings[i].remove);
        }
        if (!undo.isEmpty())
            runEach(undo);
        saveRecord();
        if (!outcome.delivered)
            lose();
        return std::make_pair(failed, outcome.firstError);
    }

    void unbind(std::vector<Binding>& held)
    {
        if (held.empty())
            return;
        QStringList removals;
        for (const Binding& binding : held)
            removals.append(binding.remove);
        held.clear();
        if (commands_.isOpen() && !runEach(removals).delivered) {
            lose();
            return;
        }
        saveRecord();
    }

    void removeAll()
    {
        unbind(stageBindings_);
        unbind(chordBindings_);
        chords_.clear();
    }

    void saveRecord()
    {
        QStringList removals;
        for (const auto* held : {&chordBindings_, &stageBindings_}) {
            for (const Binding& binding : *held)
                removals.append(binding.remove);
        }
        record_->save(removals);
    }

    // ---- the paste stage

    void syncStage()
    {
        const bool wanted = !chords_.empty() && handlers_.wantsDigits();
        if (!wanted) {
            unbind(stageBindings_);
            return;
        }
        if (!stageBindings_.empty() || !commands_.isOpen())
            return;
        std::vector<Binding> bindings;
        const QString modifiers = sway_bindings::modifiersOf(stageModifiers_);
        for (int digit = 1; digit <= digitCount; ++digit) {
            bindings.push_back(digitBinding(QString(), digit));
            if (!modifiers.isEmpty())
                bindings.push_back(digitBinding(modifiers, digit));
        }
        // An Escape of sway's own configuration stays the user's.
        const auto taken = takenInConfig();
        if (taken && !taken->contains(sway_bindings::normalized(QStringLiteral("Escape"))))
            bindings.push_back(escapeBinding);
        bindAll(bindings, stageBindings_);
    }

    void readEvent()
    {
        const auto message = events_.readMessage();
        if (!message) {
            lose();
            return;
        }
        const QJsonObject event = QJsonDocument::fromJson(message->payload).object();
        if (message->type == SwayIpc::workspaceEvent
            && event.value(QStringLiteral("change")).toString() == QLatin1String("reload")) {
            onReload();
            return;
        }
        if (message->type != SwayIpc::bindingEvent)
            return;
        const QString command =
            event.value(QStringLiteral("binding")).toObject().value(QStringLiteral("command")).toString();
        if (event.value(QStringLiteral("change")).toString() == QLatin1String("run") && command.startsWith(tag))
            onOurBinding(command.mid(tag.size()));
    }

    // A reload drops every binding made at run time: ours are made again,
    // unless the new configuration binds a chord itself; then the manager
    // hears that the chords are lost, says why and tries again.
    void onReload()
    {
        if (chords_.empty())
            return;
        const std::vector<KeyChord> chords = chords_;
        chords_.clear();
        chordBindings_.clear();
        stageBindings_.clear();
        saveRecord();
        if (doGrabChords(chords))
            handlers_.connectionLost();
    }

    void onOurBinding(const QString& what)
    {
        static const QRegularExpression numbered(QStringLiteral("^(chord|digit) (\\d+)$"));
        const auto match = numbered.match(what);
        if (match.hasMatch() && match.captured(1) == QLatin1String("chord")) {
            const int index = match.captured(2).toInt();
            if (index < 0 || std::size_t(index) >= chords_.size())
                return;  // a binding of another run, gone once we bind ours
            stageModifiers_ = chords_[std::size_t(index)].modifiers;
            handlers_.keyPressed({GlobalKeyPress::Kind::chord, index, 0, {}});
            syncStage();
        } else if (match.hasMatch() && !stageBindings_.empty()) {
            const int digit = match.captured(2).toInt();
            if (digit < 1 || digit > digitCount)
                return;
            handlers_.keyPressed({GlobalKeyPress::Kind::digit, -1, digit, {}});
            unbind(stageBindings_);
        } else if (what == QLatin1String("escape") && !stageBindings_.empty()) {
            handlers_.keyPressed({GlobalKeyPress::Kind::otherKey, -1, 0, {}});
            unbind(stageBindings_);
            // The binding swallowed the key; the application was meant to
            // have it, and gets it now that nothing of ours takes it.
            if (typer_)
                typer_->typeKey(keysymEscape);
        }
    }

    Handlers handlers_;
    const QString socketPath_;
    std::shared_ptr<KeyTyper> typer_;
    std::thread thread_;
    WakeQueue jobs_;

    // Owned by the keyboard thread.
    SwayIpc commands_;
    SwayIpc events_;  // subscribed to binding events
    std::optional<SwayBindingRecord> record_;
    std::vector<KeyChord> chords_;
    std::vector<Binding> chordBindings_;
    std::vector<Binding> stageBindings_;
    std::uint8_t stageModifiers_ = 0;
};

}  // namespace

std::shared_ptr<GlobalKeyboard> GlobalKeyboard::createSway(Handlers handlers, const QString& socketPath,
                                                           std::shared_ptr<KeyTyper> typer)
{
    return std::make_shared<SwayGlobalKeyboard>(std::move(handlers), socketPath, std::move(typer));
}

}  // namespace corvelle
