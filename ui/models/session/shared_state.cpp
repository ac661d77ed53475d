/*
 * Registers, finds and removes the per-peer values that a window's views share, all kept in the
 * SharedStates of the engine's registry under a tag made of prefix and peer id. A page calls
 * initSharedStates before its views look values up and removeSharedStates when it goes. The
 * connection record and the tab count are not part of that pair and have their own init.
 */
#include "models/session/shared_state.h"

#include "engine/engine.h"

namespace app {
namespace {

SharedStates& statesOf(engine::Engine& engine)
{
    return engine.registry().get<SharedStates>();
}

template <class Value, class V>
void resetValue(Value& value, const V& initial)
{
    value.setValue(initial);
}

} // namespace

// Null also results when the tag holds an object of another type, since the lookup casts to Value.
template <class Value, class Traits>
Value* PeerState<Value, Traits>::find(engine::Engine& engine, const QString& id)
{
    return statesOf(engine).find<Value>(tag(id));
}

template <class Value, class Traits>
void PeerState<Value, Traits>::init(engine::Engine& engine, const QString& id)
{
    // An existing value is reset in place rather than replaced, because add would destroy the old
    // object along with the signal connections and pointers others hold to it. Kinds with
    // keepOnInit, here the privacy mode, are left as they are.
    if (Value* existing = find(engine, id)) {
        if (!Traits::keepOnInit) {
            resetValue(*existing, Traits::initial());
        }
        return;
    }
    statesOf(engine).add<Value>(tag(id), Traits::initial());
}

template <class Value, class Traits>
void PeerState<Value, Traits>::remove(engine::Engine& engine, const QString& id)
{
    // This destroys the value, so a pointer obtained from find must not be used afterwards.
    statesOf(engine).remove(tag(id));
}

// The template bodies live in this source file, so other files can link only against the kinds
// instantiated here. A new state declared in the header needs its own line in this list.
template struct PeerState<ObservableText, PrivacyModeStateTraits>;
template struct PeerState<ObservableBool, BlockInputStateTraits>;
template struct PeerState<ObservableInt, CurrentDisplayStateTraits>;
template struct PeerState<ObservableBool, KeyboardEnabledStateTraits>;
template struct PeerState<ObservableBool, ShowRemoteCursorStateTraits>;
template struct PeerState<ObservableBool, ShowRemoteCursorLockStateTraits>;
template struct PeerState<ObservableBool, RemoteCursorMovedStateTraits>;
template struct PeerState<ObservableText, FingerprintStateTraits>;
template struct PeerState<ObservableBool, ZoomCursorStateTraits>;
template struct PeerState<ObservableInt, UnreadChatCountStateTraits>;

ConnectionType* ConnectionTypeState::find(engine::Engine& engine, const QString& id)
{
    return statesOf(engine).find<ConnectionType>(tag(id));
}

void ConnectionTypeState::init(engine::Engine& engine, const QString& id)
{
    // A fresh record has all three texts at the invalid marker, and isValid stays false until each
    // was set.
    if (!find(engine, id)) {
        statesOf(engine).add<ConnectionType>(tag(id));
    }
}

void ConnectionTypeState::remove(engine::Engine& engine, const QString& id)
{
    statesOf(engine).remove(tag(id));
}

ObservableInt* RemoteCountState::find(engine::Engine& engine)
{
    return statesOf(engine).find<ObservableInt>(tag());
}

void RemoteCountState::init(engine::Engine& engine)
{
    if (ObservableInt* existing = find(engine)) {
        // The count restarts at 1, the same value a newly added one gets, and observers stay
        // attached.
        existing->setValue(1);
        return;
    }
    statesOf(engine).add<ObservableInt>(tag(), 1);
}

void initSharedStates(engine::Engine& engine, const QString& id)
{
    PrivacyModeState::init(engine, id);
    BlockInputState::init(engine, id);
    CurrentDisplayState::init(engine, id);
    KeyboardEnabledState::init(engine, id);
    ShowRemoteCursorState::init(engine, id);
    ShowRemoteCursorLockState::init(engine, id);
    RemoteCursorMovedState::init(engine, id);
    FingerprintState::init(engine, id);
    ZoomCursorState::init(engine, id);
    UnreadChatCountState::init(engine, id);
}

// Has to cover the same kinds as initSharedStates; one left out would outlive its page in the
// registry.
void removeSharedStates(engine::Engine& engine, const QString& id)
{
    PrivacyModeState::remove(engine, id);
    BlockInputState::remove(engine, id);
    CurrentDisplayState::remove(engine, id);
    ShowRemoteCursorState::remove(engine, id);
    ShowRemoteCursorLockState::remove(engine, id);
    KeyboardEnabledState::remove(engine, id);
    RemoteCursorMovedState::remove(engine, id);
    FingerprintState::remove(engine, id);
    ZoomCursorState::remove(engine, id);
    UnreadChatCountState::remove(engine, id);
}

} // namespace app
