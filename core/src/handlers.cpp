// Behaviour of the stand-in core, function by function. Functions without an
// entry here answer the neutral value of their result type.

#include "dispatch.h"
#include "global_events.h"
#include "service_link.h"
#include "sessions.h"
#include "state_paths.h"
#include "store.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <unistd.h>

namespace core {
namespace {

using store::Section;

Value text(std::string s)
{
    return Value::of(std::move(s));
}

Value boolean(bool b)
{
    return Value::of(b);
}

// Options whose values are secrets. Names that merely mention a password
// ("temporary-password-length", "allow-numeric-one-time-password") are
// ordinary options.
bool isSecretOption(const std::string& key)
{
    return key == "proxy-password" || key == "unlock-pin";
}

// Core options live in the service when one runs (the path the real core
// takes); the stand-in's own store answers otherwise and keeps a copy of
// what went to the service, secrets excepted.
std::string getOption(const std::string& key)
{
    if (isSecretOption(key)) {
        // Never among the plain options, here or in the service.
        return store::secret("option:" + key);
    }
    if (auto remote = service::loadOptions()) {
        auto it = remote->find(key);
        return it == remote->end() ? std::string() : it->second;
    }
    return store::get(Section::Options, key);
}

void setOption(const std::string& key, const std::string& value)
{
    if (isSecretOption(key)) {
        store::setSecret("option:" + key, value);
        return;
    }
    if (auto remote = service::loadOptions()) {
        if (value.empty()) {
            remote->erase(key);
        } else {
            (*remote)[key] = value;
        }
        service::storeOptions(*remote);
    }
    store::set(Section::Options, key, value);
}

std::string allOptions()
{
    if (auto remote = service::loadOptions()) {
        return nlohmann::json(*remote).dump();
    }
    return store::allOptionsJson();
}

std::string hostName()
{
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        return "localhost";
    }
    return buf;
}

std::string randomDigits(size_t n, bool firstNonZero)
{
    static std::mt19937 rng{std::random_device{}()};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const int lo = (i == 0 && firstNonZero) ? 1 : 0;
        s.push_back(static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng)));
    }
    return s;
}

std::string temporaryPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    static std::mt19937 rng{std::random_device{}()};
    int len = std::atoi(getOption("temporary-password-length").c_str());
    if (len != 6 && len != 8 && len != 10) {
        len = 6;
    }
    const bool numeric = getOption("allow-numeric-one-time-password") == "Y";
    std::string s;
    for (int i = 0; i < len; ++i) {
        s.push_back(numeric ? static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng))
                            : alphabet[std::uniform_int_distribution<size_t>(0, sizeof alphabet - 2)(rng)]);
    }
    return s;
}

int64_t versionToNumber(const std::string& v)
{
    // Each dotted part weighs three decimal places; a fourth part counts once.
    int64_t n = 0;
    int parts = 0;
    size_t pos = 0;
    while (pos <= v.size() && parts < 4) {
        size_t end = v.find('.', pos);
        if (end == std::string::npos) {
            end = v.size();
        }
        const int64_t part = std::atoll(v.substr(pos, end - pos).c_str());
        n = parts < 3 ? n * 1000 + part : n + part;
        ++parts;
        pos = end + 1;
    }
    while (parts < 3) {
        n *= 1000;
        ++parts;
    }
    return n;
}

std::string myId()
{
    std::string id = store::blob("my_id");
    if (id.empty()) {
        id = randomDigits(9, true);
        store::setBlob("my_id", id);
    }
    return id;
}

std::map<std::string_view, Handler> buildHandlers(std::map<std::string_view, StreamHandler>& streams)
{
    std::map<std::string_view, Handler> h;

    // Options.
    h["main_get_option"] = [](const Call& c) { return text(getOption(c.text(0))); };
    h["main_get_option_sync"] = h["main_get_option"];
    h["main_set_option"] = [](const Call& c) {
        setOption(c.text(0), c.text(1));
        return Value::null();
    };
    h["main_get_options"] = [](const Call&) { return text(allOptions()); };
    h["main_get_local_option"] = [](const Call& c) { return text(store::get(Section::Local, c.text(0))); };
    h["main_set_local_option"] = [](const Call& c) {
        store::set(Section::Local, c.text(0), c.text(1));
        return Value::null();
    };
    h["main_get_user_default_option"] = [](const Call& c) {
        return text(store::get(Section::UserDefault, c.text(0)));
    };
    h["main_set_user_default_option"] = [](const Call& c) {
        store::set(Section::UserDefault, c.text(0), c.text(1));
        return Value::null();
    };
    h["get_local_gui_option"] = [](const Call& c) { return text(store::get(Section::Gui, c.text(0))); };
    h["set_local_gui_option"] = [](const Call& c) {
        store::set(Section::Gui, c.text(0), c.text(1));
        return Value::null();
    };
    h["get_local_kb_layout_type"] = [](const Call&) { return text(store::blob("kb_layout_type")); };
    h["set_local_kb_layout_type"] = [](const Call& c) {
        store::setBlob("kb_layout_type", c.text(0));
        return Value::null();
    };
    h["main_get_common_sync"] = [](const Call& c) {
        if (c.text(0) == "transfer-job-id") {
            static std::atomic<int64_t> next{1};
            return text(std::to_string(next++));
        }
        return text("");
    };
    h["main_get_common"] = h["main_get_common_sync"];
    h["main_get_env"] = [](const Call& c) {
        const char* v = std::getenv(c.text(0).c_str());
        return text(v ? v : "");
    };
    h["main_set_env"] = [](const Call& c) {
        ::setenv(c.text(0).c_str(), c.text(1).c_str(), 1);
        return Value::null();
    };
    h["main_change_theme"] = [](const Call& c) {
        events::broadcast(nlohmann::json{{"name", "theme"}, {"dark", c.text(0)}}.dump());
        return Value::null();
    };
    h["main_change_language"] = [](const Call& c) {
        events::broadcast(nlohmann::json{{"name", "language"}, {"lang", c.text(0)}}.dump());
        return Value::null();
    };
    h["main_get_langs"] = [](const Call&) { return text(R"([["en","English"]])"); };
    h["main_get_socks"] = [](const Call&) {
        if (auto remote = service::loadSocks()) {
            if (!*remote || (*remote)->proxy.empty()) {
                return Value::ofList({});
            }
            return Value::ofTexts({(*remote)->proxy, (*remote)->username, (*remote)->password});
        }
        const std::string proxy = store::get(Section::Options, "proxy-url");
        if (proxy.empty()) {
            return Value::ofList({});
        }
        return Value::ofTexts({proxy, store::get(Section::Options, "proxy-username"), store::secret("proxy-password")});
    };
    h["main_set_socks"] = [](const Call& c) {
        service::storeSocks({c.text(0), c.text(1), c.text(2)});
        // The stand-in's own copy: the password in memory only.
        store::set(Section::Options, "proxy-url", c.text(0));
        store::set(Section::Options, "proxy-username", c.text(1));
        store::setSecret("proxy-password", c.text(2));
        return Value::null();
    };
    h["main_get_api_server"] = [](const Call&) { return text(getOption("api-server")); };
    h["main_is_using_public_server"] = [](const Call&) {
        return boolean(getOption("custom-rendezvous-server").empty());
    };

    // Identity and passwords.
    h["main_get_my_id"] = [](const Call&) { return text(myId()); };
    h["main_change_id"] = [](const Call& c) {
        store::setBlob("my_id", c.text(0));
        return Value::null();
    };
    h["main_get_uuid"] = [](const Call&) { return text("c3RhbmQtaW4tY29yZQ=="); };
    h["main_device_id"] = [](const Call& c) {
        store::setBlob("device_id", c.text(0));
        return Value::null();
    };
    h["main_device_name"] = [](const Call& c) {
        store::setBlob("device_name", c.text(0));
        return Value::null();
    };
    h["main_get_fingerprint"] = [](const Call&) { return text("ab12 cd34 ef56 7890"); };
    h["main_get_permanent_password"] = [](const Call&) { return text(store::secret("permanent-password")); };
    h["main_set_permanent_password"] = [](const Call& c) {
        store::setSecret("permanent-password", c.text(0));
        return Value::null();
    };
    h["main_get_temporary_password"] = [](const Call&) {
        std::string p = store::secret("temporary-password");
        if (p.empty()) {
            p = temporaryPassword();
            store::setSecret("temporary-password", p);
        }
        return text(p);
    };
    h["main_update_temporary_password"] = [](const Call&) {
        store::setSecret("temporary-password", temporaryPassword());
        return Value::null();
    };
    h["main_get_unlock_pin"] = [](const Call&) {
        if (auto remote = service::loadConfig("unlock-pin")) {
            return text(*remote);
        }
        return text(store::secret("unlock-pin"));
    };
    h["main_set_unlock_pin"] = [](const Call& c) {
        const std::string& pin = c.text(0);
        if (!pin.empty() && (pin.size() < 4 || pin.size() > 10)) {
            return text("The PIN must be 4 to 10 characters");
        }
        service::storeConfig("unlock-pin", pin);
        store::setSecret("unlock-pin", pin);
        return text("");
    };
    h["main_max_encrypt_len"] = [](const Call&) { return Value::of(int64_t{128}); };
    h["main_get_trusted_devices"] = [](const Call&) { return text("[]"); };
    h["main_check_super_user_permission"] = [](const Call&) { return boolean(true); };
    h["main_is_process_trusted"] = [](const Call&) { return boolean(true); };
    h["main_is_can_screen_recording"] = [](const Call&) { return boolean(true); };
    h["main_is_can_input_monitoring"] = [](const Call&) { return boolean(true); };

    // Service, status and application.
    h["main_get_home_dir"] = [](const Call&) { return text(currentHome()); };
    h["main_get_connect_status"] = [](const Call&) {
        return text(nlohmann::json{{"status_num", 1}, {"key_confirmed", true}, {"id", myId()}}.dump());
    };
    h["main_is_installed"] = [](const Call&) { return boolean(true); };
    h["main_hide_dock"] = [](const Call&) { return boolean(true); };
    h["main_get_app_name"] = [](const Call&) { return text("Pellora"); };
    h["main_get_app_name_sync"] = h["main_get_app_name"];
    h["main_get_version"] = [](const Call&) { return text("1.0.0"); };
    h["main_get_build_date"] = [](const Call&) { return text("2026-01-01 00:00"); };
    h["main_uri_prefix_sync"] = [](const Call&) { return text("pellora://"); };
    h["main_get_software_update_url"] = [](const Call&) {
        events::broadcast(nlohmann::json{{"name", "check_software_update_finish"}, {"url", ""}}.dump());
        return Value::null();
    };
    h["install_install_path"] = [](const Call&) { return text("/Applications"); };
    h["install_install_options"] = [](const Call&) { return text("{}"); };
    h["get_double_click_time"] = [](const Call&) { return Value::of(int64_t{500}); };
    h["main_video_save_directory"] = [](const Call&) { return text(currentHome() + "/Videos/Pellora"); };
    h["main_get_login_device_info"] = [](const Call&) {
        return text(nlohmann::json{{"os", "Linux"}, {"type", "client"}, {"name", hostName()}}.dump());
    };
    h["main_get_displays"] = [](const Call&) {
        return text(R"([{"x":0,"y":0,"w":1920,"h":1080,"name":"Display 1","primary":true}])");
    };
    h["main_get_main_display"] = [](const Call&) {
        return text(R"({"x":0,"y":0,"w":1920,"h":1080,"name":"Display 1","primary":true})");
    };
    h["main_get_printer_names"] = [](const Call&) { return text("[]"); };
    h["main_supported_privacy_mode_impls"] = [](const Call&) { return text("[]"); };
    h["main_supported_hwdecodings"] = [](const Call&) { return text("{}"); };
    h["main_supported_input_source"] = [](const Call&) {
        return text(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
    };
    h["main_get_input_source"] = [](const Call&) {
        const std::string v = store::blob("input_source");
        return text(v.empty() ? "Input source 1" : v);
    };
    h["main_set_input_source"] = [](const Call& c) {
        store::setBlob("input_source", c.text(1));
        return Value::null();
    };
    h["main_get_use_texture_render"] = [](const Call&) {
        return boolean(store::get(Section::Local, "use-texture-render") == "Y");
    };
    h["translate"] = [](const Call& c) { return text(c.text(0)); };
    h["version_to_number"] = [](const Call& c) { return Value::of(versionToNumber(c.text(0))); };
    h["is_support_multi_ui_session"] = [](const Call& c) {
        return boolean(versionToNumber(c.text(0)) > versionToNumber("1.2.4"));
    };
    h["get_next_texture_key"] = [](const Call&) {
        static std::atomic<int64_t> next{0};
        return Value::of(next++);
    };
    h["option_synced"] = [](const Call&) { return boolean(true); };

    // Peers.
    h["main_load_recent_peers"] = [](const Call&) {
        events::broadcast(nlohmann::json{{"name", "load_recent_peers"}, {"peers", store::recentPeersJson()}}.dump());
        return Value::null();
    };
    h["main_load_fav_peers"] = [](const Call&) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& id : store::favourites()) {
            list.push_back(nlohmann::json::parse(store::peerJson(id)));
        }
        events::broadcast(nlohmann::json{{"name", "load_fav_peers"}, {"peers", list.dump()}}.dump());
        return Value::null();
    };
    h["main_load_lan_peers"] = [](const Call&) {
        events::broadcast(nlohmann::json{{"name", "load_lan_peers"}, {"peers", "[]"}}.dump());
        return Value::null();
    };
    h["main_get_fav"] = [](const Call&) { return Value::ofTexts(store::favourites()); };
    h["main_store_fav"] = [](const Call& c) {
        store::setFavourites(c.texts(0));
        return Value::null();
    };
    h["main_remove_peer"] = [](const Call& c) {
        store::removePeer(c.text(0));
        return Value::null();
    };
    h["main_peer_exists"] = [](const Call& c) { return boolean(store::peerExists(c.text(0))); };
    h["main_set_peer_alias"] = [](const Call& c) {
        store::setPeerOption(c.text(0), "alias", c.text(1));
        return Value::null();
    };
    h["main_get_peer_option"] = [](const Call& c) { return text(store::peerOption(c.text(0), c.text(1))); };
    h["main_get_peer_option_sync"] = h["main_get_peer_option"];
    h["main_set_peer_option"] = [](const Call& c) {
        store::setPeerOption(c.text(0), c.text(1), c.text(2));
        return Value::null();
    };
    h["main_get_peer_sync"] = [](const Call& c) { return text(store::peerJson(c.text(0))); };
    h["main_get_peer_gui_option_sync"] = [](const Call& c) {
        return text(store::peerGuiOption(c.text(0), c.text(1)));
    };
    h["main_set_peer_gui_option_sync"] = [](const Call& c) {
        store::setPeerGuiOption(c.text(0), c.text(1), c.text(2));
        return Value::null();
    };
    h["main_get_last_remote_id"] = [](const Call&) { return text(store::blob("last_remote_id")); };
    h["main_handle_relay_id"] = [](const Call& c) {
        std::string id = c.text(0);
        if (id.size() > 2 && id.compare(id.size() - 2, 2, "/r") == 0) {
            id.resize(id.size() - 2);
        }
        return text(id);
    };
    h["main_save_ab"] = [](const Call& c) {
        store::setBlob("ab", c.text(0));
        return Value::null();
    };
    h["main_load_ab"] = [](const Call&) { return text(store::blob("ab")); };
    h["main_clear_ab"] = [](const Call&) {
        store::setBlob("ab", "");
        return Value::null();
    };
    h["main_save_group"] = [](const Call& c) {
        store::setBlob("group", c.text(0));
        return Value::null();
    };
    h["main_load_group"] = [](const Call&) { return text(store::blob("group")); };
    h["main_clear_group"] = [](const Call&) {
        store::setBlob("group", "");
        return Value::null();
    };
    h["main_get_new_stored_peers"] = [](const Call&) { return text("[]"); };
    h["main_load_recent_peers_for_ab"] = [](const Call&) { return text(store::recentPeersJson()); };
    h["query_onlines"] = [](const Call& c) {
        std::string ids;
        for (const auto& id : c.texts(0)) {
            ids += (ids.empty() ? "" : ",") + id;
        }
        events::broadcast(
            nlohmann::json{{"name", "callback_query_onlines"}, {"onlines", ""}, {"offlines", ids}}.dump());
        return Value::null();
    };

    // Connection manager: no incoming connections ever reach the stand-in.
    h["cm_get_clients_state"] = [](const Call&) { return text("[]"); };
    // The service answers its own settings; without one the stand-in reads
    // "hide_cm" by the service's rule from the options it keeps itself.
    h["cm_get_config"] = [](const Call& c) {
        const std::string& name = c.text(0);
        if (auto remote = service::loadConfig(name)) {
            return text(*remote);
        }
        if (name == "hide_cm") {
            const bool hide = getOption("approve-mode") == "password" &&
                              getOption("verification-method") == "use-permanent-password" &&
                              getOption("allow-hide-cm") == "Y";
            return text(hide ? "true" : "false");
        }
        return text("");
    };
    h["cm_check_clients_length"] = [](const Call& c) {
        return c.unsignedInteger(0) == 0 ? Value::null() : text("");
    };

    // Process-wide.
    h["peer_get_sessions_count"] = [](const Call& c) {
        return Value::of(sessions::countTo(c.text(0), c.integer(1)));
    };

    streams["start_global_event_stream"] = [](const Call& c) { events::addStream(c.port(), c.text(0)); };
    sessions::registerHandlers(h, streams);
    return h;
}

struct Tables {
    std::map<std::string_view, StreamHandler> streams;
    std::map<std::string_view, Handler> handlers = buildHandlers(streams);
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

} // namespace

const Handler* findHandler(std::string_view name)
{
    const auto& h = tables().handlers;
    auto it = h.find(name);
    return it == h.end() ? nullptr : &it->second;
}

const StreamHandler* findStreamHandler(std::string_view name)
{
    const auto& s = tables().streams;
    auto it = s.find(name);
    return it == s.end() ? nullptr : &it->second;
}

} // namespace core
