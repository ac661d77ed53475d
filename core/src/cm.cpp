/*
 * Plays the part of a connection manager whose clients come from a script. The cm_init handler
 * empties the shared registry and hands the script to a player thread, which carries out each step
 * at its time. Steps and handlers change the same registry, from different threads, and many of
 * them broadcast an event telling what changed; the query handlers answer from the registry alone.
 * Clients enter it only through "connect" steps, so the list stays empty until cm_init has run and
 * such a step is due.
 */
#include "cm.h"

#include "call_args.h"
#include "global_events.h"
#include "test_answers.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core::cm {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The client keys in the order the user interface writes them.
Json newClient(int64_t id)
{
    // The type of each default matters as well as its value: a "connect" step may override a key
    // only with a value of the same type, and cm_switch_permission changes only keys that hold a
    // bool.
    Json c;
    c["id"] = id;
    c["authorized"] = false;
    c["is_file_transfer"] = false;
    c["is_view_camera"] = false;
    c["is_terminal"] = false;
    c["port_forward"] = "";
    c["name"] = "";
    c["peer_id"] = "";
    for (const char* permission : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"}) {
        c[permission] = true;
    }
    c["disconnected"] = false;
    c["from_switch"] = false;
    c["in_voice_call"] = false;
    c["incoming_voice_call"] = false;
    return c;
}

std::string flagText(bool on)
{
    return on ? "true" : "false";
}

// A step's flag, given as a JSON bool or as the text "true".
bool flagOf(const Json& step, const char* key)
{
    const auto it = step.find(key);
    if (it == step.end()) {
        return false;
    }
    // Any other text or type counts as false, so "True" and 1 are both off.
    return it->is_boolean() ? it->get<bool>() : (it->is_string() && it->get<std::string>() == "true");
}

// A missing or non-integer id gives 0, so a step with "id": "7" acts on client 0, not on client 7.
int64_t idOf(const Json& step)
{
    const auto it = step.find("id");
    return it != step.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Events carry texts, as the real core's do.
std::string event(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> fields)
{
    Json e;
    e["name"] = name;
    for (const auto& [k, v] : fields) {
        e[k] = v;
    }
    return e.dump();
}

// The state shared by the player thread and the handlers. Each method takes the one mutex for its
// whole run and hands out copies or plain values, so no caller keeps a reference into the list
// after the lock is gone.
class Registry {
public:
    Json list()
    {
        std::lock_guard lock(mutex_);
        // Made an array explicitly, so that no clients dump as [] and not as null.
        Json out = Json::array();
        for (const Json& c : clients_) {
            out.push_back(c);
        }
        return out;
    }
    size_t size()
    {
        std::lock_guard lock(mutex_);
        return clients_.size();
    }
    // Changes the client of `id`, if listed, and answers its record after the change.
    std::optional<Json> change(int64_t id, const std::function<void(Json&)>& edit)
    {
        // The edit runs with the lock held, and the mutex is not recursive: an edit that called
        // back into the registry would deadlock.
        std::lock_guard lock(mutex_);
        for (Json& c : clients_) {
            if (c["id"] == id) {
                edit(c);
                return c;
            }
        }
        return std::nullopt;
    }
    // Ids stay unique: a client whose id is already listed replaces the old record in its place,
    // so putting 2 into 1, 2, 3 keeps that order. A new id goes to the end.
    void put(Json client)
    {
        std::lock_guard lock(mutex_);
        for (Json& c : clients_) {
            if (c["id"] == client["id"]) {
                c = std::move(client);
                return;
            }
        }
        clients_.push_back(std::move(client));
    }
    bool remove(int64_t id)
    {
        std::lock_guard lock(mutex_);
        return std::erase_if(clients_, [id](const Json& c) { return c["id"] == id; }) > 0;
    }
    void setRemoteInput(int64_t id, bool on)
    {
        std::lock_guard lock(mutex_);
        remoteInput_[id] = on;
    }
    void noteClick(int64_t id)
    {
        std::lock_guard lock(mutex_);
        const auto it = remoteInput_.find(id);
        // The time is kept only for a client whose remote input a script step switched on; a click
        // from another client, or one with no entry, sets it back to 0.
        clickMs_ = it != remoteInput_.end() && it->second ? wallMs() : 0;
    }
    int64_t clickMs()
    {
        std::lock_guard lock(mutex_);
        return clickMs_;
    }
    // A connection manager starting afresh knows no client.
    void reset()
    {
        std::lock_guard lock(mutex_);
        clients_.clear();
        remoteInput_.clear();
        clickMs_ = 0;
        canElevate_ = false;
    }
    void setCanElevate(bool on)
    {
        std::lock_guard lock(mutex_);
        canElevate_ = on;
    }
    bool canElevate()
    {
        std::lock_guard lock(mutex_);
        return canElevate_;
    }

private:
    std::mutex mutex_;
    std::vector<Json> clients_;
    std::map<int64_t, bool> remoteInput_;
    int64_t clickMs_ = 0;
    bool canElevate_ = false;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The record travels as JSON text inside the event's JSON, so a receiver parses twice: first the
// event, then its "client" field.
void postClient(const char* name, const Json& client)
{
    events::broadcast(event(name, {{"client", client.dump()}}));
}

// Carries out one script step on the player thread. The registry is changed first and the event
// sent after its lock is released, so whoever reacts to the event finds the new state. A step with
// an unknown "do" has no effect.
void play(const Json& step)
{
    const std::string what = step.value("do", "");
    const int64_t id = idOf(step);
    if (what == "connect") {
        Json c = newClient(id);
        c["peer_id"] = step.value("peer_id", "");
        c["name"] = step.value("name", "");
        c["authorized"] = flagOf(step, "authorized");
        const std::string kind = step.value("kind", "remote");
        c["is_file_transfer"] = kind == "file";
        c["is_view_camera"] = kind == "camera";
        c["is_terminal"] = kind == "terminal";
        if (kind == "port_forward") {
            c["port_forward"] = step.value("port_forward", "127.0.0.1:22");
        }
        // Keys of the step that are also keys of the record win over what was derived above: kind
        // "file" with "is_file_transfer": false ends up false. Keys the record lacks, such as
        // "at_ms", and values of another type are passed over, and the id stays as idOf read it.
        for (const auto& [k, v] : step.items()) {
            if (c.contains(k) && k != "id" && (v.type() == c[k].type() || (v.is_boolean() && c[k].is_boolean()))) {
                c[k] = v;
            }
        }
        registry().put(c);
        postClient("add_connection", c);
    } else if (what == "authorize") {
        if (auto c = registry().change(id, [](Json& r) { r["authorized"] = true; })) {
            postClient("add_connection", *c);
        }
    } else if (what == "disconnect") {
        // With "close" the client leaves the list; without it the record stays, marked
        // disconnected. The event goes out even when the id is not listed.
        const bool close = flagOf(step, "close");
        if (close) {
            registry().remove(id);
        } else {
            registry().change(id, [](Json& r) { r["disconnected"] = true; });
        }
        events::broadcast(event("on_client_remove", {{"id", std::to_string(id)}, {"close", flagText(close)}}));
    } else if (what == "chat") {
        events::broadcast(event("chat_server_mode", {{"id", std::to_string(id)}, {"text", step.value("text", "")}}));
    } else if (what == "voice_call") {
        if (auto c = registry().change(id, [](Json& r) { r["incoming_voice_call"] = true; })) {
            postClient("update_voice_call_state", *c);
        }
    } else if (what == "elevation") {
        const bool show = flagOf(step, "show");
        registry().setCanElevate(show);
        events::broadcast(event("show_elevation", {{"show", flagText(show)}}));
    } else if (what == "file_log") {
        const std::string kind = step.value("kind", "transfer");
        const auto value = step.find("value");
        // A text is taken as it is, since dumping it would add quotes; other values become their
        // JSON text, so 5 gives "5".
        const std::string text =
            value == step.end() ? "" : (value->is_string() ? value->get<std::string>() : value->dump());
        // The kind is itself the field's key, and only its pointer is passed on, so the string
        // must outlive the call.
        events::broadcast(event("cm_file_transfer_log", {{kind.c_str(), text}}));
    } else if (what == "remote_input") {
        registry().setRemoteInput(id, flagOf(step, "on"));
    }
}

// Plays one script at a time; a new cm_init replaces the running one.
class Player {
public:
    ~Player() { stop(); }

    void start(std::vector<Json> script)
    {
        stop();
        std::lock_guard lock(mutex_);
        // Stopping the previous script left this true; without clearing it the new thread would
        // quit at its first wait.
        stopping_ = false;
        thread_ = std::thread([this, steps = std::move(script), begin = Clock::now()] {
            for (const Json& step : steps) {
                // Times count from the start of the script, not from the step before: steps at 500
                // and 800 run 300 ms apart. Steps run in script order, so one whose time has
                // already passed plays at once.
                const auto at = begin + std::chrono::milliseconds(step.value("at_ms", int64_t{0}));
                std::unique_lock waiting(mutex_);
                if (wake_.wait_until(waiting, at, [this] { return stopping_; })) {
                    return;
                }
                // Released before playing, so that stop() can set its flag while a step runs; the
                // thread then sees it at the next wait.
                waiting.unlock();
                play(step);
            }
        });
    }

    void stop()
    {
        std::thread t;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // The thread is taken out under the lock but joined after it is released, because the
            // player needs the same mutex to wake up and return. When stop() returns, a step in
            // progress has finished. It must not be called from the player thread, which cannot
            // join itself.
            t = std::move(thread_);
        }
        wake_.notify_all();
        if (t.joinable()) {
            t.join();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// First used in cm_init after registry(), so at exit it is destroyed before the registry and its
// thread is joined while the registry still exists.
Player& player()
{
    static Player p;
    return p;
}

// Answering or ending a call also ends its ringing, whatever the answer. An unlisted id gives no
// record, and the callers then send no event.
std::optional<Json> setVoice(int64_t id, bool inCall)
{
    return registry().change(id, [inCall](Json& r) {
        r["in_voice_call"] = inCall;
        r["incoming_voice_call"] = false;
    });
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::cm_init>([](const auto&) {
        registry().reset();
        player().start(answers::current()->cm.script);
        return Value::null();
    });
    h.on<args::cm_get_clients_state>([](const auto&) { return Value::of(registry().list().dump()); });
    h.on<args::cm_get_clients_length>([](const auto&) { return Value::of(static_cast<int64_t>(registry().size())); });
    h.on<args::cm_check_clients_length>([](const auto& a) {
        // Null says the caller's count is still right; any other count gets a text, for instance 1
        // asked while 2 clients are listed.
        return a.length == registry().size() ? Value::null() : Value::of(std::string("length differs"));
    });
    h.on<args::cm_login_res>([](const auto& a) {
        if (a.res) {
            registry().change(a.connId, [](Json& r) { r["authorized"] = true; });
        } else {
            registry().remove(a.connId);
        }
        return Value::null();
    });
    h.on<args::cm_close_connection>([](const auto& a) {
        bool waiting = false;
        const auto c = registry().change(a.connId, [&waiting](Json& r) {
            // Read before the record is marked: a client still waiting for authorization is
            // dropped from the list and reported with close "true", while an authorized one stays
            // listed as disconnected until cm_remove_disconnected_connection takes it out.
            waiting = !r["authorized"].get<bool>();
            r["disconnected"] = true;
        });
        if (c) {
            if (waiting) {
                registry().remove(a.connId);
            }
            events::broadcast(
                event("on_client_remove", {{"id", std::to_string(a.connId)}, {"close", flagText(waiting)}}));
        }
        return Value::null();
    });
    h.on<args::cm_remove_disconnected_connection>([](const auto& a) {
        registry().remove(a.connId);
        return Value::null();
    });
    h.on<args::cm_switch_permission>([](const auto& a) {
        registry().change(a.connId, [&a](Json& r) {
            // Indexing a missing key would add it to the record, so an unknown name is ignored, as
            // is one whose value is not a bool, such as "peer_id".
            if (r.contains(a.name) && r[a.name].is_boolean()) {
                r[a.name] = a.enabled;
            }
        });
        return Value::null();
    });
    h.on<args::cm_handle_incoming_voice_call>([](const auto& a) {
        if (auto c = setVoice(a.id, a.accept)) {
            postClient("update_voice_call_state", *c);
        }
        return Value::null();
    });
    h.on<args::cm_close_voice_call>([](const auto& a) {
        if (auto c = setVoice(a.id, false)) {
            postClient("update_voice_call_state", *c);
        }
        return Value::null();
    });
    h.on<args::cm_send_chat>([](const auto& a) {
        events::broadcast(event("chat_server_mode", {{"id", std::to_string(a.connId)}, {"text", "Received: " + a.msg}}));
        return Value::null();
    });
    h.on<args::cm_check_click_time>([](const auto& a) {
        registry().noteClick(a.connId);
        return Value::null();
    });
    // Milliseconds since the epoch are far below 2^53, so the double holds them exactly.
    h.on<args::cm_get_click_time>([](const auto&) { return Value::of(static_cast<double>(registry().clickMs())); });
    h.on<args::cm_can_elevate>([](const auto&) { return Value::of(registry().canElevate()); });
}

} // namespace core::cm
