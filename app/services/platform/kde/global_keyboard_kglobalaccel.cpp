// SPDX-License-Identifier: MIT
#include "services/platform/global_keyboard.h"

#include "services/platform/kde/kglobalaccel_bus.h"
#include "services/platform/kde/kglobalaccel_keys.h"
#include "services/platform/shared/answer_within.h"
#include "services/platform/shared/chord_actions.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

constexpr std::uint32_t escapeKeysym = 0xff1b;

const QString component = QStringLiteral("corvelle");
const QString componentName = QStringLiteral("Corvelle");
const QString cancelAction = QStringLiteral("paste-cancel");
const QString digitActionPrefix = QStringLiteral("paste-digit-");
constexpr int digitCount = 9;
// A service that does not answer must not hang the main thread.
constexpr auto answerLimit = std::chrono::seconds(2);

KGlobalAccelBus::ActionId chordAction(std::size_t index)
{
    const ChordAction action = ChordAction::at(index);
    return {component, action.id, componentName, action.description};
}

KGlobalAccelBus::ActionId stageAction(const QString& unique, const QString& friendly)
{
    return {component, unique, componentName, friendly};
}

// Our own bus connection, so that what we register and hear is apart from
// whatever else of the program uses the session bus. The address is read
// now rather than once per process, as the session bus itself would be.
QDBusConnection openConnection()
{
    static std::atomic<int> count = 0;
    const QString name = QStringLiteral("corvelle-kglobalaccel-%1").arg(++count);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

// The first key of the first sequence in yourShortcutsChanged's a(ai),
// or 0 when the action has none now.
int firstKeyOf(const QDBusArgument& sequences)
{
    int first = 0;
    sequences.beginArray();
    while (!sequences.atEnd()) {
        QList<int> keys;
        sequences.beginStructure();
        sequences >> keys;
        sequences.endStructure();
        if (first == 0 && !keys.isEmpty())
            first = keys.first();
    }
    sequences.endArray();
    return first;
}

// Lives on the keyboard's thread, where the bus signals come in: all the
// state and every bus call are here.
class KGlobalAccelWorker : public QObject {
    Q_OBJECT

public:
    using GrabFailure = GlobalKeyboard::GrabFailure;

    KGlobalAccelWorker(GlobalKeyboard::Handlers handlers, std::shared_ptr<KeyTyper> typer)
        : handlers_(std::move(handlers)), typer_(std::move(typer))
    {
    }

    std::optional<QString> connect();
    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords);
    std::optional<QString> probeChord(const KeyChord& chord);
    void removeAll();
    void syncStage();
    void close();

private slots:
    void onPressed(const QString& componentUnique, const QString& action, qlonglong timestamp);
    void onShortcutsChanged(const QDBusMessage& message);
    void onOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    bool open();
    void removeStale();
    std::optional<QString> takenReason(const KeyChord& chord);
    static std::optional<KGlobalAccelBus::Holder> anotherHolder(const QList<KGlobalAccelBus::Holder>& holders);
    bool assignStage(const KGlobalAccelBus::ActionId& action, const QList<int>& keys);
    static QList<int> stageKeys(int digit, std::uint8_t modifiers);
    void findStageKeysHeldElsewhere();
    void removeActions(QStringList& actions);
    void lose();

    GlobalKeyboard::Handlers handlers_;
    std::shared_ptr<KeyTyper> typer_;
    std::optional<QDBusConnection> connection_;
    std::optional<KGlobalAccelBus> bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QString owner_;  // the service's unique name, once checked
    std::vector<KeyChord> chords_;
    QStringList chordActions_;  // registered, in the order of chords_
    QStringList stageActions_;
    QList<int> stageKeysHeldElsewhere_;
    std::uint8_t stageModifiers_ = 0;
};

bool KGlobalAccelWorker::open()
{
    if (connection_)
        return true;
    connection_ = openConnection();
    bus_.emplace(*connection_);
    if (!connection_->isConnected())
        return false;
    // Naming the service makes QtDBus take these signals from its owner only.
    connection_->connect(KGlobalAccelBus::service, QStringLiteral("/component/") + component,
                         KGlobalAccelBus::componentInterface, QStringLiteral("globalShortcutPressed"), this,
                         SLOT(onPressed(QString, QString, qlonglong)));
    connection_->connect(KGlobalAccelBus::service, KGlobalAccelBus::path, KGlobalAccelBus::interface,
                         QStringLiteral("yourShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
    watcher_ = new QDBusServiceWatcher(KGlobalAccelBus::service, *connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &KGlobalAccelWorker::onOwnerChanged);
    return true;
}

std::optional<QString> KGlobalAccelWorker::connect()
{
    if (!open())
        return QStringLiteral("No session bus: ") + connection_->lastError().message();
    const auto owner = bus_->checkService();
    if (!owner)
        return bus_->error();
    if (*owner != owner_) {
        owner_ = *owner;
        removeStale();
    }
    return std::nullopt;
}

// What a run that ended without releasing (a crash, a kill) left
// registered would hold our chords against us, and would linger in the
// desktop's settings.
void KGlobalAccelWorker::removeStale()
{
    chords_.clear();
    chordActions_.clear();
    stageActions_.clear();
    if (const auto stale = bus_->actionsOf(component)) {
        for (const QString& action : *stale)
            bus_->remove(component, action);
    }
}

std::optional<GlobalKeyboard::GrabFailure> KGlobalAccelWorker::grabChords(const std::vector<KeyChord>& chords)
{
    removeAll();
    if (auto reason = connect())
        return GrabFailure{0, *reason};
    std::optional<GrabFailure> failure;
    for (std::size_t i = 0; i < chords.size() && !failure; ++i) {
        const KGlobalAccelBus::ActionId action = chordAction(i);
        const int key = kglobalaccel_keys::keyCodeOf(chords[i]);
        // Asked first: KGlobalAccel 6.7 hands a key over even while another
        // component holds it, and both then fire on it.
        if (auto taken = takenReason(chords[i])) {
            failure = GrabFailure{int(i), *taken};
            break;
        }
        // Listed before the call: whatever the call did is removed with the rest.
        chordActions_.append(action.at(1));
        const auto assigned = bus_->assign(action, {key});
        if (!assigned)
            failure = GrabFailure{int(i), bus_->error()};
        else if (!assigned->contains(key))
            failure = GrabFailure{int(i), takenReason(chords[i]).value_or(chords[i].displayText() + QStringLiteral(": refused by KGlobalAccel"))};
    }
    if (failure) {
        removeAll();
        return failure;
    }
    chords_ = chords;
    findStageKeysHeldElsewhere();
    return std::nullopt;
}

std::optional<QString> KGlobalAccelWorker::probeChord(const KeyChord& chord)
{
    if (auto reason = connect())
        return reason;
    return takenReason(chord);
}

std::optional<QString> KGlobalAccelWorker::takenReason(const KeyChord& chord)
{
    const auto holders = bus_->holdersOf(kglobalaccel_keys::keyCodeOf(chord));
    if (!holders)
        return bus_->error();
    if (const auto other = anotherHolder(*holders)) {
        const QString name = other->componentName.isEmpty() ? other->component : other->componentName;
        return chord.displayText() + QStringLiteral(": Taken by another program (%1)").arg(name);
    }
    return std::nullopt;
}

std::optional<KGlobalAccelBus::Holder> KGlobalAccelWorker::anotherHolder(const QList<KGlobalAccelBus::Holder>& holders)
{
    for (const KGlobalAccelBus::Holder& holder : holders) {
        if (holder.component != component)
            return holder;
    }
    return std::nullopt;
}

void KGlobalAccelWorker::removeAll()
{
    removeActions(stageActions_);
    removeActions(chordActions_);
    chords_.clear();
}

// Whatever a failed call leaves registered is removed at the next start
// (removeStale), so one failure does not stop the rest.
void KGlobalAccelWorker::removeActions(QStringList& actions)
{
    if (bus_) {
        for (const QString& action : std::as_const(actions))
            bus_->remove(component, action);
    }
    actions.clear();
}

void KGlobalAccelWorker::syncStage()
{
    const bool wanted = !chords_.empty() && handlers_.wantsDigits();
    if (!wanted) {
        removeActions(stageActions_);
        return;
    }
    if (!stageActions_.isEmpty() || !bus_)
        return;
    // The digit with the chord's modifiers too: the user may still hold
    // them. A key another component holds is left to it; the others still work.
    const auto free = [this](QList<int> keys) {
        keys.removeIf([this](int key) { return stageKeysHeldElsewhere_.contains(key); });
        return keys;
    };
    for (int digit = 1; digit <= digitCount; ++digit) {
        const auto action = stageAction(digitActionPrefix + QString::number(digit),
                                        QStringLiteral("Paste Slot %1").arg(digit));
        if (!assignStage(action, free(stageKeys(digit, stageModifiers_))))
            return;
    }
    assignStage(stageAction(cancelAction, QStringLiteral("Cancel Paste")), free({kglobalaccel_keys::escapeKeyCode()}));
}

QList<int> KGlobalAccelWorker::stageKeys(int digit, std::uint8_t modifiers)
{
    QList<int> keys{kglobalaccel_keys::digitKeyCode(digit, 0)};
    if (modifiers != 0)
        keys.append(kglobalaccel_keys::digitKeyCode(digit, modifiers));
    return keys;
}

// Which keys of any stage other components hold, asked as the chords are
// taken: KGlobalAccel 6.7 would hand them over, and the stage itself must
// not wait for the answers, the user's digit follows the chord at once.
void KGlobalAccelWorker::findStageKeysHeldElsewhere()
{
    QList<int> all{kglobalaccel_keys::escapeKeyCode()};
    for (int digit = 1; digit <= digitCount; ++digit) {
        all.append(kglobalaccel_keys::digitKeyCode(digit, 0));
        for (const KeyChord& chord : chords_) {
            if (chord.modifiers != 0)
                all.append(kglobalaccel_keys::digitKeyCode(digit, chord.modifiers));
        }
    }
    stageKeysHeldElsewhere_ = bus_->heldByOthers(all, component);
}

bool KGlobalAccelWorker::assignStage(const KGlobalAccelBus::ActionId& action, const QList<int>& keys)
{
    stageActions_.append(action.at(1));
    if (bus_->assign(action, keys))
        return true;
    removeActions(stageActions_);
    return false;
}

void KGlobalAccelWorker::onPressed(const QString& componentUnique, const QString& action, qlonglong)
{
    if (componentUnique != component)
        return;
    if (const auto index = chordActions_.indexOf(action); index >= 0 && std::size_t(index) < chords_.size()) {
        stageModifiers_ = chords_[std::size_t(index)].modifiers;
        handlers_.keyPressed({GlobalKeyPress::Kind::chord, int(index), 0, {}});
        syncStage();
        return;
    }
    if (!stageActions_.contains(action))
        return;  // a stage action of another run, or one already ended
    if (action == cancelAction) {
        handlers_.keyPressed({GlobalKeyPress::Kind::otherKey, -1, 0, {}});
        removeActions(stageActions_);
        // KGlobalAccel swallowed the Escape that the focused application
        // was meant to have: it gets it now that nothing of ours takes it.
        if (typer_)
            typer_->typeKey(escapeKeysym);
        return;
    }
    const int digit = action.mid(digitActionPrefix.size()).toInt();
    handlers_.keyPressed({GlobalKeyPress::Kind::digit, -1, digit, {}});
    removeActions(stageActions_);
}

// The user gave one of our actions other keys in the desktop's settings.
void KGlobalAccelWorker::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    const QStringList action = arguments.value(0).toStringList();
    if (arguments.size() < 2 || action.size() < 2 || action.at(0) != component)
        return;
    const auto index = chordActions_.indexOf(action.at(1));
    if (index < 0 || std::size_t(index) >= chords_.size())
        return;
    const auto chord = kglobalaccel_keys::chordOf(firstKeyOf(arguments.at(1).value<QDBusArgument>()));
    if (chord)
        chords_[std::size_t(index)] = *chord;
    if (handlers_.chordChanged)
        handlers_.chordChanged(int(index), chord);
}

// A new owner is a restarted service, which knows nothing of what we registered.
void KGlobalAccelWorker::onOwnerChanged(const QString&, const QString& oldOwner, const QString&)
{
    if (oldOwner.isEmpty() || oldOwner != owner_)
        return;
    lose();
}

void KGlobalAccelWorker::lose()
{
    owner_.clear();
    const bool held = !chordActions_.isEmpty();
    chords_.clear();
    chordActions_.clear();
    stageActions_.clear();
    if (held)
        handlers_.connectionLost();
}

void KGlobalAccelWorker::close()
{
    removeAll();
    delete watcher_;
    watcher_ = nullptr;
    bus_.reset();
    if (connection_) {
        // QtDBus's own thread must hold no hook to us once the connection
        // goes: one left to the connection's end was seen to crash it.
        connection_->disconnect(KGlobalAccelBus::service, QStringLiteral("/component/") + component,
                                KGlobalAccelBus::componentInterface, QStringLiteral("globalShortcutPressed"), this,
                                SLOT(onPressed(QString, QString, qlonglong)));
        connection_->disconnect(KGlobalAccelBus::service, KGlobalAccelBus::path, KGlobalAccelBus::interface,
                                QStringLiteral("yourShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
        QDBusConnection::disconnectFromBus(connection_->name());
    }
    connection_.reset();
}

class KGlobalAccelKeyboard final : public GlobalKeyboard {
public:
    KGlobalAccelKeyboard(Handlers handlers, std::shared_ptr<KeyTyper> typer)
        : worker_(new KGlobalAccelWorker(std::move(handlers), std::move(typer)))
    {
        worker_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_.start();
    }

    ~KGlobalAccelKeyboard() override
    {
        // Nothing of ours is left in the desktop's settings. Waited for:
        // the thread's loop may end before it runs a job merely posted.
        call<bool>(
            [worker = worker_] {
                worker->close();
                return true;
            },
            false);
        thread_.quit();
        thread_.wait();
    }

    std::optional<QString> unavailableReason() override
    {
        return call<std::optional<QString>>([worker = worker_] { return worker->connect(); }, silence());
    }

    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) override
    {
        return call<std::optional<GrabFailure>>([worker = worker_, chords] { return worker->grabChords(chords); },
                                                GrabFailure{0, silence()});
    }

    std::optional<QString> probeChord(const KeyChord& chord) override
    {
        return call<std::optional<QString>>([worker = worker_, chord] { return worker->probeChord(chord); }, silence());
    }

    void releaseChords() override
    {
        post([worker = worker_] { worker->removeAll(); });
    }

    void refreshDigitWindow() override
    {
        post([worker = worker_] { worker->syncStage(); });
    }

private:
    static QString silence() { return QStringLiteral("KGlobalAccel does not answer"); }

    void post(std::function<void()> job)
    {
        QMetaObject::invokeMethod(worker_, std::move(job), Qt::QueuedConnection);
    }

    template <class T>
    T call(std::function<T()> work, T whenSilent)
    {
        return answerWithin([this](std::function<void()> job) { post(std::move(job)); }, std::move(work),
                            std::move(whenSilent), answerLimit);
    }

    QThread thread_;
    KGlobalAccelWorker* worker_;  // deleted on its thread as the thread ends
};

}  // namespace

std::shared_ptr<GlobalKeyboard> GlobalKeyboard::createKGlobalAccel(Handlers handlers, std::shared_ptr<KeyTyper> typer)
{
    return std::make_shared<KGlobalAccelKeyboard>(std::move(handlers), std::move(typer));
}

}  // namespace corvelle

#include "global_keyboard_kglobalaccel.moc"
