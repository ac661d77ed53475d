#include "sessions.h"

#include "dir_listing.h"
#include "store.h"
#include "test_answers.h"
#include "test_peer.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace core::sessions {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Session>> sessions;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<Session> find(const std::string& id)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().sessions.find(id);
    return it == registry().sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> require(const std::string& id)
{
    auto s = find(id);
    if (!s) {
        throw CoreError{"SESSION", "no session " + id};
    }
    return s;
}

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

// Getter and setter of one per-session text setting.
void textSetting(std::map<std::string_view, Handler>& h, std::string_view getter, std::string_view setter,
                 const std::string& key, bool optional)
{
    h[getter] = [key, optional](const Call& c) {
        const std::string v = require(c.text(0))->option(key);
        return optional ? optText(v) : text(v);
    };
    h[setter] = [key](const Call& c) {
        require(c.text(0))->setOption(key, c.text(1));
        return Value::null();
    };
}

} // namespace

const uint8_t* frame(const std::string& sessionId, int32_t display)
{
    auto s = find(sessionId);
    return s ? s->frame(display) : nullptr;
}

int64_t countTo(const std::string& peer, int64_t connType)
{
    std::lock_guard lock(registry().mutex);
    int64_t n = 0;
    for (const auto& [id, s] : registry().sessions) {
        n += (s->peer() == peer && s->connType() == connType) ? 1 : 0;
    }
    return n;
}

void registerHandlers(std::map<std::string_view, Handler>& h, std::map<std::string_view, StreamHandler>& streams)
{
    h["session_add_sync"] = [](const Call& c) {
        // Kind index as ConnType counts them: default, file transfer, port
        // forward, terminal, camera.
        int64_t kind = 0;
        if (c.boolean(2)) {
            kind = 1;
        } else if (c.boolean(3)) {
            kind = 4;
        } else if (c.boolean(4)) {
            kind = 2;
        } else if (c.boolean(6)) {
            kind = 3;
        }
        // The session plays the peer answers as they read now, to its end.
        answers::Peer script = answers::current()->peer;
        if (!script.addError.empty()) {
            return text(script.addError);
        }
        add(c.text(0),
            std::make_shared<Session>(c.text(0), c.text(1), kind, c.text(9), c.optText(11), std::move(script)));
        store::setBlob("last_remote_id", c.text(1));
        return text("");
    };
    h["session_add_existed_sync"] = [](const Call& c) {
        const std::string& peer = c.text(0);
        const int64_t kind = c.boolean(3) ? 4 : 0;
        if (countTo(peer, kind) == 0) {
            return text("no session to " + peer);
        }
        auto s = std::make_shared<Session>(c.text(1), peer, kind, "", std::nullopt, answers::current()->peer);
        s->markLoggedIn();
        add(c.text(1), std::move(s));
        return text("");
    };
    h["session_close"] = [](const Call& c) {
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().sessions.find(c.text(0));
            if (it != registry().sessions.end()) {
                s = std::move(it->second);
                registry().sessions.erase(it);
            }
        }
        if (s) {
            s->stop();
        }
        return Value::null();
    };
    h["session_login"] = [](const Call& c) {
        require(c.text(0))->login(c.text(3));
        return Value::null();
    };
    h["session_send_chat"] = [](const Call& c) {
        require(c.text(0))->chat(c.text(1));
        return Value::null();
    };
    h["session_get_rgba_size"] = [](const Call& c) {
        auto s = find(c.text(0));
        return Value::of(s ? s->frameSizeBytes(static_cast<int32_t>(c.integer(1))) : int64_t{0});
    };
    h["session_next_rgba"] = [](const Call& c) {
        if (auto s = find(c.text(0))) {
            s->consumed(static_cast<int32_t>(c.integer(1)));
        }
        return Value::null();
    };
    h["session_register_pixelbuffer_texture"] = [](const Call& c) {
        if (auto s = find(c.text(0))) {
            s->setTexture(static_cast<int32_t>(c.integer(1)), static_cast<uintptr_t>(c.unsignedInteger(2)));
        }
        return Value::null();
    };
    h["session_refresh"] = [](const Call& c) {
        require(c.text(0))->refresh();
        return Value::null();
    };
    h["session_get_conn_token"] = [](const Call& c) {
        const auto& token = require(c.text(0))->token();
        return token ? text(*token) : Value::null();
    };
    // The test peer serves this machine's files as its own.
    h["session_read_local_dir_sync"] = [](const Call& c) { return text(listDirectory(0, c.text(1), c.boolean(2))); };
    h["session_read_remote_dir"] = [](const Call& c) {
        auto s = require(c.text(0));
        std::string listing;
        try {
            listing = listDirectory(0, c.text(1), c.boolean(2));
        } catch (const CoreError& e) {
            s->postEvent(nlohmann::json{{"name", "msgbox"}, {"type", "custom-nocancel-error"},
                                        {"title", "Error"}, {"text", e.message}, {"link", ""}}
                             .dump());
            return Value::null();
        }
        s->postEvent(nlohmann::json{{"name", "file_dir"}, {"value", listing}, {"is_local", "false"}}.dump());
        return Value::null();
    };
    // This machine runs Linux; the peer runs what its script says.
    h["session_get_platform"] = [](const Call& c) {
        return text(c.boolean(1) ? require(c.text(0))->platform() : "Linux");
    };
    h["session_is_keyboard_mode_supported"] = [](const Call& c) {
        const std::string& m = c.text(1);
        return Value::of(m == "map" || m == "translate" || m == "legacy");
    };
    h["session_toggle_option"] = [](const Call& c) {
        auto s = require(c.text(0));
        const std::string key = "toggle:" + c.text(1);
        s->setOption(key, s->option(key) == "Y" ? "N" : "Y");
        return Value::null();
    };
    h["session_get_toggle_option"] = [](const Call& c) {
        auto s = find(c.text(0));
        return s ? Value::of(s->option("toggle:" + c.text(1)) == "Y") : Value::null();
    };
    h["session_get_toggle_option_sync"] = [](const Call& c) {
        auto s = find(c.text(0));
        return Value::of(s && s->option("toggle:" + c.text(1)) == "Y");
    };
    h["session_get_option"] = [](const Call& c) {
        auto s = require(c.text(0));
        return optText(store::peerOption(s->peer(), c.text(1)));
    };
    h["session_peer_option"] = [](const Call& c) {
        store::setPeerOption(require(c.text(0))->peer(), c.text(1), c.text(2));
        return Value::null();
    };
    h["session_get_peer_option"] = [](const Call& c) {
        return text(store::peerOption(require(c.text(0))->peer(), c.text(1)));
    };
    h["session_set_gui_option"] = [](const Call& c) {
        require(c.text(0))->setOption("gui:" + c.text(1), c.text(2));
        return Value::null();
    };
    textSetting(h, "session_get_view_style", "session_set_view_style", "view_style", true);
    textSetting(h, "session_get_scroll_style", "session_set_scroll_style", "scroll_style", true);
    textSetting(h, "session_get_image_quality", "session_set_image_quality", "image_quality", true);
    textSetting(h, "session_get_keyboard_mode", "session_set_keyboard_mode", "keyboard_mode", true);
    textSetting(h, "session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
                "displays_as_individual_windows", true);
    textSetting(h, "session_get_use_all_my_displays_for_the_remote_session",
                "session_set_use_all_my_displays_for_the_remote_session",
                "use_all_my_displays_for_the_remote_session", true);
    textSetting(h, "session_get_reverse_mouse_wheel_sync", "session_set_reverse_mouse_wheel", "reverse_mouse_wheel",
                true);
    h["session_get_trackpad_speed"] = [](const Call& c) {
        const std::string v = require(c.text(0))->option("trackpad-speed");
        return v.empty() ? Value::null() : Value::of(static_cast<int64_t>(std::atoi(v.c_str())));
    };
    h["session_set_trackpad_speed"] = [](const Call& c) {
        require(c.text(0))->setOption("trackpad-speed", std::to_string(c.integer(1)));
        return Value::null();
    };
    h["session_get_custom_image_quality"] = [](const Call& c) {
        const std::string v = require(c.text(0))->option("custom_image_quality");
        return v.empty() ? Value::null() : Value::ofInts({std::atoi(v.c_str())});
    };
    h["session_set_custom_image_quality"] = [](const Call& c) {
        require(c.text(0))->setOption("custom_image_quality", std::to_string(c.integer(1)));
        return Value::null();
    };

    auto start = [](const Call& c, const std::vector<int32_t>& displays) {
        auto s = find(c.text(0));
        if (!s) {
            // A stream for a session that was never added still reaches the
            // test peer, as a new remote-desktop session.
            s = std::make_shared<Session>(c.text(0), c.text(1), 0, "", std::nullopt, answers::current()->peer);
            add(c.text(0), s);
        }
        s->start(c.port(), displays);
    };
    streams["session_start"] = [start](const Call& c) { start(c, {}); };
    streams["session_start_with_displays"] = [start](const Call& c) { start(c, c.ints(2)); };
}

} // namespace core::sessions
