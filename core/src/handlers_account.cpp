// The account side of the stand-in core.
//
// Requests through the core: `main_http_request` starts one and keeps its
// outcome under the URL text, `main_get_http_status` hands it over once. The
// provider sign-in runs against the account server ("api-server"): POST
// "/api/oidc/auth" gives a code and the provider's URL, then
// "/api/oidc/auth-query" is asked once a second until the sign-in reply
// comes; its token becomes the local option "access_token".

#include "handlers_account.h"

#include "call_args.h"
#include "handlers_peers.h"
#include "http_client.h"
#include "options.h"
#include "store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace core::account {
namespace {

using Json = nlohmann::ordered_json;

// Outcomes of the requests sent through the core, by URL.
class Requests {
public:
    // A later request to the same URL replaces the earlier one's outcome;
    // the earlier one's end then changes nothing.
    uint64_t start(const std::string& url)
    {
        std::lock_guard lock(mutex_);
        Entry& e = entries_[url];
        // The new entry starts with done false and no record, so status answers " " from here on
        // and an outcome not yet collected is dropped. Generations count across all URLs and start
        // at 1, so no two requests share one.
        e = Entry{++generation_, std::nullopt};
        return e.generation;
    }

    void end(const std::string& url, uint64_t generation, std::optional<std::string> record)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(url);
        // The generation tells whether this request is still the current one. If requests 5 and 6
        // went to the same URL, the end of 5 finds 6 and is ignored. The entry can also be gone,
        // when the later request has finished and been collected.
        if (it != entries_.end() && it->second.generation == generation) {
            // A failed request arrives here without a record and is still marked done, or status
            // would answer " " for ever.
            it->second.done = true;
            it->second.record = std::move(record);
        }
    }

    // " " while running; the record once, then none; none when it failed or
    // when nothing was asked.
    std::optional<std::string> status(const std::string& url)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(url);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        if (!it->second.done) {
            return std::string(" ");
        }
        // The record is moved out before the erase destroys the entry. After that the URL counts
        // as not asked, which is what makes the record available only once.
        auto record = std::move(it->second.record);
        entries_.erase(it);
        return record;
    }

private:
    struct Entry {
        uint64_t generation = 0;
        std::optional<std::string> record;
        // Needed beside the record, since a missing record means both "still running" and
        // "failed".
        bool done = false;
    };
    std::mutex mutex_;
    // An entry stays until status hands over its outcome or a later start replaces it. The mutex
    // guards the map and the generation counter, as requests may end on another thread than the
    // one asking.
    std::map<std::string, Entry> entries_;
    uint64_t generation_ = 0;
};

Requests& requests()
{
    static Requests r;
    return r;
}

std::string recordOf(const http::Reply& reply)
{
    // Headers become an object, so a name that comes more than once keeps its last value.
    Json headers = Json::object();
    for (const auto& [name, value] : reply.headers) {
        headers[name] = value;
    }
    const Json record{{"status_code", reply.status}, {"headers", headers}, {"body", reply.body}};
    // A body that is not UTF-8 reaches the user interface with replacement
    // characters, as a direct request would decode it.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reads the headers from a JSON object. Parsing is told not to throw, so malformed text or another
// kind of value gives no headers instead of an error. Values that are not strings are written as
// JSON, so 5 becomes "5" and true becomes "true".
http::Headers headersOf(const std::string& headerJson)
{
    http::Headers headers;
    const Json parsed = Json::parse(headerJson, nullptr, false);
    if (!parsed.is_object()) {
        return headers;
    }
    for (const auto& [name, value] : parsed.items()) {
        headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return headers;
}

// The device's identity as the sign-in requests carry it.
std::string deviceId()
{
    // Only reads the stored id and does not create one; it is empty until one has been stored, as
    // main_get_my_id does.
    return store::blob("my_id");
}
constexpr const char* kDeviceUuid = "c3RhbmQtaW4tY29yZQ==";

// The identity-provider sign-in: one flow at a time, on a thread of its own.
class AuthFlow {
public:
    // The thread must be joined before its object goes away: destroying a joinable std::thread
    // ends the process.
    ~AuthFlow() { stop(); }

    void start(const std::string& op, bool remember)
    {
        // The earlier flow has to end before the state is reset, or it could still write into the
        // new one. This call comes before the lock because stop takes the same mutex, which is not
        // recursive.
        stop();
        std::lock_guard lock(mutex_);
        // Must be cleared before the thread starts, or the new flow would take the old
        // cancellation for its own.
        cancelled_ = false;
        state_ = Json::object();
        thread_ = std::thread([this, op, remember] { run(op, remember); });
    }

    // Cancels the flow and waits for its thread; without a thread it does nothing more. The state
    // is kept, so result still shows how far the flow got. The thread handle is not covered by the
    // mutex, so start and stop must not overlap each other.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the notification cannot slip in between a waiter's check
            // and its sleep. The lock is released before the join, because the flow's thread needs
            // it to see the flag and finish.
            cancelled_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The flow's state as JSON text, or "" before any.
    std::string result()
    {
        std::lock_guard lock(mutex_);
        // Also true for a moment after start, until the new thread has set its first message.
        // Later a missing "url" or "auth_body" is sent as null.
        if (state_.empty()) {
            return "";
        }
        Json out{{"state_msg", state_.value("state_msg", "")},
                 {"failed_msg", state_.value("failed_msg", "")},
                 {"url", state_.contains("url") ? state_["url"] : Json()},
                 {"url_launched", false},
                 {"auth_body", state_.contains("auth_body") ? state_["auth_body"] : Json()}};
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

private:
    // How long the flow waits for the user at the provider.
    static constexpr std::chrono::minutes kPatience{3};

    void set(const char* key, Json value)
    {
        std::lock_guard lock(mutex_);
        state_[key] = std::move(value);
    }

    // Waits `d` unless cancelled; false once cancelled.
    bool pause(std::chrono::milliseconds d)
    {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, so a full wait gives true and a cancellation
        // false. If the flag is already set, it returns without waiting.
        return !wake_.wait_for(lock, d, [this] { return cancelled_; });
    }

    bool cancelled()
    {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // The reply as an object, null while the user has not signed in at the
    // provider yet, or a failure text. Gives up at once when cancelled.
    std::variant<Json, std::string> ask(const std::string& url, const std::string& method,
                                        std::optional<std::string> body)
    {
        struct Slot {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<http::Outcome> outcome;
        };
        // Shared with the callback because ask can return on cancellation while the request still
        // runs. The late outcome then lands in a slot that the callback itself keeps alive.
        auto slot = std::make_shared<Slot>();
        http::Request request{url, method, std::move(body), {{"Content-Type", "application/json"}}};
        http::send(std::move(request), http::configuredProxy(), http::kDeadlineMs, [slot](http::Outcome outcome) {
            std::lock_guard lock(slot->mutex);
            slot->outcome = std::move(outcome);
            slot->done.notify_all();
        });
        std::unique_lock lock(slot->mutex);
        // The short wait is there for the cancellation test: stop signals wake_ and not this
        // condition, so a cancelled request is noticed after about 100 ms and not after the full
        // deadline. The predicate covers an outcome that came before the wait began.
        while (!slot->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return slot->outcome.has_value(); })) {
            if (cancelled()) {
                return std::string("cancelled");
            }
        }
        const http::Outcome& outcome = *slot->outcome;
        if (const auto* error = std::get_if<std::string>(&outcome)) {
            return *error;
        }
        const auto& reply = std::get<http::Reply>(outcome);
        const Json parsed = Json::parse(reply.body, nullptr, false);
        // Looked at before the status code, so a reply of 400 with an "error" member reports the
        // server's own text and not "HTTP 400". An error inside a 200 reply counts as a failure
        // too.
        if (parsed.is_object() && parsed.contains("error")) {
            return parsed["error"].is_string() ? parsed["error"].get<std::string>() : parsed["error"].dump();
        }
        // Has to come before the test for 200, which would turn the waiting state into a failure.
        if (reply.status == 202) {
            return Json();
        }
        if (reply.status != 200) {
            return "HTTP " + std::to_string(reply.status);
        }
        if (!parsed.is_object()) {
            return std::string("bad response from the account server");
        }
        return parsed;
    }

    // The body of the flow's thread. It reports through state_, which result reads: "failed_msg"
    // marks a failed end and "auth_body" a successful one. A cancelled flow leaves without writing
    // either.
    void run(const std::string& op, bool remember)
    {
        const std::string api = getOption("api-server");
        set("state_msg", "Requesting account auth");
        if (api.empty()) {
            set("failed_msg", "No account server");
            return;
        }
        const Json startBody{{"op", op}, {"remember", remember}, {"id", deviceId()}, {"uuid", kDeviceUuid}};
        auto started = ask(api + "/api/oidc/auth", "post", startBody.dump());
        // Tested before the error, because ask reports a cancellation as the text "cancelled",
        // which would otherwise show up as a failure message.
        if (cancelled()) {
            return;
        }
        if (const auto* error = std::get_if<std::string>(&started)) {
            set("failed_msg", *error);
            return;
        }
        const Json& auth = std::get<Json>(started);
        // The reply is null if the server answered 202 here, and value() throws on anything but an
        // object, so the type is tested first. A code that is not a string is treated as missing.
        const std::string code = auth.is_object() && auth.value("code", Json()).is_string() ? auth["code"].get<std::string>() : "";
        if (code.empty()) {
            set("failed_msg", "Failed to get the sign-in code");
            return;
        }
        if (auth.value("url", Json()).is_string()) {
            set("url", auth["url"]);
        }
        set("state_msg", "Waiting account auth");
        // The patience counts from the moment the code arrived, on a clock that changes of the
        // system time do not affect.
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        // The pause comes first, so the first query goes out one second after the code. A
        // cancellation during the pause ends the loop and with it the thread.
        while (pause(std::chrono::seconds(1))) {
            auto answer = ask(api + "/api/oidc/auth-query?code=" + code + "&id=" + deviceId() + "&uuid=" + kDeviceUuid,
                              "get", std::nullopt);
            if (cancelled()) {
                return;
            }
            if (const auto* error = std::get_if<std::string>(&answer)) {
                set("failed_msg", *error);
                return;
            }
            const Json& body = std::get<Json>(answer);
            if (body.is_object()) {
                if (body.value("type", "") == "access_token" && body.value("access_token", Json()).is_string()) {
                    // The token is stored before "auth_body" appears in the state, so whoever sees
                    // the finished sign-in can already read the option. A reply object of another
                    // type also ends the flow and is passed on, but stores no token.
                    store::set(store::Section::Local, "access_token", body["access_token"].get<std::string>());
                }
                set("state_msg", "Login account auth");
                set("auth_body", body);
                return;
            }
            // Checked only after a query that found no sign-in, so one that completes with the
            // last query still counts, and the wait can run slightly past three minutes.
            if (std::chrono::steady_clock::now() > giveUp) {
                set("failed_msg", "Timeout");
                return;
            }
        }
    }

    // Guards cancelled_ and state_, which the flow's thread shares with the callers. set, pause
    // and cancelled lock it themselves and must not be called with it held.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    Json state_ = Json::object();
    std::thread thread_;
};

AuthFlow& authFlow()
{
    static AuthFlow flow;
    return flow;
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::main_get_proxy_status>([](const auto&) { return Value::of(http::configuredProxy().has_value()); });
    h.on<args::main_http_request>([](const auto& a) {
        const std::string url = a.url;
        // The entry must exist before the request is sent, as its end may come at once from
        // another thread and would be dropped if it found none.
        const uint64_t generation = requests().start(url);
        http::Request request{url, a.method, a.body, headersOf(a.header)};
        http::send(std::move(request), http::configuredProxy(), http::kDeadlineMs,
                   [url, generation](http::Outcome outcome) {
                       const auto* reply = std::get_if<http::Reply>(&outcome);
                       // The error text of a failed request is not kept; the user interface sees
                       // only that there is no record. The URL and generation are captured by
                       // value because the callback outlives this call.
                       requests().end(url, generation, reply ? std::optional<std::string>(recordOf(*reply)) : std::nullopt);
                   });
        return Value::null();
    });
    h.on<args::main_get_http_status>([](const auto& a) {
        auto status = requests().status(a.url);
        // Null means failed, already collected or never asked, and " " means still running, so the
        // caller polls until it gets something else.
        return status ? Value::of(std::move(*status)) : Value::null();
    });

    h.on<args::main_account_auth>([](const auto& a) {
        // Returns without waiting for the sign-in; progress is read with main_account_auth_result.
        // A flow that is still running is cancelled first.
        authFlow().start(a.op, a.rememberMe);
        return Value::null();
    });
    h.on<args::main_account_auth_result>([](const auto&) { return Value::of(authFlow().result()); });
    h.on<args::main_account_auth_cancel>([](const auto&) {
        authFlow().stop();
        return Value::null();
    });

    h.on<args::main_get_new_stored_peers>([](const auto&) {
        const std::vector<std::string> ids = store::takeChangedPeers();
        // Without changed peers the answer is an empty text and not "[]".
        return Value::of(ids.empty() ? std::string() : Json(ids).dump());
    });
    h.on<args::main_load_recent_peers_for_ab>([](const auto& a) {
        const Json filter = Json::parse(a.filter, nullptr, false);
        std::vector<std::string> ids;
        // A filter that is malformed, not an array or empty selects all stored peers. Otherwise
        // its order and repetitions are kept, and entries that are not strings or name an unknown
        // peer are skipped. If none remains, the answer is an empty text, not the full list.
        if (filter.is_array() && !filter.empty()) {
            for (const auto& id : filter) {
                if (id.is_string() && store::peerExists(id.get<std::string>())) {
                    ids.push_back(id.get<std::string>());
                }
            }
        } else {
            ids = store::storedPeerIds();
        }
        Json list = Json::array();
        for (const auto& id : ids) {
            list.push_back(peers::fullForm(id));
        }
        return Value::of(list.empty() ? std::string() : list.dump());
    });
}

} // namespace core::account
