/*
 * Keeps the open sessions by id and registers the handlers that turn named calls into work on
 * them. A handler looks its session up, through require() when a missing one is an error or find()
 * when it is tolerated, then acts on the shared pointer with the registry unlocked. Settings live
 * in the session, in the peer's stored record, or in both, and toggleValue() decides which one
 * counts. Closing takes the session out of the registry first, then ends its file transfers,
 * terminals and tunnels, and stops the session itself last.
 */
#include "sessions.h"

#include "call_args.h"
#include "core/stand_in.h"
#include "dir_listing.h"
#include "file_transfer.h"
#include "port_forward.h"
#include "store.h"
#include "terminals.h"
#include "test_answers.h"
#include "test_peer.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace core::sessions {
namespace {

// The mutex guards the map alone, not the sessions in it. Shared ownership lets a call that
// already looked a session up finish with it after another thread has removed it from the map.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Session>> sessions;
};

// Never destroyed: the core thread may still be answering a session call
// while the process runs its exit handlers.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// The pointer is copied under the lock, so the session stays alive for the caller even if it is
// closed right afterwards. Null when the id is unknown.
std::shared_ptr<Session> find(const std::string& id)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().sessions.find(id);
    return it == registry().sessions.end() ? nullptr : it->second;
}

// An id already in use gets the new session. The old one is moved out under the lock but stopped
// after it is released, so that stop() neither holds up other lookups nor meets a mutex its own
// thread holds. For a new id the slot starts out null and nothing is stopped.
void add(const std::string& id, std::shared_ptr<Session> session)
{
    std::shared_ptr<Session> old;
    {
        std::lock_guard lock(registry().mutex);
        auto& slot = registry().sessions[id];
        old = std::move(slot);
        slot = std::move(session);
    }
    if (old) {
        old->stop();
    }
}

Value text(std::string s)
{
    return Value::of(std::move(s));
}

Value optText(const std::string& s)
{
    return s.empty() ? Value::null() : text(s);
}

// Getter and setter of one per-session text setting; the stored value,
// else the user default, else `fallback` (none when that is empty too).
template <class Get, class Set>
void textSetting(Handlers& h, const std::string& key, bool optional, const std::string& fallback = "")
{
    // Key and fallback are captured by value, because the handler runs after the references passed
    // to this function have ended. With view_style, an empty option gives "original"; with
    // image_quality, which has no fallback, it gives null.
    h.on<Get>([key, optional, fallback](const auto& a) {
        std::string v = require(a.sessionId)->option(key);
        if (v.empty()) {
            v = fallback;
        }
        return optional ? optText(v) : text(v);
    });
    h.on<Set>([key](const auto& a) {
        require(a.sessionId)->setOption(key, a.value);
        return Value::null();
    });
}

// What the test peer does on the session's requests beyond frames and events.
void registerPeerActions(Handlers& h)
{
    h.on<args::session_reconnect>([](const auto& a) {
        require(a.sessionId)->reconnect();
        return Value::null();
    });
    h.on<args::session_switch_display>([](const auto& a) {
        require(a.sessionId)->switchDisplay(a.value);
        return Value::null();
    });
    h.on<args::session_record_screen>([](const auto& a) {
        require(a.sessionId)->recordScreen(a.start);
        return Value::null();
    });
    h.on<args::session_handle_screenshot>([](const auto& a) {
        return text(require(a.sessionId)->handleScreenshot(a.action));
    });
    h.on<args::session_printer_response>([](const auto& a) {
        require(a.sessionId)->printerResponse(a.id, a.path);
        return Value::null();
    });
    h.on<args::session_alternative_codecs>([](const auto& a) { return text(require(a.sessionId)->alternativeCodecs()); });
    h.on<args::session_change_resolution>([](const auto& a) {
        require(a.sessionId)->changeResolution(a.display, a.width, a.height);
        return Value::null();
    });
    h.on<args::session_toggle_virtual_display>([](const auto& a) {
        require(a.sessionId)->toggleVirtualDisplay(a.index, a.on);
        return Value::null();
    });
    h.on<args::session_take_screenshot>([](const auto& a) {
        require(a.sessionId)->takeScreenshot(static_cast<int32_t>(a.display));
        return Value::null();
    });
    // The switch the peer then reports; the user interface reads the state
    // back from the toggle and the implementation's key.
    h.on<args::session_toggle_privacy_mode>([](const auto& a) {
        // The on/off state goes into this session, where toggleValue() looks first, while the
        // implementation's key goes to the peer's record. The event is posted last, so whoever
        // reacts to it by reading back finds both values in place.
        auto s = require(a.sessionId);
        s->setOption("toggle:privacy-mode", a.on ? "Y" : "N");
        store::setPeerOption(s->peer(), "privacy-mode-impl-key", a.implKey);
        s->postEvent(R"({"name":"update_privacy_mode"})");
        return Value::null();
    });
}

} // namespace

// Throws where find() returns null, so handlers can chain a call onto the result without a check.
// The returned pointer keeps the session alive until the end of that expression.
std::shared_ptr<Session> require(const std::string& id)
{
    auto s = find(id);
    if (!s) {
        throw CoreError{"SESSION", "no session " + id};
    }
    return s;
}

// An unknown id gives null instead of a throw, so asking for a frame after the session closed is
// no error. The raw pointer holds no reference to the session.
const uint8_t* frame(const std::string& sessionId, int32_t display)
{
    auto s = find(sessionId);
    return s ? s->frame(display) : nullptr;
}

// Counts sessions that match in both peer and connection kind. peer() and connType() run with the
// registry locked, so they must not call back into it: the mutex is not recursive.
int64_t countTo(const std::string& peer, int64_t connType)
{
    std::lock_guard lock(registry().mutex);
    int64_t n = 0;
    for (const auto& [id, s] : registry().sessions) {
        n += (s->peer() == peer && s->connType() == connType) ? 1 : 0;
    }
    return n;
}

namespace {

// A toggle this session was started with or set wins; otherwise the peer's
// stored one, which every toggle switch writes, so the next session to the
// peer starts with it; otherwise the user's default.
bool toggleValue(Session& s, const std::string& name)
{
    const std::string key = "toggle:" + name;
    // A value of the session's own ends the search even when it is not "Y", so an own "N" beats a
    // stored "Y".
    if (auto own = s.ownOption(key)) {
        return *own == "Y";
    }
    const std::string stored = store::peerOption(s.peer(), name);
    // The user's default is asked only when nothing is stored: a stored "N" with a default of "Y"
    // reads as off.
    return (stored.empty() ? s.option(key) : stored) == "Y";
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::session_add_sync>([](const auto& a) {
        // Kind index as ConnType counts them: default, file transfer, port
        // forward, terminal, camera.
        int64_t kind = 0;
        // The first flag that is set decides, so the order matters: with both isViewCamera and
        // isTerminal set, the kind is 4. Without any flag it stays 0.
        if (a.isFileTransfer) {
            kind = 1;
        } else if (a.isViewCamera) {
            kind = 4;
        } else if (a.isPortForward) {
            kind = 2;
        } else if (a.isTerminal) {
            kind = 3;
        }
        // The session plays the peer answers as they read now, to its end.
        answers::Peer script = answers::current()->peer;
        // A scripted refusal returns before anything is registered, so it leaves no session,
        // terminal entry or last remote id behind. The returned text is the error; empty text
        // means success. The check must also precede the move of the script into the session
        // below.
        if (!script.addError.empty()) {
            return text(script.addError);
        }
        add(a.sessionId, std::make_shared<Session>(a.sessionId, a.id, kind, a.password, a.connToken, std::move(script)));
        terminals::sessionAdded(a.sessionId, a.id);
        store::setBlob("last_remote_id", a.id);
        return text("");
    });
    h.on<args::session_add_existed_sync>([](const auto& a) {
        const std::string& peer = a.id;
        const int64_t kind = a.isViewCamera ? 4 : 0;
        // Another session is added only beside an open one to the same peer and of the same kind:
        // a remote-desktop session does not allow a camera one to be added this way.
        if (countTo(peer, kind) == 0) {
            return text("no session to " + peer);
        }
        auto s = std::make_shared<Session>(a.sessionId, peer, kind, "", std::nullopt, answers::current()->peer);
        // Marked before it is added, so no other call can find this session in the registry while
        // it still counts as not logged in.
        s->markLoggedIn();
        add(a.sessionId, std::move(s));
        return text("");
    });
    h.on<args::session_close>([](const auto& a) {
        std::shared_ptr<Session> s;
        {
            // Removal comes first and under the lock, so new lookups miss the session while it is
            // being ended. Closing an id twice is harmless: the second call finds nothing and
            // still answers null.
            std::lock_guard lock(registry().mutex);
            auto it = registry().sessions.find(a.sessionId);
            if (it != registry().sessions.end()) {
                s = std::move(it->second);
                registry().sessions.erase(it);
            }
        }
        if (s) {
            if (s->connType() == 1) {
                files::sessionClosing(a.sessionId, s->peer());
            }
            // The same answer the session gives when asked for the toggle.
            terminals::sessionClosing(a.sessionId, toggleValue(*s, "terminal-persistent"));
            // This blocks until the session's listening ports are closed on the tunnel thread, so
            // it must not run with the registry locked.
            tunnels::sessionClosing(a.sessionId);
            s->stop();
        }
        return Value::null();
    });
    h.on<args::session_login>([](const auto& a) {
        require(a.sessionId)->login(a.osUsername, a.password, a.remember);
        return Value::null();
    });
    h.on<args::session_send_chat>([](const auto& a) {
        require(a.sessionId)->chat(a.text);
        return Value::null();
    });
    h.on<args::session_request_voice_call>([](const auto& a) {
        require(a.sessionId)->requestVoiceCall();
        return Value::null();
    });
    h.on<args::session_close_voice_call>([](const auto& a) {
        require(a.sessionId)->closeVoiceCall();
        return Value::null();
    });
    h.on<args::session_get_rgba_size>([](const auto& a) {
        // Sizes may still be asked for after a close, so a missing session answers 0 bytes rather
        // than an error.
        auto s = find(a.sessionId);
        return Value::of(s ? s->frameSizeBytes(static_cast<int32_t>(a.display)) : int64_t{0});
    });
    h.on<args::session_next_rgba>([](const auto& a) {
        // A frame reported as used after its session has gone is ignored.
        if (auto s = find(a.sessionId)) {
            s->consumed(static_cast<int32_t>(a.display));
        }
        return Value::null();
    });
    h.on<args::session_register_pixelbuffer_texture>([](const auto& a) {
        if (auto s = find(a.sessionId)) {
            s->setTexture(static_cast<int32_t>(a.display), static_cast<uintptr_t>(a.ptr));
        }
        return Value::null();
    });
    h.on<args::session_refresh>([](const auto& a) {
        require(a.sessionId)->refresh();
        return Value::null();
    });
    h.on<args::session_get_conn_token>([](const auto& a) {
        const auto& token = require(a.sessionId)->token();
        return token ? text(*token) : Value::null();
    });
    // The test peer serves this machine's files as its own.
    h.on<args::session_read_local_dir_sync>([](const auto& a) {
        std::vector<std::string> unreadable;
        std::string listing = listDirectory(0, a.path, a.showHidden, &unreadable);
        const std::string notice = unreadableNamesNotice(a.path, unreadable);
        // The listing is returned whether or not the session exists; only the notice about
        // unreadable names needs one to carry it.
        if (auto s = find(a.sessionId); s && !notice.empty()) {
            // Built with the JSON library because the notice can contain a path, and quotes or
            // backslashes in it must be escaped.
            s->postEvent(nlohmann::json{{"name", "toast"}, {"type", "error"}, {"text", notice}, {"dur_msec", 8000}}
                                .dump());
        }
        return text(std::move(listing));
    });
    // This machine runs Linux; the peer runs what its script says.
    h.on<args::session_get_platform>([](const auto& a) {
        // Only the remote question looks the session up, so the local one is answered for an
        // unknown id too.
        return text(a.isRemote ? require(a.sessionId)->platform() : "Linux");
    });
    // The test peer takes screenshots; no other common key is known.
    h.on<args::session_get_common_sync>([](const auto& a) {
        // Called just for its throw: an unknown session is an error even for a key that would
        // answer null.
        require(a.sessionId);
        return a.key == "is_screenshot_supported" ? text("true") : Value::null();
    });
    h.on<args::session_is_keyboard_mode_supported>([](const auto& a) {
        const std::string& m = a.mode;
        return Value::of(m == "map" || m == "translate" || m == "legacy");
    });
    h.on<args::session_toggle_option>([](const auto& a) {
        auto s = require(a.sessionId);
        // The value in effect is flipped, not merely the session's own. With nothing set or stored
        // and a default of "Y", the first toggle writes "N" and the next one "Y".
        const std::string value = toggleValue(*s, a.value) ? "N" : "Y";
        // Both places are written: the session's value decides for this session, and the peer's
        // record carries it to the next.
        s->setOption("toggle:" + a.value, value);
        store::setPeerOption(s->peer(), a.value, value);
        // The peer reports what the switches it acts on did.
        if (a.value == "block-input" || a.value == "unblock-input") {
            // The two names are separate toggles with values of their own. The reported state
            // follows from which name was called, not from the value just written, so repeating
            // "block-input" reports "on" again.
            s->postEvent(nlohmann::json{{"name", "update_block_input_state"},
                                        {"input_state", a.value == "block-input" ? "on" : "off"}}
                             .dump());
        } else if (a.value == "privacy-mode") {
            s->postEvent(R"({"name":"update_privacy_mode"})");
        }
        return Value::null();
    });
    h.on<args::session_get_toggle_option>([](const auto& a) {
        auto s = find(a.sessionId);
        // An unknown session gives null here, whereas the synchronous getter below gives false.
        return s ? Value::of(toggleValue(*s, a.arg)) : Value::null();
    });
    h.on<args::session_get_toggle_option_sync>([](const auto& a) {
        auto s = find(a.sessionId);
        return Value::of(s && toggleValue(*s, a.arg));
    });
    h.on<args::session_get_option>([](const auto& a) {
        auto s = require(a.sessionId);
        // Reads the peer's stored record, not the session's settings, and turns an empty value
        // into null. The getter for peer options further down returns the same kind of value as
        // plain text, empty included.
        return optText(store::peerOption(s->peer(), a.arg));
    });
    h.on<args::session_peer_option>([](const auto& a) {
        store::setPeerOption(require(a.sessionId)->peer(), a.name, a.value);
        return Value::null();
    });
    h.on<args::session_get_peer_option>([](const auto& a) {
        return text(store::peerOption(require(a.sessionId)->peer(), a.name));
    });
    h.on<args::session_set_gui_option>([](const auto& a) {
        // The prefix keeps these names apart from the toggles and plain settings held in the same
        // session options.
        require(a.sessionId)->setOption("gui:" + a.k, a.v);
        return Value::null();
    });
    // View and scroll style have a fallback, so their getters do not answer null; the settings
    // after them do when neither a value nor a default exists.
    textSetting<args::session_get_view_style, args::session_set_view_style>(h, "view_style", true, "original");
    textSetting<args::session_get_scroll_style, args::session_set_scroll_style>(h, "scroll_style", true,
                                                                                "scrollauto");
    textSetting<args::session_get_image_quality, args::session_set_image_quality>(h, "image_quality", true);
    textSetting<args::session_get_keyboard_mode, args::session_set_keyboard_mode>(h, "keyboard_mode", true);
    textSetting<args::session_get_displays_as_individual_windows, args::session_set_displays_as_individual_windows>(
        h, "displays_as_individual_windows", true);
    textSetting<args::session_get_use_all_my_displays_for_the_remote_session,
                args::session_set_use_all_my_displays_for_the_remote_session>(
        h, "use_all_my_displays_for_the_remote_session", true);
    textSetting<args::session_get_reverse_mouse_wheel_sync, args::session_set_reverse_mouse_wheel>(
        h, "reverse_mouse_wheel", true);
    h.on<args::session_get_trackpad_speed>([](const auto& a) {
        const std::string v = require(a.sessionId)->option("trackpad-speed");
        // Kept as decimal text, so an unset speed can be told from 0: empty answers null and "0"
        // answers 0. Text that does not start with a number also reads as 0.
        return v.empty() ? Value::null() : Value::of(static_cast<int64_t>(std::atoi(v.c_str())));
    });
    h.on<args::session_set_trackpad_speed>([](const auto& a) {
        require(a.sessionId)->setOption("trackpad-speed", std::to_string(a.value));
        return Value::null();
    });
    h.on<args::session_get_custom_image_quality>([](const auto& a) {
        const std::string v = require(a.sessionId)->option("custom_image_quality");
        // The answer is a list holding one number, while the setter takes the bare number: a
        // stored "50" comes back as [50].
        return v.empty() ? Value::null() : Value::ofInts({std::atoi(v.c_str())});
    });
    h.on<args::session_set_custom_image_quality>([](const auto& a) {
        require(a.sessionId)->setOption("custom_image_quality", std::to_string(a.value));
        return Value::null();
    });

    registerPeerActions(h);

    // Shared by both start handlers, whose argument types differ but both provide sessionId and
    // id. It captures nothing, so each handler can hold its own copy.
    const auto start = [](const auto& a, int64_t port, const std::vector<int32_t>& displays) {
        auto s = find(a.sessionId);
        if (!s) {
            // A stream for a session that was never added still reaches the
            // test peer, as a new remote-desktop session.
            s = std::make_shared<Session>(a.sessionId, a.id, 0, "", std::nullopt, answers::current()->peer);
            // The registry gets a copy of the pointer, as the session is still needed for the
            // start below. Once added, later calls with this id find it.
            add(a.sessionId, s);
        }
        s->start(port, displays);
    };
    // This call names no displays, so the session receives an empty list.
    h.on<args::session_start>([start](const auto& a, int64_t port) { start(a, port, {}); });
    h.on<args::session_start_with_displays>([start](const auto& a, int64_t port) { start(a, port, a.displays); });
}

} // namespace core::sessions

namespace core {

std::vector<std::string> openSessions()
{
    // The ids are copied under the lock and come out in the map's sorted order. The list is a
    // snapshot: a session in it may be closed by the time the caller uses its id, so a later
    // lookup can fail.
    std::lock_guard lock(sessions::registry().mutex);
    std::vector<std::string> ids;
    ids.reserve(sessions::registry().sessions.size());
    for (const auto& [id, session] : sessions::registry().sessions) {
        ids.push_back(id);
    }
    return ids;
}

} // namespace core
