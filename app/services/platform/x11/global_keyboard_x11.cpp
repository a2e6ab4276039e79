// SPDX-License-Identifier: MIT
#include "services/platform/global_keyboard.h"

#include "services/platform/shared/answer_within.h"
#include "services/platform/shared/wake_queue.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace corvelle {

namespace {

constexpr std::uint32_t keysymNumLock = 0xff7f;
constexpr std::uint32_t keysymControlL = 0xffe3;
constexpr std::uint32_t keysymAltL = 0xffe9;
constexpr std::uint32_t keysymSuperL = 0xffeb;
constexpr std::uint8_t badAccess = 10;
// Shift, Lock, Control and Mod1 to Mod5: what a key grab compares.
constexpr std::uint16_t modifierBits = 0xff;
// The physical 1-9 row in the evdev key codes every current X server uses:
// the row, not what the layout prints on it.
constexpr xcb_keycode_t firstDigitKey = 10;
constexpr int digitKeyCount = 9;
// A display that does not answer must not hang the main thread.
constexpr auto answerLimit = std::chrono::seconds(2);

bool isDigitKey(xcb_keycode_t key)
{
    return key >= firstDigitKey && key < firstDigitKey + digitKeyCount;
}

template <class T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class X11GlobalKeyboard final : public GlobalKeyboard, public KeyTyper {
public:
    explicit X11GlobalKeyboard(Handlers handlers) : handlers_(std::move(handlers))
    {
        thread_ = std::thread([this] { run(); });
    }

    ~X11GlobalKeyboard() override
    {
        jobs_.stop();
        thread_.join();
    }

    std::optional<QString> unavailableReason() override
    {
        return call<std::optional<QString>>([this]() -> std::optional<QString> {
            if (!connection_)
                return openError_;
            if (xcb_connection_has_error(connection_))
                return QStringLiteral("The X server closed the connection");
            return std::nullopt;
        }, QStringLiteral("The X server does not answer"));
    }

    std::optional<GrabFailure> grabChords(const std::vector<KeyChord>& chords) override
    {
        return call<std::optional<GrabFailure>>([this, chords] { return doGrabChords(chords); },
                                                GrabFailure{0, QStringLiteral("The X server does not answer")});
    }

    std::optional<QString> probeChord(const KeyChord& chord) override
    {
        return call<std::optional<QString>>([this, chord]() -> std::optional<QString> {
            std::vector<Grab> taken;
            auto failure = takeChord(chord, 0, taken);
            for (const Grab& grab : taken)
                xcb_ungrab_key(connection_, grab.key, root_, grab.modifiers);
            // Our own grab of the same chord would have been replaced by the probe.
            if (!failure)
                regrabHeld();
            return failure;
        }, QStringLiteral("The X server does not answer"));
    }

    void releaseChords() override
    {
        post([this] {
            ungrabAll();
            chords_.clear();
        });
    }

    void refreshDigitWindow() override
    {
        post([this] { syncDigitWindow(); });
    }

    void typeWithCtrl(std::uint32_t keysym) override
    {
        post([this, keysym] { doTypeWithCtrl(keysym); });
    }

    void typeKey(std::uint32_t) override
    {
        // Grabs here never swallow a key the application should have had.
    }

    void beep() override
    {
        post([this] {
            if (connection_)
                xcb_bell(connection_, 0);
        });
    }

private:
    struct Grab {
        xcb_keycode_t key;
        std::uint16_t modifiers;
        int chordIndex;
    };

    // ---- calls from the main thread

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
        open();
        bool lost = false;
        while (true) {
            pollfd fds[2] = {{jobs_.fd(), POLLIN, 0}, {connection_ && !lost ? xcb_get_file_descriptor(connection_) : -1, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (!runCommands())
                break;
            if (!connection_ || lost)
                continue;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handleEvent(event);
                std::free(event);
            }
            if (xcb_connection_has_error(connection_)) {
                lost = true;
                handlers_.connectionLost();
                continue;
            }
            xcb_flush(connection_);
        }
        if (connection_) {
            if (!xcb_connection_has_error(connection_))
                ungrabAll();
            xcb_key_symbols_free(symbols_);
            xcb_disconnect(connection_);
        }
    }

    // False once the keyboard is being destroyed.
    bool runCommands()
    {
        if (!jobs_.runPosted())
            return false;
        if (connection_ && !xcb_connection_has_error(connection_))
            xcb_flush(connection_);
        return true;
    }

    void open()
    {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland")) {
            // X programs under Wayland see only each other's keys: a grab
            // there would look fine and catch nothing from native windows.
            openError_ = QStringLiteral("Wayland session: global shortcuts need an X11 session");
            return;
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            openError_ = QStringLiteral("No X display");
            return;
        }
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            openError_ = QStringLiteral("Cannot open the X display");
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem || !selectRawKeys(connection, screens.data->root)) {
            xcb_disconnect(connection);
            openError_ = QStringLiteral("The X server lacks the XInput 2 extension");
            return;
        }
        connection_ = connection;
        root_ = screens.data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
        readModifierMapping();
        xcb_flush(connection_);
    }

    // Every key press and release reaches us this way without being taken
    // from the application that has the focus.
    bool selectRawKeys(xcb_connection_t* connection, xcb_window_t root)
    {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
        if (!extension || !extension->present)
            return false;
        Freed<xcb_input_xi_query_version_reply_t> version{
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr)};
        if (!version || version->major_version < 2)
            return false;
        xinputOpcode_ = extension->major_opcode;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                       XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_input_xi_select_events(connection, root, 1, &selection.head);
        return true;
    }

    void readModifierMapping()
    {
        modifierKeys_.clear();
        ctrlKeys_.clear();
        superMask_ = XCB_MOD_MASK_4;
        altMask_ = XCB_MOD_MASK_1;
        numLockMask_ = XCB_MOD_MASK_2;
        Freed<xcb_get_modifier_mapping_reply_t> mapping{
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr)};
        if (!mapping)
            return;
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.p);
        const int perModifier = mapping->keycodes_per_modifier;
        const auto isKeyOf = [this](xcb_keycode_t key, std::uint32_t keysym) {
            return xcb_key_symbols_get_keysym(symbols_, key, 0) == keysym;
        };
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t key = keys[modifier * perModifier + i];
                if (key == 0)
                    continue;
                modifierKeys_.insert(key);
                if (modifier == XCB_MAP_INDEX_CONTROL)
                    ctrlKeys_.insert(key);
                if (isKeyOf(key, keysymNumLock))
                    numLockMask_ = std::uint16_t(1 << modifier);
                if (isKeyOf(key, keysymSuperL) && modifier >= XCB_MAP_INDEX_1)
                    superMask_ = std::uint16_t(1 << modifier);
                if (isKeyOf(key, keysymAltL) && modifier >= XCB_MAP_INDEX_1)
                    altMask_ = std::uint16_t(1 << modifier);
            }
        }
    }

    std::vector<xcb_keycode_t> keysFor(std::uint32_t keysym)
    {
        std::vector<xcb_keycode_t> keys;
        Freed<xcb_keycode_t> found{xcb_key_symbols_get_keycode(symbols_, keysym)};
        for (const xcb_keycode_t* key = found.p; key && *key != XCB_NO_SYMBOL; ++key)
            keys.push_back(*key);
        return keys;
    }

    std::uint16_t maskOf(std::uint8_t modifiers) const
    {
        std::uint16_t mask = 0;
        if (modifiers & KeyChord::shift)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & KeyChord::ctrl)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & KeyChord::alt)
            mask |= altMask_;
        if (modifiers & KeyChord::super)
            mask |= superMask_;
        return mask;
    }

    // The modifier sets a chord answers to: Caps Lock and Num Lock never
    // matter; for a Super chord without Ctrl, Shift and Alt do not either.
    std::vector<std::uint16_t> variantsOf(const KeyChord& chord) const
    {
        std::vector<std::uint16_t> ignored = {XCB_MOD_MASK_LOCK, numLockMask_};
        if ((chord.modifiers & KeyChord::super) && !(chord.modifiers & KeyChord::ctrl)) {
            if (!(chord.modifiers & KeyChord::shift))
                ignored.push_back(XCB_MOD_MASK_SHIFT);
            if (!(chord.modifiers & KeyChord::alt))
                ignored.push_back(altMask_);
        }
        std::vector<std::uint16_t> variants;
        for (unsigned subset = 0; subset < (1u << ignored.size()); ++subset) {
            std::uint16_t mask = maskOf(chord.modifiers);
            for (std::size_t i = 0; i < ignored.size(); ++i) {
                if (subset & (1u << i))
                    mask |= ignored[i];
            }
            variants.push_back(mask);
        }
        return variants;
    }

    // Takes every variant of one chord, adding what it took to `taken`.
    std::optional<QString> takeChord(const KeyChord& chord, int chordIndex, std::vector<Grab>& taken)
    {
        if (!connection_)
            return openError_;
        const std::vector<xcb_keycode_t> keys = keysFor(chord.keysym);
        if (keys.empty())
            return chord.displayText() + QStringLiteral(" has no key in this keyboard layout");
        std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
        for (xcb_keycode_t key : keys) {
            for (std::uint16_t modifiers : variantsOf(chord)) {
                requests.push_back({{key, modifiers, chordIndex},
                                    xcb_grab_key_checked(connection_, 1, root_, modifiers, key, XCB_GRAB_MODE_ASYNC,
                                                         XCB_GRAB_MODE_ASYNC)});
            }
        }
        std::optional<QString> failure;
        for (auto& [grab, cookie] : requests) {
            Freed<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)};
            if (!error) {
                taken.push_back(grab);
            } else if (!failure) {
                failure = error->error_code == badAccess
                    ? chord.displayText() + QStringLiteral(" is taken by another program")
                    : chord.displayText() + QStringLiteral(" cannot be taken (X error %1)").arg(error->error_code);
            }
        }
        return failure;
    }

    std::optional<GrabFailure> doGrabChords(const std::vector<KeyChord>& chords)
    {
        ungrabAll();
        chords_.clear();
        std::vector<Grab> taken;
        for (std::size_t i = 0; i < chords.size(); ++i) {
            if (auto failure = takeChord(chords[i], int(i), taken)) {
                for (const Grab& grab : taken)
                    xcb_ungrab_key(connection_, grab.key, root_, grab.modifiers);
                return GrabFailure{int(i), *failure};
            }
        }
        grabs_ = std::move(taken);
        chords_ = chords;
        return std::nullopt;
    }

    void regrabHeld()
    {
        for (const Grab& grab : grabs_)
            xcb_grab_key(connection_, 1, root_, grab.modifiers, grab.key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }

    void ungrabAll()
    {
        if (!connection_)
            return;
        for (const Grab& grab : grabs_)
            xcb_ungrab_key(connection_, grab.key, root_, grab.modifiers);
        grabs_.clear();
        setDigitsTaken(false);
    }

    void setDigitsTaken(bool take)
    {
        if (take == digitsTaken_ || !connection_)
            return;
        for (int i = 0; i < digitKeyCount; ++i) {
            const auto key = xcb_keycode_t(firstDigitKey + i);
            if (take)
                xcb_grab_key(connection_, 1, root_, XCB_MOD_MASK_ANY, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            else
                xcb_ungrab_key(connection_, key, root_, XCB_MOD_MASK_ANY);
        }
        digitsTaken_ = take;
    }

    // A digit that was taken stays taken until it is let go, so its
    // auto-repeat is not typed into the application after the paste.
    void syncDigitWindow()
    {
        setDigitsTaken(!grabs_.empty() && (handlers_.wantsDigits() || heldDigit_));
    }

    void handleEvent(xcb_generic_event_t* event)
    {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            onGrabbedPress(*reinterpret_cast<xcb_key_press_event_t*>(event));
        } else if (type == XCB_MAPPING_NOTIFY) {
            onMappingChanged(reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        } else if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension != xinputOpcode_)
                return;
            const auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
                onRawPress(xcb_keycode_t(raw->detail));
            else if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)
                onRawRelease(xcb_keycode_t(raw->detail));
        }
    }

    void onGrabbedPress(const xcb_key_press_event_t& press)
    {
        // A passive grab keeps the whole keyboard until the key goes up;
        // let go at once so the keys we inject next reach the application.
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        if (digitsTaken_ && isDigitKey(press.detail)) {
            if (handlers_.wantsDigits()) {
                heldDigit_ = press.detail;
                handlers_.keyPressed({GlobalKeyPress::Kind::digit, -1, press.detail - firstDigitKey + 1, {}});
            }
            syncDigitWindow();
            return;
        }
        // The server starts a grab on the modifier keys alone; the state it
        // reports also holds the mouse buttons and the layout group, which
        // must not turn a chord it gave us into a key dropped unused.
        const std::uint16_t modifiers = press.state & modifierBits;
        const auto grab = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
            return g.key == press.detail && g.modifiers == modifiers;
        });
        // Auto-repeat of a held chord acts once: no raw release came between.
        if (grab == grabs_.end() || !chordKeysDown_.insert(press.detail).second)
            return;
        handlers_.keyPressed({GlobalKeyPress::Kind::chord, grab->chordIndex, 0, {}});
        syncDigitWindow();
    }

    void onRawPress(xcb_keycode_t key)
    {
        if (!takeOwnEvent(key, true))
            keysDown_.insert(key);
        if (modifierKeys_.count(key) || isChordPress(key) || (digitsTaken_ && isDigitKey(key)))
            return;  // no key of its own, or one the grabbed press handles
        if (handlers_.wantsDigits()) {
            handlers_.keyPressed({GlobalKeyPress::Kind::otherKey, -1, 0, {}});
            syncDigitWindow();
        }
    }

    void onRawRelease(xcb_keycode_t key)
    {
        if (!takeOwnEvent(key, false))
            keysDown_.erase(key);
        chordKeysDown_.erase(key);
        if (heldDigit_ == key) {
            heldDigit_.reset();
            syncDigitWindow();
        }
    }

    // Whether a press, with the modifiers now down, is one of our chords.
    bool isChordPress(xcb_keycode_t key)
    {
        std::uint16_t held = 0;
        for (xcb_keycode_t down : keysDown_) {
            if (modifierKeys_.count(down))
                held |= modifierMaskOf(down);
        }
        const std::uint16_t locks = XCB_MOD_MASK_LOCK | numLockMask_;
        return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
            return g.key == key && (g.modifiers & ~locks) == (held & ~locks);
        });
    }

    std::uint16_t modifierMaskOf(xcb_keycode_t key)
    {
        if (ctrlKeys_.count(key))
            return XCB_MOD_MASK_CONTROL;
        const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols_, key, 0);
        if (keysym == 0xffe1 || keysym == 0xffe2)
            return XCB_MOD_MASK_SHIFT;
        if (keysym == keysymAltL || keysym == 0xffea)
            return altMask_;
        if (keysym == keysymSuperL || keysym == 0xffec)
            return superMask_;
        return 0;
    }

    void onMappingChanged(xcb_mapping_notify_event_t* notify)
    {
        xcb_refresh_keyboard_mapping(symbols_, notify);
        readModifierMapping();
        // The chords' letters may sit on other keys now.
        if (!chords_.empty()) {
            const std::vector<KeyChord> chords = chords_;
            doGrabChords(chords);
        }
    }

    // Our own injected keys must not change what we think the user holds.
    bool takeOwnEvent(xcb_keycode_t key, bool press)
    {
        const auto own = ownEvents_.find({key, press});
        if (own == ownEvents_.end())
            return false;
        ownEvents_.erase(own);
        return true;
    }

    void fake(std::uint8_t type, xcb_keycode_t key)
    {
        xcb_test_fake_input(connection_, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        ownEvents_.insert({key, type == XCB_KEY_PRESS});
    }

    void doTypeWithCtrl(std::uint32_t keysym)
    {
        if (!connection_ || xcb_connection_has_error(connection_))
            return;
        const std::vector<xcb_keycode_t> keys = keysFor(keysym);
        const std::vector<xcb_keycode_t> ctrl = keysFor(keysymControlL);
        if (keys.empty() || ctrl.empty())
            return;
        // A round trip brings every key event the server made before now,
        // so a modifier let go a moment ago is known to be up.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
            handleEvent(event);
            std::free(event);
        }
        // The user's finger is usually still on Super (and maybe Shift):
        // lift every other modifier for the chord and put back only those
        // still down, so nothing the user let go stays pressed.
        std::vector<xcb_keycode_t> lifted;
        bool ctrlDown = false;
        for (xcb_keycode_t key : keysDown_) {
            if (ctrlKeys_.count(key))
                ctrlDown = true;
            else if (modifierKeys_.count(key))
                lifted.push_back(key);
        }
        for (xcb_keycode_t key : lifted)
            fake(XCB_KEY_RELEASE, key);
        if (!ctrlDown)
            fake(XCB_KEY_PRESS, ctrl.front());
        // Still held from the chord (C of Super+C): a press of a key that is
        // down would be taken for its auto-repeat.
        if (keysDown_.erase(keys.front()))
            fake(XCB_KEY_RELEASE, keys.front());
        fake(XCB_KEY_PRESS, keys.front());
        fake(XCB_KEY_RELEASE, keys.front());
        if (!ctrlDown)
            fake(XCB_KEY_RELEASE, ctrl.front());
        for (xcb_keycode_t key : lifted)
            fake(XCB_KEY_PRESS, key);
    }

    Handlers handlers_;
    std::thread thread_;
    WakeQueue jobs_;

    // Owned by the keyboard thread.
    xcb_connection_t* connection_ = nullptr;
    QString openError_;
    xcb_window_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::uint8_t xinputOpcode_ = 0;
    std::uint16_t numLockMask_ = XCB_MOD_MASK_2;
    std::uint16_t superMask_ = XCB_MOD_MASK_4;
    std::uint16_t altMask_ = XCB_MOD_MASK_1;
    std::set<xcb_keycode_t> modifierKeys_;
    std::set<xcb_keycode_t> ctrlKeys_;
    std::vector<KeyChord> chords_;
    std::vector<Grab> grabs_;
    bool digitsTaken_ = false;
    std::optional<xcb_keycode_t> heldDigit_;
    std::set<xcb_keycode_t> chordKeysDown_;
    std::set<xcb_keycode_t> keysDown_;
    std::multiset<std::pair<xcb_keycode_t, bool>> ownEvents_;
};

}  // namespace

GlobalKeyboard::X11 GlobalKeyboard::createX11(Handlers handlers)
{
    auto keyboard = std::make_shared<X11GlobalKeyboard>(std::move(handlers));
    return {keyboard, keyboard};
}

}  // namespace corvelle
