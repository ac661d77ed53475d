// Peer records and lists of the stand-in core, and the build switches.
//
// Stored peers are the "peers" records of state.json; the lists the user
// interface loads carry them in their full form. Discovered peers and the
// online answers come from the answers file ("peer_lists"), the build
// switches from its "build" area.

#include "handlers_peers.h"

#include "call_args.h"
#include "global_events.h"
#include "state_paths.h"
#include "store.h"
#include "test_answers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace core::peers {
namespace {

using Json = nlohmann::ordered_json;

// Gives "" when the key is missing or holds no string, and also when `object` is no object, since
// find() then returns end().
std::string textAt(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The remembered password hash stays in the core: the lists say only whether
// one is there (main_peer_has_password), unless the answers give the hash.
Json fullForm(const std::string& id)
{
    // One answers object serves the whole function: `hash` is compared below with end() of the
    // same map, and iterators of two different maps may not be compared.
    const auto answers = answers::current();
    const auto hash = answers->peerLists.hashes.find(id);
    // value() throws on anything but an object, so this relies on peerRecord giving one. An "info"
    // or "options" of the wrong type gets through, and textAt then reads its fields as "".
    const nlohmann::json record = store::peerRecord(id);
    const nlohmann::json info = record.value("info", nlohmann::json::object());
    const nlohmann::json options = record.value("options", nlohmann::json::object());
    Json tags = Json::array();
    if (const auto it = record.find("tags"); it != record.end() && it->is_array()) {
        for (const auto& tag : *it) {
            // The record is a plain json and the list an ordered_json, two different types, so a
            // tag crosses over as text.
            tags.push_back(Json::parse(tag.dump()));
        }
    }
    // The relay flag goes out as the text "true" or "false", not as a JSON boolean. Only the exact
    // string "Y" counts: "y", a JSON true or a missing option give "false".
    return Json{{"id", id},
                {"hash", hash != answers->peerLists.hashes.end() ? hash->second : std::string()},
                {"password", ""},
                {"username", textAt(info, "username")},
                {"hostname", textAt(info, "hostname")},
                {"platform", textAt(info, "platform")},
                {"alias", textAt(options, "alias")},
                {"tags", tags},
                {"forceAlwaysRelay", textAt(options, "force-always-relay") == "Y" ? "true" : "false"},
                {"rdpPort", textAt(options, "rdp_port")},
                {"rdpUsername", textAt(options, "rdp_username")},
                {"loginName", ""},
                {"device_group_name", ""},
                {"same_server", nullptr}};
}

namespace {

// Commas stand between ids only: {"12", "34"} gives "12,34" and an empty list gives "".
std::string joined(const std::vector<std::string>& ids)
{
    std::string text;
    for (const auto& id : ids) {
        text += (text.empty() ? "" : ",") + id;
    }
    return text;
}

// `peers` is serialised first and carried as a string, so a receiver has to parse twice. Without
// `ids` the message has no "ids" key, while a pointer to an empty vector sends it as "".
void postList(const char* event, const Json& peers, const std::vector<std::string>* ids = nullptr)
{
    Json message{{"name", event}, {"peers", peers.dump()}};
    if (ids) {
        message["ids"] = joined(*ids);
    }
    events::broadcast(message.dump());
}

// Discovered peers the user removed, while HOME stays the same.
class Discovered {
public:
    // Call with the mutex held.
    std::set<std::string>& removed()
    {
        const std::string home = currentHome();
        // A change of HOME is noticed here, at the next use. Remove "7" under one HOME, use the
        // set under another and come back, and "7" is listed again.
        if (home != home_) {
            home_ = home;
            removed_.clear();
        }
        return removed_;
    }
    // Public because removed() hands out a reference: the caller has to keep the lock for as long
    // as it uses the set.
    std::mutex mutex;

private:
    std::string home_;
    std::set<std::string> removed_;
};

Discovered& discovered()
{
    static Discovered d;
    return d;
}

void postDiscovered()
{
    const auto answers = answers::current();
    Json list = Json::array();
    {
        std::lock_guard lock(discovered().mutex);
        for (const auto& peer : answers->peerLists.discovered) {
            const auto id = peer.find("id");
            // An entry without a string id cannot have been removed by id, so it stays in the
            // list.
            if (id != peer.end() && id->is_string() && discovered().removed().count(id->get<std::string>())) {
                continue;
            }
            list.push_back(peer);
        }
    }
    postList("load_lan_peers", list);
}

// A discovery's finds arrive a little after it started, as on a network.
class LaterPost {
public:
    // The same delay for every request keeps due_ sorted, so run() can take the front as the
    // earliest.
    static constexpr std::chrono::milliseconds kDelay{200};

    // The flag is set under the mutex so that run() cannot miss it between its check and its wait.
    // The join comes after the unlock because the worker needs the mutex to leave that wait. Posts
    // still pending are dropped.
    ~LaterPost()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void discoverySoon()
    {
        std::lock_guard lock(mutex_);
        due_.push_back(std::chrono::steady_clock::now() + kDelay);
        // The worker starts with the first request and serves the later ones too; checking under
        // the mutex keeps two callers from both starting it.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto next = due_.front();
            // A wake-up before `next`, from a newer request or a spurious one, just goes round the
            // loop. Requests at 0 ms and 50 ms are due at 200 and 250: the second interrupts the
            // wait at 50, and the loop then waits on until 200.
            if (wake_.wait_until(lock, next) == std::cv_status::timeout ||
                std::chrono::steady_clock::now() >= next) {
                if (stopping_) {
                    break;
                }
                due_.erase(due_.begin());
                // The due time is already erased, so requests arriving while the mutex is free
                // cannot disturb it. Holding the mutex through the broadcast would block
                // discoverySoon() and the destructor.
                lock.unlock();
                postDiscovered();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::chrono::steady_clock::time_point> due_;
    bool stopping_ = false;
    std::thread thread_;
};

LaterPost& laterPost()
{
    static LaterPost post;
    return post;
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::main_load_recent_peers>([](const auto&) {
        const std::vector<std::string> ids = store::storedPeerIds();
        Json list = Json::array();
        for (const auto& id : ids) {
            list.push_back(fullForm(id));
        }
        postList("load_recent_peers", list, &ids);
        return Value::null();
    });
    h.on<args::main_load_fav_peers>([](const auto&) {
        Json list = Json::array();
        for (const auto& id : store::favourites()) {
            list.push_back(fullForm(id));
        }
        postList("load_fav_peers", list);
        return Value::null();
    });
    h.on<args::main_load_lan_peers>([](const auto&) {
        postDiscovered();
        return Value::null();
    });
    h.on<args::main_discover>([](const auto&) {
        laterPost().discoverySoon();
        return Value::null();
    });
    h.on<args::main_remove_discovered>([](const auto& a) {
        std::lock_guard lock(discovered().mutex);
        // This only filters: the scripted list stays as it is and no event goes out, so the peer
        // disappears with the next "load_lan_peers".
        discovered().removed().insert(a.id);
        return Value::null();
    });
    h.on<args::main_peer_has_password>([](const auto& a) {
        // Looks at the stored record alone; a hash given by the answers shows in fullForm but does
        // not count here.
        return Value::of(!textAt(store::peerRecord(a.id), "hash").empty());
    });
    h.on<args::main_forget_password>([](const auto& a) {
        store::clearPeerHash(a.id);
        return Value::null();
    });
    h.on<args::query_onlines>([](const auto& a) {
        const auto answers = answers::current();
        const auto& online = answers->peerLists.online;
        std::vector<std::string> on;
        std::vector<std::string> off;
        // Each id lands in exactly one list: with "2" online, asking for "1" and "2" sends onlines
        // "2" and offlines "1".
        for (const auto& id : a.ids) {
            (std::find(online.begin(), online.end(), id) != online.end() ? on : off).push_back(id);
        }
        events::broadcast(
            Json{{"name", "callback_query_onlines"}, {"onlines", joined(on)}, {"offlines", joined(off)}}.dump());
        return Value::null();
    });

    // Build switches.
    h.on<args::is_incoming_only>([](const auto&) { return Value::of(answers::current()->build.incomingOnly); });
    h.on<args::is_outgoing_only>([](const auto&) { return Value::of(answers::current()->build.outgoingOnly); });
    h.on<args::is_disable_settings>([](const auto&) { return Value::of(answers::current()->build.disableSettings); });
    h.on<args::plugin_feature_is_enabled>([](const auto&) {
        return Value::of(answers::current()->build.pluginFeature);
    });
    h.on<args::is_custom_client>([](const auto&) { return Value::of(answers::current()->build.customClient); });
    h.on<args::is_disable_ab>([](const auto&) { return Value::of(answers::current()->build.disableAb); });
    h.on<args::is_disable_account>([](const auto&) { return Value::of(answers::current()->build.disableAccount); });
    h.on<args::is_disable_group_panel>([](const auto&) {
        return Value::of(answers::current()->build.disableGroupPanel);
    });
    h.on<args::main_is_option_fixed>([](const auto& a) {
        const auto& fixed = answers::current()->build.fixedOptions;
        return Value::of(std::find(fixed.begin(), fixed.end(), a.key) != fixed.end());
    });
    h.on<args::main_get_buildin_option>([](const auto& a) {
        const auto& options = answers::current()->build.buildinOptions;
        const auto it = options.find(a.key);
        // An unknown key gives an empty string, not null.
        return Value::of(it == options.end() ? std::string() : it->second);
    });
}

} // namespace core::peers
