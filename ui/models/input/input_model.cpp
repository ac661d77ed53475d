/*
 * Passes local key and pointer input to the core for one session, and remembers which modifiers
 * are down. Toolkit keys enter at handleKeyEvent and raw keys at handleRawKeyEvent; both drop
 * input for a view-only session, a camera window or another input source, update the modifier
 * flags and held-key slots, then call the core. enterOrLeave replays those slots as key-ups so
 * that a held modifier does not stay pressed on the other side. Calls that send input first ask
 * sessionOr for a live session, and their exceptions end in the log.
 */
#include "models/input/input_model.h"

#include "models/platform/core_access.h"
#include "models/input/input_model_support.h"
#include "models/input/key_tables.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"

namespace app {
using input_detail::log;
using input_detail::truncated;

void TrackedLockState::onKey(const GuiKeyEvent& event)
{
    // Lock bits flip on the press alone. Counting repeats would toggle the bit over and over while
    // the key is held, and counting the release would undo the press.
    if (event.type != KeyEventType::down) {
        return;
    }
    switch (event.logicalKey) {
    case keys::kCapsLock:
        bits_ ^= capsLock;
        break;
    case keys::kNumLock:
        bits_ ^= numLock;
        break;
    case keys::kScrollLock:
        bits_ ^= scrollLock;
        break;
    default:
        break;
    }
}

InputModel::InputModel(FFI* session)
    : QObject(session), session_(session), sessionId_(session ? session->sessionId() : QUuid()),
      timers_(loopTimers()), otherWindowCoords_(std::make_shared<QList<RemoteWindowCoords>>())
{
}

InputModel::~InputModel() = default;

FFI* InputModel::sessionOr(const char* operation) const
{
    // A session without an engine counts as gone too. The operation only names the call in the
    // warning; callers here give up on null.
    if (!session_ || !session_->engine()) {
        qCWarning(lcSession).noquote() << QStringLiteral("%1: the session is gone, nothing sent")
                                              .arg(QLatin1String(operation));
        return nullptr;
    }
    return session_.data();
}

bool InputModel::isCamera() const
{
    return session_ && session_->windowType() == WindowType::ViewCamera;
}

bool InputModel::viewOnlyWithoutCursor() const
{
    return session_ && session_->ffiModel().viewOnly() && !session_->ffiModel().showMyCursor();
}

QString InputModel::peerPlatform() const
{
    return session_ ? session_->ffiModel().pi().platform : QString();
}

int InputModel::lockBits()
{
    // An own source wins over the provider in the engine's registry; without either, no lock is
    // reported as on.
    if (locks_) {
        return locks_->lockBits();
    }
    if (session_ && session_->engine()) {
        if (auto provider = session_->engine()->registry().find<LockStateProvider>()) {
            return provider->lockBits();
        }
    }
    return 0;
}

void InputModel::send(Call call, const QString& message)
{
    FFI* session = sessionOr(call == Call::mouse ? "session_send_mouse" : "session_send_pointer");
    if (!session) {
        return;
    }
    // A std::exception from the core is logged and the event dropped, so it does not reach the
    // caller.
    try {
        bridge::PelloraImpl& core = coreOf(*session->engine());
        if (call == Call::mouse) {
            core.sessionSendMouse(sessionId_, message);
        } else {
            core.sessionSendPointer(sessionId_, message);
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("sending input failed: ") + QString::fromUtf8(e.what()));
    }
}

// --- settings ---------------------------------------------------------------

void InputModel::setTrackpadSpeed(std::optional<int> speed)
{
    // An out-of-range speed is replaced by the default, not moved to the nearer limit.
    trackpadSpeed_ = !speed || *speed < kMinTrackpadSpeed || *speed > kMaxTrackpadSpeed ? kDefaultTrackpadSpeed
                                                                                          : *speed;
}

QFuture<void> InputModel::updateTrackpadSpeed(QUuid sessionId)
{
    if (!session_ || !session_->engine()) {
        throw std::logic_error("the input model belongs to no window");
    }
    const std::optional<qint32> speed =
        co_await coreOf(*session_->engine()).sessionGetTrackpadSpeed(sessionId);
    setTrackpadSpeed(speed);
}

QFuture<void> InputModel::updateKeyboardMode(QUuid sessionId)
{
    if (!session_ || !session_->engine()) {
        co_return;
    }
    const std::optional<QString> mode =
        co_await coreOf(*session_->engine()).sessionGetKeyboardMode(sessionId);
    // "legacy" needs no match elsewhere: handleRawKeyEvent takes each mode other than "map" as
    // legacy.
    keyboardMode_ = mode.value_or(QStringLiteral("legacy"));
}

// --- keys -------------------------------------------------------------------

void InputModel::setModifier(int group, bool held)
{
    switch (keys::ModifierGroup(group)) {
    case keys::ModifierGroup::shift:
        shift = held;
        break;
    case keys::ModifierGroup::control:
        ctrl = held;
        break;
    case keys::ModifierGroup::alt:
        alt = held;
        break;
    case keys::ModifierGroup::meta:
        command = held;
        break;
    case keys::ModifierGroup::none:
        break;
    }
}

bool InputModel::handleKeyEvent(const GuiKeyEvent& event)
{
    FFI* session = sessionOr("handleKeyEvent");
    if (!session) {
        return true;
    }
    // These events are swallowed: the answer is true whether or not something was sent.
    if (session->ffiModel().viewOnly() || isCamera() || !isInputSourceGui(*session->engine())) {
        return true;
    }
    const int slot = keys::modifierSlot(event.logicalKey);
    const auto setFlag = [this, &event](bool value) { setModifier(int(keys::modifierGroup(event.logicalKey)), value); };
    // A negative slot means the key is not tracked. A repeat touches neither flag nor slot, but is
    // still sent below.
    if (event.type == KeyEventType::up && slot >= 0) {
        setFlag(false);
        heldKeys_[std::size_t(slot)].reset();
    } else if (event.type == KeyEventType::down && slot >= 0) {
        setFlag(true);
        // The slot holds the finished key-up, not the press, so enterOrLeave can hand it back
        // unchanged.
        heldKeys_[std::size_t(slot)] = GuiKeyEvent{KeyEventType::up, QString(), event.usbHid, event.logicalKey};
    }
    // The mask drops the HID page: 0x00070004 becomes usage 4. A repeat goes out as down, like a
    // first press.
    newKeyboardMode(event.character, int(event.usbHid & 0xFFFF), event.type != KeyEventType::up);
    return true;
}

void InputModel::newKeyboardMode(const QString& character, int usage, bool down)
{
    FFI* session = sessionOr("session_handle_gui_key_event");
    if (!session) {
        return;
    }
    try {
        coreOf(*session->engine()).sessionHandleGuiKeyEvent(
            sessionId_, character, usage, lockBits(), down);
    } catch (const std::exception& e) {
        log(QStringLiteral("session_handle_gui_key_event failed: ") + QString::fromUtf8(e.what()));
    }
}

bool InputModel::handleRawKeyEvent(const RawKeyEvent& event)
{
    FFI* session = sessionOr("handleRawKeyEvent");
    if (!session) {
        return true;
    }
    if (session->ffiModel().viewOnly() || isCamera() || !isInputSourceGui(*session->engine())) {
        return true;
    }
    // The first group the event reports held decides, in this order.
    const auto reportedGroup = [&event] {
        if (event.alt) {
            return keys::ModifierGroup::alt;
        }
        if (event.ctrl) {
            return keys::ModifierGroup::control;
        }
        if (event.shift) {
            return keys::ModifierGroup::shift;
        }
        if (event.meta) {
            return keys::ModifierGroup::meta;
        }
        return keys::ModifierGroup::none;
    };
    const int slot = keys::modifierSlot(event.logicalKey);
    const keys::ModifierGroup group = keys::modifierGroup(event.logicalKey);
    if (event.down) {
        if (!event.repeat) {
            // At most one flag is set for each press. With ctrl and shift both reported and
            // neither set yet, this event sets ctrl and a later one shift.
            if (event.alt && !alt) {
                alt = true;
            } else if (event.ctrl && !ctrl) {
                ctrl = true;
            } else if (event.shift && !shift) {
                shift = true;
            } else if (event.meta && !command) {
                command = true;
            }
        }
        if (slot >= 0 && group == reportedGroup()) {
            heldRawKeys_[std::size_t(slot)] = event;
        }
    } else {
        // Cleared before the key is sent, so in legacy mode the release goes out with its own
        // modifier already off.
        setModifier(int(group), false);
        if (slot >= 0 && reportedGroup() != keys::ModifierGroup::none && group == reportedGroup()) {
            heldRawKeys_[std::size_t(slot)].reset();
        }
    }
    if (keyboardMode_ == QLatin1String("map")) {
        mapKeyboardModeRaw(event);
    } else {
        legacyKeyboardModeRaw(event);
    }
    return true;
}

void InputModel::mapKeyboardModeRaw(const RawKeyEvent& event)
{
    // The platform's own codes: on X11 the keysym and the keycode.
    inputRawKey(event.character, event.platformCode, event.positionCode, event.down);
}

void InputModel::inputRawKey(const QString& name, int platformCode, int positionCode, bool down)
{
    FFI* session = sessionOr("session_handle_gui_raw_key_event");
    if (!session) {
        return;
    }
    try {
        coreOf(*session->engine()).sessionHandleGuiRawKeyEvent(
            sessionId_, name, platformCode, positionCode, lockBits(), down);
    } catch (const std::exception& e) {
        log(QStringLiteral("session_handle_gui_raw_key_event failed: ") + QString::fromUtf8(e.what()));
    }
}

void InputModel::legacyKeyboardModeRaw(const RawKeyEvent& event)
{
    // As inputKey passes them on, a first press is down=true, press=false; a repeat is down=false,
    // press=true; a release is false for both.
    if (event.down && !event.repeat) {
        sendRawKey(event, true, std::nullopt);
    } else if (event.down) {
        sendRawKey(event, std::nullopt, true);
    } else {
        sendRawKey(event, std::nullopt, std::nullopt);
    }
}

void InputModel::sendRawKey(const RawKeyEvent& event, std::optional<bool> down, std::optional<bool> press)
{
    // An absent press becomes false here, because inputKey would read it as true and a release
    // would look like a repeat.
    inputKey(keys::legacyKeyName(event.usbHid, event.logicalKey, event.label), down, press.value_or(false));
}

void InputModel::inputKey(const QString& name, std::optional<bool> down, std::optional<bool> press)
{
    FFI* session = sessionOr("session_input_key");
    if (!session || !session->ffiModel().keyboard() || isCamera()) {
        return;
    }
    try {
        // The four flags are read at this moment, so handleRawKeyEvent has to update them before
        // it sends.
        coreOf(*session->engine()).sessionInputKey(
            sessionId_, name, down.value_or(false), press.value_or(true), alt, ctrl, shift, command);
    } catch (const std::exception& e) {
        log(QStringLiteral("session_input_key failed: ") + QString::fromUtf8(e.what()));
    }
}

void InputModel::enterOrLeave(bool enter)
{
    FFI* session = sessionOr("enterOrLeave");
    if (!session) {
        return;
    }
    // Held keys are let go on entering as well as on leaving, and before the modifiers are reset
    // or the core hears of the change.
    for (const auto& held : heldKeys_) {
        if (held) {
            // A copy: handling the key-up empties the very slot it came from.
            const GuiKeyEvent up = *held;
            handleKeyEvent(up);
        }
    }
    for (const auto& held : heldRawKeys_) {
        if (held) {
            // The copy keeps the modifiers of the recorded press, so handleRawKeyEvent finds the
            // same group reported and can empty the slot.
            RawKeyEvent up = *held;
            up.down = false;
            up.repeat = false;
            handleRawKeyEvent(up);
        }
    }
    movedSinceEnter_ = false;
    if (!enter) {
        resetModifiers();
    }
    flingTimer_.reset();
    bridge::PelloraImpl* core = nullptr;
    try {
        core = &coreOf(*session->engine());
        // With the GUI source, keys reach the core through the handlers above, and it is not told
        // of the change.
        if (!isInputSourceGui(*session->engine())) {
            core->sessionEnterOrLeave(sessionId_, enter);
        }
        // Leaving makes no such call, so this function never clears the current session.
        if (enter) {
            core->setCurSessionId(sessionId_);
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("enterOrLeave failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace app
