// SPDX-License-Identifier: MIT
#include "services/platform/global_keyboard.h"

#include "services/platform/portal/desktop_portal.h"
#include "services/platform/portal/portal_triggers.h"
#include "services/platform/shared/chord_actions.h"
#include "services/platform/shared/serial_worker.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

// One entry of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace

}  // namespace corvelle

Q_DECLARE_METATYPE(corvelle::PortalShortcut)

namespace corvelle {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

using namespace std::chrono_literals;
using Answer = DesktopPortal::Answer;
using Clock = DesktopPortal::Clock;

const QString globalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Shortcuts need an application id (GNOME 50 refuses a session without one;
// GNOME 48's dialog turns the request down): a host program registers it,
// and the portal takes it only with an installed desktop entry of that name.
const QString desktopEntry = DesktopPortal::appId + QStringLiteral(".desktop");
constexpr auto quickLimit = DesktopPortal::callLimit + 500ms;

const QString refusedReason = QStringLiteral("The desktop refused Corvelle's request for global shortcuts");
const QString revokedReason = QStringLiteral("The desktop ended Corvelle's global shortcuts");
const QString vanishedReason = QStringLiteral("The desktop portal left the session bus");
const QString waitingReason = QStringLiteral(
    "The desktop is asking whether Corvelle may have global shortcuts: answer its dialog "
    "(GNOME's \"Add Keyboard Shortcuts\")");
const QString endedReason = QStringLiteral(
    "The desktop ended Corvelle's request for global shortcuts (cancelled in its dialog, or turned down)");

// Whatever the portal sends as a(sa{sv}), element by element.
std::vector<PortalShortcut> shortcutsOf(const QVariant& value)
{
    std::vector<PortalShortcut> shortcuts;
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return shortcuts;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return shortcuts;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalShortcut shortcut;
        argument >> shortcut;
        shortcuts.push_back(std::move(shortcut));
    }
    argument.endArray();
    return shortcuts;
}

QVariantMap mapOf(const QVariant& value)
{
    QVariantMap map;
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        value.value<QDBusArgument>() >> map;
    return map;
}

// The portal's own signals, on the portal's signal thread: they go
// straight on to the keyboard, which answers at once.
class GlobalShortcutsSignals : public QObject {
    Q_OBJECT

public:
    std::function<void(const QString& session, const QString& id, const QString& token)> activated;
    std::function<void(const QString& session, const std::vector<PortalShortcut>& shortcuts)> changed;

public slots:
    void takeActivated(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 4)
            return;
        const QVariantMap options = mapOf(arguments.at(3));
        activated(DesktopPortal::handleText(arguments.at(0)), arguments.at(1).toString(),
                  options.value(QStringLiteral("activation_token")).toString());
    }

    void takeShortcutsChanged(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 2)
            return;
        changed(DesktopPortal::handleText(arguments.at(0)), shortcutsOf(arguments.at(1)));
    }
};

class PortalGlobalKeyboard final : public GlobalKeyboard {
public:
    PortalGlobalKeyboard(Handlers handlers, std::chrono::seconds answerLimit)
        : handlers_(std::move(handlers)), answerLimit_(answerLimit)
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        // Found at once, so that unavailableReason can tell at start.
        worker_.post([this] { openPortalIfNone(); });
    }

    ~PortalGlobalKeyboard() override
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (portal_)
            portal_->interrupt();
    }

    std::optional<QString> unavailableReason() override
    {
        std::unique_lock lock(mutex_);
        // A portal that left or was not there may be back: look again,
        // unless the desktop's answer holds for the run.
        if (stage_ == Stage::failed && !final_) {
            stage_ = Stage::opening;
            worker_.post([this] { openPortalIfNone(); });
        }
        changed_.wait_for(lock, quickLimit, [this] { return stage_ != Stage::opening; });
        switch (stage_) {
        case Stage::opening:
            return QStringLiteral("The desktop portal did not answer within %1 seconds")
                .arg(DesktopPortal::callLimit.count());
        case Stage::binding:
            return waitingReason;
        case Stage::failed:
            return reason_;
        case Stage::open:
        case Stage::bound:
            return std::nullopt;
        }
        return reason_;
    }

    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) override
    {
        std::unique_lock lock(mutex_);
        if (stage_ == Stage::failed && final_)
            return GrabFailure{0, reason_};
        const std::uint64_t generation = want(chords);
        lock.unlock();
        worker_.post([this] { follow(); });
        lock.lock();
        // The quick calls, never the user: a dialog up (now or from an
        // earlier grab) is answered on the worker.
        changed_.wait_for(lock, quickLimit, [&] { return handled_ >= generation || stage_ == Stage::binding; });
        if (handled_ < generation && stage_ != Stage::binding)
            return GrabFailure{0, QStringLiteral("The desktop portal did not answer within %1 seconds")
                                      .arg(DesktopPortal::callLimit.count())};
        if (stage_ == Stage::failed)
            return GrabFailure{0, reason_};
        return std::nullopt;
    }

    // The portal cannot tell whether the desktop would let us have a chord.
    std::optional<QString> probeChord(const KeyChord&) override { return std::nullopt; }

    void releaseChords() override
    {
        {
            std::lock_guard lock(mutex_);
            want(std::nullopt);
        }
        worker_.post([this] { follow(); });
    }

    void refreshDigitWindow() override {}
    bool takesDigits() const override { return false; }
    bool grabIsAProbe() const override { return false; }

private:
    enum class Stage {
        opening,  // finding the portal
        open,     // found; no shortcuts held
        binding,  // the desktop asks the user
        bound,
        failed,
    };

    // Under mutex_.
    std::uint64_t want(std::optional<std::vector<KeyChord>> chords)
    {
        wanted_ = std::move(chords);
        return ++requested_;
    }

    // On the worker: unless a grab found one first.
    void openPortalIfNone()
    {
        {
            std::lock_guard lock(mutex_);
            if (stage_ != Stage::opening && !(stage_ == Stage::failed && !final_))
                return;
        }
        openPortal();
    }

    // On the worker: a fresh connection, as a portal that left took our
    // sessions with it.
    void openPortal()
    {
        const std::uint64_t serial = ++portalSerial_;
        auto portal = std::make_unique<DesktopPortal>(
            QStringLiteral("global-shortcuts"),
            PortalSignals::Endings{[this, serial](const QString& session) { sessionClosed(serial, session); },
                                   [this, serial] { portalVanished(serial); }});
        auto receiver = std::make_unique<GlobalShortcutsSignals>();
        receiver->activated = [this](const QString& session, const QString& id, const QString& token) {
            activated(session, id, token);
        };
        receiver->changed = [this](const QString& session, const std::vector<PortalShortcut>& shortcuts) {
            takeTriggers(session, shortcuts);
        };
        receiver->moveToThread(portal->signalThread());
        const bool opened = portal->open(globalShortcuts, DesktopPortal::appId);
        if (opened) {
            portal->listen(DesktopPortal::path, globalShortcuts, QStringLiteral("Activated"), receiver.get(),
                           SLOT(takeActivated(QDBusMessage)));
            portal->listen(DesktopPortal::path, globalShortcuts, QStringLiteral("ShortcutsChanged"), receiver.get(),
                           SLOT(takeShortcutsChanged(QDBusMessage)));
        }
        const bool known = portal->registration() != DesktopPortal::Registration::refused;
        const QString error = !opened ? noPortalReason(portal->error())
                              : !known ? unregisteredReason(portal->registrationError())
                                       : QString();
        if (!error.isEmpty())
            qWarning().noquote() << "Global shortcuts:" << error;
        std::swap(portal, portal_);
        std::swap(receiver, receiver_);
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                portal_->interrupt();
            session_.clear();
            heldChords_.clear();
            fix_ = opened && !known ? unregisteredFix() : QString();
            if (error.isEmpty()) {
                stage_ = Stage::open;
            } else {
                // Not for the run: the entry may be installed, the portal back.
                stage_ = Stage::failed;
                final_ = false;
                reason_ = error;
            }
            changed_.notify_all();
        }
        // Outside the lock, as its signal thread may be waiting for it; the
        // old portal's thread ends before its receiver goes.
        portal.reset();
        receiver.reset();
    }

    static QString unregisteredReason(const QString& portalSaid)
    {
        return QStringLiteral("The desktop portal does not know Corvelle by its desktop entry %1 (%2)")
            .arg(desktopEntry, portalSaid);
    }

    // The portal looks the id up as GLib does: in the applications folder of
    // each data folder, an entry whose Exec program exists.
    static QString unregisteredFix()
    {
        return QStringLiteral("install Corvelle (the package, or make install), or copy packaging/%1 into "
                              "~/.local/share/applications with Exec= naming this corvelle; then log in again "
                              "or restart xdg-desktop-portal")
            .arg(desktopEntry);
    }

    QString unavailableFix() override
    {
        std::lock_guard lock(mutex_);
        return stage_ == Stage::failed ? fix_ : QString();
    }

    static QString noPortalReason(const QString& error)
    {
        if (error.contains(QLatin1String("has no GlobalShortcuts")))
            return error + QStringLiteral(" (it came with xdg-desktop-portal 1.16; GNOME offers it from 48)");
        return error;
    }

    // On the worker: makes the held shortcuts what was last asked for.
    void follow()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t generation = requested_;
        const auto wanted = wanted_;
        if (stage_ == Stage::failed && final_)
            return markHandled(lock, generation);
        if (stage_ == Stage::bound && wanted && heldChords_ == *wanted)
            return markHandled(lock, generation);
        const QString oldSession = std::exchange(session_, QString());
        heldChords_.clear();
        const bool reopen = stage_ == Stage::failed || stage_ == Stage::opening || !portal_;
        if (stage_ != Stage::failed)
            stage_ = Stage::open;
        lock.unlock();
        if (!oldSession.isEmpty())
            portal_->closeSession(oldSession);
        if (!wanted) {
            lock.lock();
            return markHandled(lock, generation);
        }
        if (reopen)
            openPortal();
        lock.lock();
        if (stage_ == Stage::failed)
            return markHandled(lock, generation);
        lock.unlock();
        bind(*wanted, generation);
    }

    void bind(const std::vector<KeyChord>& chords, std::uint64_t generation)
    {
        const Answer created = portal_->request(globalShortcuts, QStringLiteral("CreateSession"), {},
                                                {{QStringLiteral("session_handle_token"), portal_->nextToken()}},
                                                Clock::now() + DesktopPortal::callLimit);
        if (!created.granted())
            return failBeforeAsking(generation, portal_->error());
        const QString session = DesktopPortal::handleText(created.response.results.value(QStringLiteral("session_handle")));
        portal_->listenForClose(session);
        QList<PortalShortcut> shortcuts;
        for (std::size_t i = 0; i < chords.size(); ++i) {
            const ChordAction action = ChordAction::at(i);
            shortcuts.append({action.id,
                              {{QStringLiteral("description"), action.description},
                               {QStringLiteral("preferred_trigger"), portal_triggers::triggerOf(chords[i])}}});
        }
        // No parent window: the tray application has none the portal could use.
        const auto requestPath = portal_->sendRequest(
            globalShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {});
        if (!requestPath) {
            portal_->closeSession(session);
            return failBeforeAsking(generation, portal_->error());
        }
        {
            std::unique_lock lock(mutex_);
            session_ = session;
            heldChords_ = chords;
            stage_ = Stage::binding;
            markHandled(lock, generation);
        }
        const Answer bound = portal_->awaitResponse(*requestPath, QStringLiteral("BindShortcuts"),
                                                    Clock::now() + answerLimit_);
        std::unique_lock lock(mutex_);
        // The desktop closing the session or the portal leaving ended it
        // already, and said so; or the keyboard is going.
        if (stage_ != Stage::binding || session_ != session || stopping_)
            return;
        // GNOME 48 answers the user's "Add" with 2, as for "Cancel", but
        // with the shortcuts it bound: those tell the two apart.
        const auto given = bound.kind == Answer::Kind::answered
            ? shortcutsOf(bound.response.results.value(QStringLiteral("shortcuts")))
            : std::vector<PortalShortcut>();
        if (bound.granted() || (bound.kind == Answer::Kind::answered && bound.response.code == 2 && !given.empty())) {
            stage_ = Stage::bound;
            changed_.notify_all();
            lock.unlock();
            takeTriggers(session, given);
            return;
        }
        lock.unlock();
        // The wait also ends as the portal leaves or closes the session,
        // just before that is told.
        if (portal_->portalVanished())
            return lose(session, vanishedReason, false);
        if (portal_->sessionClosed())
            return lose(session, revokedReason, true);
        QString reason;
        if (bound.kind == Answer::Kind::noAnswer)
            reason = QStringLiteral("The desktop did not answer Corvelle's request for global shortcuts within %1 seconds")
                         .arg(answerLimit_.count());
        else if (bound.kind == Answer::Kind::answered && bound.response.code == 1)
            reason = refusedReason;
        else if (bound.kind == Answer::Kind::answered)
            reason = endedReason;
        else
            reason = portal_->error();
        portal_->closeSession(session);
        // The user answered, or the desktop would not let them: asking
        // again in this run could only nag.
        lose(session, reason, bound.kind != Answer::Kind::failed);
    }

    void failBeforeAsking(std::uint64_t generation, const QString& reason)
    {
        qWarning().noquote() << "Global shortcuts:" << reason;
        std::unique_lock lock(mutex_);
        stage_ = Stage::failed;
        final_ = false;
        reason_ = reason;
        fix_.clear();
        markHandled(lock, generation);
    }

    void markHandled(std::unique_lock<std::mutex>&, std::uint64_t generation)
    {
        handled_ = std::max(handled_, generation);
        changed_.notify_all();
    }

    // From any thread: the shortcuts of `session` are gone. Told once.
    void lose(const QString& session, const QString& reason, bool final)
    {
        {
            std::lock_guard lock(mutex_);
            if (session_ != session || (stage_ != Stage::binding && stage_ != Stage::bound))
                return;
            session_.clear();
            heldChords_.clear();
            stage_ = Stage::failed;
            final_ = final;
            reason_ = reason;
            fix_.clear();
            changed_.notify_all();
        }
        qWarning().noquote() << "Global shortcuts:" << reason;
        handlers_.connectionLost();
    }

    // On the signal thread of the portal numbered `serial`.
    void sessionClosed(std::uint64_t serial, const QString& session)
    {
        if (serial != portalSerial_)
            return;
        lose(session, revokedReason, true);
    }

    void portalVanished(std::uint64_t serial)
    {
        QString session;
        {
            std::lock_guard lock(mutex_);
            if (serial != portalSerial_)
                return;
            session = session_;
            if (session.isEmpty()) {
                // Nothing held: the next look finds whichever portal is there.
                if (stage_ == Stage::open) {
                    stage_ = Stage::failed;
                    final_ = false;
                    reason_ = vanishedReason;
                }
                return;
            }
        }
        lose(session, vanishedReason, false);
    }

    void activated(const QString& session, const QString& id, const QString& token)
    {
        int index = -1;
        {
            std::lock_guard lock(mutex_);
            if (stage_ != Stage::bound || session != session_ || !wanted_)
                return;
            for (std::size_t i = 0; i < heldChords_.size() && index < 0; ++i) {
                if (ChordAction::at(i).id == id)
                    index = int(i);
            }
        }
        if (index < 0)
            return;
        handlers_.keyPressed({GlobalKeyPress::Kind::chord, index, 0, token});
    }

    // The desktop says which keys trigger our shortcuts now (the user's
    // choice in its dialog or settings). Held as ours, so that the same
    // chords given back by the caller are not bound anew.
    void takeTriggers(const QString& session, const std::vector<PortalShortcut>& shortcuts)
    {
        std::vector<std::pair<int, KeyChord>> changes;
        {
            std::lock_guard lock(mutex_);
            if (session != session_ || stage_ != Stage::bound)
                return;
            for (const PortalShortcut& shortcut : shortcuts) {
                const auto chord = portal_triggers::chordOf(
                    shortcut.properties.value(QStringLiteral("trigger_description")).toString());
                for (std::size_t i = 0; i < heldChords_.size(); ++i) {
                    if (ChordAction::at(i).id != shortcut.id || !chord || heldChords_[i] == *chord)
                        continue;
                    heldChords_[i] = *chord;
                    if (wanted_ && i < wanted_->size())
                        (*wanted_)[i] = *chord;
                    changes.emplace_back(int(i), *chord);
                }
            }
        }
        if (!handlers_.chordChanged)
            return;
        for (const auto& [index, chord] : changes)
            handlers_.chordChanged(index, chord);
    }

    const Handlers handlers_;
    const std::chrono::seconds answerLimit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::opening;
    bool final_ = false;  // for failed: holds for the run
    QString reason_;
    QString fix_;  // for failed
    std::optional<std::vector<KeyChord>> wanted_;
    std::uint64_t requested_ = 0;
    std::uint64_t handled_ = 0;
    QString session_;                  // bound or binding
    std::vector<KeyChord> heldChords_;  // of session_
    bool stopping_ = false;
    std::atomic<std::uint64_t> portalSerial_ = 0;
    // Replaced on the worker only; the receiver goes after the portal that
    // delivers to it.
    std::unique_ptr<GlobalShortcutsSignals> receiver_;
    std::unique_ptr<DesktopPortal> portal_;
    // Last: its thread ends before the rest goes.
    SerialWorker worker_;
};

}  // namespace

std::shared_ptr<GlobalKeyboard> GlobalKeyboard::createGlobalShortcutsPortal(Handlers handlers,
                                                                         std::chrono::seconds answerLimit)
{
    return std::make_shared<PortalGlobalKeyboard>(std::move(handlers), answerLimit);
}

}  // namespace corvelle

#include "global_keyboard_portal.moc"
