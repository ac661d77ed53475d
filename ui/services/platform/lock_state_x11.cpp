/*
 * Reads the Caps, Num and Scroll Lock LEDs from the X server through libxkbcommon.
 * `makeX11LockState` runs the set-up once, in a fixed order: connection, keyboard extension, core
 * keyboard device, context, keymap. A step that fails returns null and releases what was made
 * before it. The resulting `X11LockState` keeps the keymap and asks the server for a fresh state
 * at each `lockBits` call.
 */
#include "services/platform/lock_state_x11.h"

#include "models/base/log_categories.h"
#include "models/base/system_function.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace app {
namespace {

// libxkbcommon-x11 (and the X keyboard extension's client library under it)
// is opened when a session first asks for the lock LEDs; the calls below go
// through these.
#define XKB_X11_FUNCTION(name) const SystemFunction<decltype(::name)> name{"xkbcommon-x11", 0, #name}
XKB_X11_FUNCTION(xkb_x11_setup_xkb_extension);
XKB_X11_FUNCTION(xkb_x11_get_core_keyboard_device_id);
XKB_X11_FUNCTION(xkb_x11_keymap_new_from_device);
XKB_X11_FUNCTION(xkb_x11_state_new_from_device);
#undef XKB_X11_FUNCTION

// Owns one reference each to the context and the keymap; the connection is borrowed from Qt's
// application object and is never closed here.
class X11LockState : public LockStateProvider {
public:
    X11LockState(xcb_connection_t* connection, int32_t device, xkb_context* context, xkb_keymap* keymap)
        : connection_(connection), device_(device), context_(context), keymap_(keymap)
    {
    }
    ~X11LockState() override
    {
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    // A copy would drop the same two references a second time in its destructor.
    X11LockState(const X11LockState&) = delete;
    X11LockState& operator=(const X11LockState&) = delete;

    int lockBits() override
    {
        // Read at the moment of the call: the LEDs may change outside the view.
        xkb_state* state = xkb_x11_state_new_from_device(keymap_, connection_, device_);
        // Without a state the answer is 0, the same as with no lock on.
        if (!state) {
            return 0;
        }
        int bits = 0;
        // The call gives 1 for a lit LED, 0 for a dark one and -1 for a name the keymap lacks, so
        // the test is `> 0`: a plain truth test would count -1 as lit. With Caps and Num lit and
        // no Scroll LED, the result is `capsLock | numLock`.
        if (xkb_state_led_name_is_active(state, XKB_LED_NAME_CAPS) > 0) {
            bits |= capsLock;
        }
        if (xkb_state_led_name_is_active(state, XKB_LED_NAME_NUM) > 0) {
            bits |= numLock;
        }
        if (xkb_state_led_name_is_active(state, XKB_LED_NAME_SCROLL) > 0) {
            bits |= scrollLock;
        }
        xkb_state_unref(state);
        return bits;
    }

private:
    xcb_connection_t* connection_;
    int32_t device_;
    xkb_context* context_;
    xkb_keymap* keymap_;
};

} // namespace

std::shared_ptr<LockStateProvider> makeX11LockState()
{
    // Null when there is no GUI application or it runs on another platform, such as Wayland.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return nullptr;
    }
    // The extension must be set up before the other xkb_x11 calls. An exception raised here is
    // logged and ends in a null provider instead of reaching the caller.
    try {
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            return nullptr;
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << QStringLiteral("no keyboard lock state: ") + QString::fromUtf8(e.what());
        return nullptr;
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    // A device id of -1 means failure; it skips making a context, so one null check covers both
    // cases.
    xkb_context* context = device == -1 ? nullptr : xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) {
        return nullptr;
    }
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        // No object owns the context yet, so it is released by hand here.
        xkb_context_unref(context);
        return nullptr;
    }
    return std::make_shared<X11LockState>(connection, device, context, keymap);
}

} // namespace app
