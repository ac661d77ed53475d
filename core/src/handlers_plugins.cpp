/*
 * Offers plugins from a signed index, installs their packages and feeds their controls and options
 * to the user interface. A reload fetches the index, checks its signature and fills the shared,
 * mutex-guarded State; installing works only for ids found there, so a reload has to come first.
 * What is installed lives apart from that, as one JSON object in the store, which the functions
 * read whole, change and write back. Handlers that act return null, and their outcome is broadcast
 * as events; only the enabled and option queries answer directly.
 */
#include "handlers_plugins.h"

#include "call_args.h"
#include "global_events.h"
#include "handlers_update.h"
#include "release_key.h"
#include "store.h"
#include "test_answers.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace core::plugins {
namespace {

using Json = nlohmann::ordered_json;

// Name of the store blob that holds all installed plugins.
const char* const kRecord = "plugins";
// The integer a "native_ui" entry carries in place of a callback: a handle
// the core alone can resolve, never an address.
constexpr int64_t kFirstEntryHandle = 1000;

// Handlers and fetch callbacks both use the maps, so they are touched only under the mutex. It is
// not recursive, and sendList() takes it itself: release it before calling that.
struct State {
    std::mutex mutex;
    // The index as last read, by plugin id.
    std::map<std::string, Json> offered;
    // Why a plugin cannot be installed: its entry, or its last package.
    std::map<std::string, std::string> invalid;
};

// Never destroyed: a fetch may still end on the network thread while the
// process exits.
State& state()
{
    static auto* s = new State;
    return *s;
}

// {"<id>": {"version", "manifest", "enabled", "options": {key: value},
//  "session_options": {peer: {key: value}}}}
Json installed()
{
    const std::string text = store::blob(kRecord);
    // Parsing is told not to throw: broken text gives a discarded value, which is no object, so it
    // reads as nothing installed. The result is a copy, and changes last only through
    // saveInstalled().
    Json j = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// Replaces the whole record, so `j` must be the complete object from installed(), not a single
// plugin.
void saveInstalled(const Json& j)
{
    store::setBlob(kRecord, j.dump());
}

void tell(const Json& event)
{
    events::broadcast(event.dump());
}

// The 32 digest bytes become 64 lowercase hex digits; the extra byte of `hex` is for the NUL that
// sodium_bin2hex writes.
std::string sha256Hex(const std::string& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// contains() has to come first: operator[] on a const object must not be given a missing key.
bool isText(const Json& o, const char* key)
{
    return o.contains(key) && o[key].is_string();
}

// What keeps an index entry from being installed; empty when nothing.
std::string entryProblem(const Json& e)
{
    if (!isText(e, "package_url") || e["package_url"].get<std::string>().rfind("http", 0) != 0) {
        return "the index gives no http(s) package URL";
    }
    // Only the length is tested here, 64 being the hex form of SHA-256. Wrong digits show up when
    // install() compares the package.
    if (!isText(e, "sha256") || e["sha256"].get<std::string>().size() != 64) {
        return "the index gives no SHA-256 digest";
    }
    return {};
}

void sendList()
{
    const Json mine = installed();
    Json list = Json::array();
    std::lock_guard lock(state().mutex);
    for (const auto& [id, e] : state().offered) {
        Json out = Json::object();
        out["source"] = e.value("source", Json::object());
        // Can be read unchecked because reloadList() stores only entries whose "meta" is an object
        // with a text id.
        out["meta"] = e["meta"];
        // Empty means not installed. An installed plugin that the index does not offer is not in
        // this list at all.
        out["installed_version"] = mine.contains(id) ? mine[id].value("version", "") : "";
        const auto bad = state().invalid.find(id);
        out["invalid_reason"] = bad == state().invalid.end() ? std::string() : bad->second;
        list.push_back(std::move(out));
    }
    tell({{"name", "plugin_manager"}, {"plugin_list", list.dump()}});
}

void reloadList()
{
    const std::string source = answers::current()->plugins.source;
    if (source.empty()) {
        {
            // The lock has its own block so that it is free again before sendList(), which would
            // otherwise wait for it forever.
            std::lock_guard lock(state().mutex);
            state().offered.clear();
        }
        sendList();
        return;
    }
    // `source` is captured by value because the callback may run after this function has returned.
    update::fetchSigned(source, [source](update::Fetched f) {
        std::string problem = f.error;
        if (problem.empty()) {
            // The signature covers the raw body, so it is checked before anything is parsed. A
            // returned value is the reason for refusal; none means the check passed.
            if (const auto bad = release::checkSignature(f.body, f.signature)) {
                problem = *bad;
            }
        }
        Json index = problem.empty() ? Json::parse(f.body, nullptr, false) : Json();
        if (problem.empty() && !index.is_array()) {
            problem = "the index is no JSON array";
        }
        {
            std::lock_guard lock(state().mutex);
            // Cleared even when the new index is refused, so offers from an earlier index do not
            // linger.
            state().offered.clear();
            if (problem.empty()) {
                for (const Json& e : index) {
                    if (!e.is_object() || !e.contains("meta") || !e["meta"].is_object() || !isText(e["meta"], "id")) {
                        continue;
                    }
                    const std::string id = e["meta"]["id"];
                    // When two entries share an id, the later one replaces the earlier.
                    state().offered[id] = e;
                    // An entry with a problem is still listed, together with the reason; install()
                    // repeats the check and refuses it.
                    if (const std::string why = entryProblem(e); !why.empty()) {
                        state().invalid[id] = why;
                    }
                }
            }
        }
        if (!problem.empty()) {
            // An index that fails its check offers nothing.
            std::fprintf(stderr, "plugin index %s refused: %s\n", source.c_str(), problem.c_str());
        }
        sendList();
    });
}

void installFailed(const std::string& id, const std::string& why)
{
    {
        std::lock_guard lock(state().mutex);
        // Kept so that the list sent below shows the reason, and later lists too, until an install
        // of this id passes its checks or a reload finds another problem.
        state().invalid[id] = why;
    }
    tell({{"name", "plugin_manager"}, {"plugin_install", "error: " + why}, {"id", id}});
    sendList();
}

// A manifest is data: {"ui": {location: [descriptors]}, "options": {key:
// text}, "entries": [titles]}.
std::string manifestProblem(const Json& m)
{
    // Covers text that is no JSON as well, since the discarded value of a failed parse is no
    // object.
    if (!m.is_object()) {
        return "the package is no JSON object";
    }
    if (m.contains("ui") && !m["ui"].is_object()) {
        return "\"ui\" is no object";
    }
    if (m.contains("entries") && !m["entries"].is_array()) {
        return "\"entries\" is no list";
    }
    return {};
}

// The plugin's controls per location.
void sendUi(const std::string& id, const Json& plugin)
{
    const Json manifest = plugin.value("manifest", Json::object());
    const Json locations = manifest.value("ui", Json::object());
    for (const auto& [location, ui] : locations.items()) {
        tell({{"name", "plugin_reload"}, {"id", id}, {"location", location}, {"ui", ui.dump()}});
    }
}

void install(const std::string& id)
{
    Json entry;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().offered.find(id);
        if (it == state().offered.end()) {
            tell({{"name", "plugin_manager"}, {"plugin_install", "error: no such plugin"}, {"id", id}});
            return;
        }
        // A copy, because the lock is released before the download and a reload may replace the
        // offers meanwhile.
        entry = it->second;
        if (const std::string why = entryProblem(entry); !why.empty()) {
            tell({{"name", "plugin_manager"}, {"plugin_install", "error: " + why}, {"id", id}});
            return;
        }
    }
    const std::string url = entry["package_url"];
    const std::string digest = entry["sha256"];
    const std::string version = entry["meta"].value("version", "");
    update::fetchSigned(url, [id, digest, version](update::Fetched f) {
        if (!f.error.empty()) {
            installFailed(id, f.error);
            return;
        }
        // Compared over the raw bytes, before parsing, with the digest from the index. The match
        // is exact, so the index has to write it in lowercase.
        if (sha256Hex(f.body) != digest) {
            installFailed(id, "the package does not match its SHA-256 digest");
            return;
        }
        const Json manifest = Json::parse(f.body, nullptr, false);
        if (const std::string why = manifestProblem(manifest); !why.empty()) {
            installFailed(id, why);
            return;
        }
        {
            std::lock_guard lock(state().mutex);
            state().invalid.erase(id);
        }
        // Read only now, after the download, so that changes made to other plugins in the meantime
        // are not overwritten.
        Json all = installed();
        Json& mine = all[id];
        // all[id] is null for a new plugin, which then starts enabled and without options. A
        // reinstall takes over both values, and they must be copied out before the assignment
        // below replaces the record.
        const bool wasEnabled = mine.is_object() ? mine.value("enabled", true) : true;
        const Json options = mine.is_object() ? mine.value("options", Json::object()) : Json::object();
        mine = {{"version", version}, {"manifest", manifest}, {"enabled", wasEnabled}, {"options", options}};
        saveInstalled(all);
        tell({{"name", "plugin_manager"}, {"plugin_install", "finished"}, {"id", id}});
        if (wasEnabled) {
            sendUi(id, all[id]);
        }
    });
}

void uninstall(const std::string& id)
{
    Json all = installed();
    // Erasing an unknown id changes nothing, and the event is sent all the same. The options
    // stored with the plugin go too.
    all.erase(id);
    saveInstalled(all);
    tell({{"name", "plugin_manager"}, {"plugin_uninstall", ""}, {"id", id}});
}

void syncUi(const std::string& syncTo)
{
    const Json all = installed();
    // Handles run on across plugins and start afresh at each sync: with two titles in the first
    // plugin and one in the second they are 1000, 1001 and 1002. Disabled plugins and titles that
    // are no strings use up none.
    int64_t handle = kFirstEntryHandle;
    for (const auto& [id, p] : all.items()) {
        if (!p.value("enabled", true)) {
            continue;
        }
        sendUi(id, p);
        // Only the "main" target gets the menu entries; any other one gets just the controls.
        if (syncTo != "main") {
            continue;
        }
        const Json titles = p.value("manifest", Json::object()).value("entries", Json::array());
        for (const Json& title : titles) {
            if (title.is_string()) {
                tell({{"name", "native_ui"}, {"action", "register_ui_entry"}, {"title", title},
                      {"on_tap_cb", handle++}, {"user_data", 0}});
            }
        }
    }
}

// The descriptor of `key` in any location of the plugin, with its location.
std::optional<std::pair<std::string, Json>> descriptor(const Json& plugin, const std::string& key)
{
    const Json locations = plugin["manifest"].value("ui", Json::object());
    for (const auto& [location, ui] : locations.items()) {
        if (!ui.is_array()) {
            continue;
        }
        for (const Json& d : ui) {
            // The first match in location order wins, and it is returned as a copy, so the caller
            // may change the plugin's record while holding it.
            if (d.is_object() && d.contains("c") && d["c"].is_object() && d["c"].value("key", "") == key) {
                return std::make_pair(location, d);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> option(const std::string& id, const std::string& peer, const std::string& key)
{
    const Json all = installed();
    if (!all.contains(id)) {
        return std::nullopt;
    }
    const Json& p = all[id];
    // An empty `peer` selects the shared options. A session lookup falls back to the manifest
    // default, not to the shared value: with "Y" shared, nothing stored for the peer and default
    // "N", it gives "N".
    const Json stored = peer.empty() ? p.value("options", Json::object())
                                     : p.value("session_options", Json::object()).value(peer, Json::object());
    if (stored.contains(key) && stored[key].is_string()) {
        return stored[key].get<std::string>();
    }
    const Json defaults = p["manifest"].value("options", Json::object());
    if (defaults.contains(key) && defaults[key].is_string()) {
        return defaults[key].get<std::string>();
    }
    return std::nullopt;
}

void onEvent(const std::string& id, const std::string& peer, const std::string& bytes)
{
    const Json msg = Json::parse(bytes, nullptr, false);
    Json all = installed();
    // The id is tested before all[id] is used, because operator[] on this non-const object would
    // add a missing plugin.
    if (!msg.is_object() || !all.contains(id) || !isText(msg, "key")) {
        return;
    }
    const std::string key = msg["key"];
    const auto found = descriptor(all[id], key);
    // Keys that no descriptor of the manifest declares are ignored, so events cannot store
    // arbitrary options.
    if (!found) {
        return;
    }
    const auto& [location, d] = *found;
    if (d.value("t", "") == "Checkbox") {
        const std::string value = msg.value("value", "");
        if (peer.empty()) {
            all[id]["options"][key] = value;
        } else {
            // operator[] creates the missing levels: peer "7", key "k" and value "Y" on a fresh
            // record give "session_options" {"7": {"k": "Y"}}.
            all[id]["session_options"][peer][key] = value;
        }
        saveInstalled(all);
        // The location named in the message goes first; the one where the descriptor was found is
        // the fallback.
        tell({{"name", "plugin_option"}, {"location", msg.value("location", location)}, {"id", id}, {"peer", peer},
              {"key", key}, {"value", value}});
    } else if (d.value("t", "") == "Button") {
        // A button stores nothing. It is answered with a message box whose title is the button's
        // text, or the key when it has none.
        const Json box = {{"t", "MsgBox"},
                          {"c", {{"type", "custom-nocancel-nook-hasclose"},
                                 {"title", d["c"].value("text", key)},
                                 {"text", "The plugin received \"" + key + "\"."},
                                 {"link", ""}}}};
        tell({{"name", "plugin_event"}, {"content", box.dump()}});
    }
}

// Null means no such option, which keeps it apart from an option stored as an empty string.
Value optionValue(const std::optional<std::string>& v)
{
    return v ? Value::of(*v) : Value::null();
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::plugin_list_reload>([](const auto&) {
        reloadList();
        return Value::null();
    });
    h.on<args::plugin_install>([](const auto& a) {
        if (a.b) {
            install(a.id);
        } else {
            uninstall(a.id);
        }
        return Value::null();
    });
    h.on<args::plugin_is_enabled>([](const auto& a) {
        const Json all = installed();
        // An unknown plugin counts as disabled, a known one without the flag as enabled.
        return Value::of(all.contains(a.id) && all[a.id].value("enabled", true));
    });
    h.on<args::plugin_enable>([](const auto& a) {
        Json all = installed();
        if (all.contains(a.id)) {
            all[a.id]["enabled"] = a.v;
            saveInstalled(all);
            // Enabling sends the controls at once; disabling is only recorded, and syncUi() skips
            // the plugin from then on.
            if (a.v) {
                sendUi(a.id, all[a.id]);
            }
        }
        return Value::null();
    });
    h.on<args::plugin_sync_ui>([](const auto& a) {
        syncUi(a.syncTo);
        return Value::null();
    });
    h.on<args::plugin_event>([](const auto& a) {
        onEvent(a.id, a.peer, a.event);
        return Value::null();
    });
    h.on<args::plugin_get_shared_option>([](const auto& a) { return optionValue(option(a.id, {}, a.key)); });
    h.on<args::plugin_get_session_option>([](const auto& a) { return optionValue(option(a.id, a.peer, a.key)); });
}

} // namespace core::plugins
