#include "sessions.h"

#include "call_args.h"
#include "dir_listing.h"
#include "store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core::sessions {
namespace {

// Settings of the test peer. They are read from the environment so tests
// and benchmarks can pick them; the defaults make a small, slow picture.
std::string peerPassword()
{
    const char* v = std::getenv("PELLORA_TEST_PEER_PASSWORD");
    return v ? v : "test-peer";
}

void frameSize(int& width, int& height)
{
    width = 640;
    height = 360;
    if (const char* v = std::getenv("PELLORA_TEST_PEER_SIZE")) {
        int w = 0;
        int h = 0;
        if (std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
            width = w;
            height = h;
        }
    }
}

std::chrono::milliseconds frameInterval()
{
    if (const char* v = std::getenv("PELLORA_TEST_PEER_FRAME_MS")) {
        return std::chrono::milliseconds(std::max(0, std::atoi(v)));
    }
    return std::chrono::milliseconds(100);
}

Value eventItem(const std::string& json)
{
    return Value::ofList({Value::of(int64_t{0}), Value::of(json)});
}

class Session {
public:
    Session(std::string id, std::string peer, int64_t connType, std::string password, std::optional<std::string> token)
        : id_(std::move(id)), peer_(std::move(peer)), connType_(connType), password_(std::move(password)),
          token_(std::move(token))
    {
        frameSize(width_, height_);
    }

    ~Session() { stop(); }

    const std::string& peer() const { return peer_; }
    int64_t connType() const { return connType_; }
    const std::optional<std::string>& token() const { return token_; }

    void markLoggedIn()
    {
        std::lock_guard lock(mutex_);
        loggedIn_ = true;
    }

    void start(int64_t port)
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            return;
        }
        port_ = port;
        thread_ = std::thread([this] { run(); });
    }

    // Answers the password request; a wrong one is asked again.
    void login(const std::string& password)
    {
        bool ok = password == peerPassword();
        int64_t port = 0;
        {
            std::lock_guard lock(mutex_);
            if (ok) {
                loggedIn_ = true;
            }
            port = port_;
        }
        if (ok) {
            wake_.notify_all();
        } else if (port) {
            postItem(port, eventItem(nlohmann::json{{"name", "msgbox"}, {"type", "re-input-password"},
                                                    {"title", "Wrong Password"}, {"text", "Do you want to enter again?"},
                                                    {"link", ""}, {"hasRetry", ""}}
                                         .dump()));
        }
    }

    // A session event, when the stream is open.
    void postEvent(const std::string& json)
    {
        if (const int64_t port = currentPort()) {
            postItem(port, eventItem(json));
        }
    }

    void chat(const std::string& text)
    {
        const int64_t port = currentPort();
        if (port) {
            postItem(port, eventItem(nlohmann::json{{"name", "chat_client_mode"}, {"text", "Received: " + text}}.dump()));
        }
    }

    // Ends the session: the stream gets "close" and then its end.
    void stop()
    {
        bool wasClosed = false;
        {
            std::lock_guard lock(mutex_);
            wasClosed = closed_;
            closed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
        const int64_t port = currentPort();
        if (!wasClosed && port) {
            postItem(port, eventItem("close"));
            postEnd(port);
        }
    }

    int64_t frameSizeBytes(int32_t display)
    {
        std::lock_guard lock(mutex_);
        return display == 0 && ready_ ? static_cast<int64_t>(pixels_.size()) : 0;
    }

    const uint8_t* frame(int32_t display)
    {
        std::lock_guard lock(mutex_);
        return display == 0 && ready_ ? pixels_.data() : nullptr;
    }

    void consumed(int32_t display)
    {
        if (display != 0) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            ready_ = false;
        }
        wake_.notify_all();
    }

    void refresh()
    {
        {
            std::lock_guard lock(mutex_);
            refresh_ = true;
        }
        wake_.notify_all();
    }

    std::string option(const std::string& key)
    {
        std::lock_guard lock(mutex_);
        auto it = options_.find(key);
        if (it != options_.end()) {
            return it->second;
        }
        return store::get(store::Section::UserDefault, key);
    }

    void setOption(const std::string& key, const std::string& value)
    {
        std::lock_guard lock(mutex_);
        options_[key] = value;
    }

private:
    int64_t currentPort()
    {
        std::lock_guard lock(mutex_);
        return port_;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        if (!loggedIn_ && !password_.empty() && password_ == peerPassword()) {
            loggedIn_ = true;
        }
        if (!loggedIn_) {
            const int64_t port = port_;
            lock.unlock();
            postItem(port, eventItem(nlohmann::json{{"name", "msgbox"}, {"type", "input-password"},
                                                    {"title", "Password Required"}, {"text", ""}, {"link", ""},
                                                    {"hasRetry", ""}}
                                         .dump()));
            lock.lock();
            wake_.wait(lock, [this] { return loggedIn_ || closed_; });
        }
        if (closed_) {
            return;
        }
        const int64_t port = port_;
        lock.unlock();
        postHello(port);
        lock.lock();
        const auto interval = frameInterval();
        auto last = std::chrono::steady_clock::now() - interval;
        for (;;) {
            wake_.wait(lock, [this] { return closed_ || !ready_; });
            if (!closed_ && !refresh_) {
                wake_.wait_until(lock, last + interval, [this] { return closed_ || refresh_; });
            }
            if (closed_) {
                return;
            }
            refresh_ = false;
            paint();
            ready_ = true;
            last = std::chrono::steady_clock::now();
            lock.unlock();
            postItem(port, Value::ofList({Value::of(int64_t{1}), Value::of(int64_t{0})}));
            lock.lock();
        }
    }

    void postHello(int64_t port)
    {
        postItem(port, eventItem(nlohmann::json{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"},
                                                {"stream_type", ""}}
                                     .dump()));
        const nlohmann::json display{{"x", 0},
                                     {"y", 0},
                                     {"width", width_},
                                     {"height", height_},
                                     {"cursor_embedded", 0},
                                     {"original_width", width_},
                                     {"original_height", height_},
                                     {"scale", 100}};
        postItem(port, eventItem(nlohmann::json{{"name", "peer_info"},
                                                {"version", "1.0.0"},
                                                {"username", "tester"},
                                                {"hostname", "test-peer"},
                                                {"platform", "Linux"},
                                                {"sas_enabled", "false"},
                                                {"current_display", "0"},
                                                {"displays", nlohmann::json::array({display}).dump()},
                                                {"features", R"({"privacy_mode":false})"},
                                                {"resolutions", "[]"},
                                                {"platform_additions", ""}}
                                     .dump()));
        store::addRecentPeer(peer_);
    }

    // A fixed gradient with a bright band that moves one step per frame, so
    // every frame differs from the one before at a known place.
    void paint()
    {
        const size_t stride = static_cast<size_t>(width_) * 4;
        if (pixels_.empty()) {
            pixels_.resize(stride * static_cast<size_t>(height_));
            for (int y = 0; y < height_; ++y) {
                uint8_t* row = pixels_.data() + stride * static_cast<size_t>(y);
                for (int x = 0; x < width_; ++x) {
                    row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / std::max(1, width_ - 1));
                    row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height_ - 1));
                    row[x * 4 + 2] = 128;
                    row[x * 4 + 3] = 255;
                }
            }
        }
        const int band = 8;
        const int steps = std::max(1, height_ / band);
        const int prev = static_cast<int>(frames_ % static_cast<uint64_t>(steps)) * band;
        ++frames_;
        const int next = static_cast<int>(frames_ % static_cast<uint64_t>(steps)) * band;
        for (int y = prev; y < std::min(prev + band, height_); ++y) {
            uint8_t* row = pixels_.data() + stride * static_cast<size_t>(y);
            for (int x = 0; x < width_; ++x) {
                row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / std::max(1, width_ - 1));
                row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height_ - 1));
                row[x * 4 + 2] = 128;
            }
        }
        for (int y = next; y < std::min(next + band, height_); ++y) {
            std::memset(pixels_.data() + stride * static_cast<size_t>(y), 0xFF, stride);
        }
    }

    const std::string id_;
    const std::string peer_;
    const int64_t connType_;
    const std::string password_;
    const std::optional<std::string> token_;
    int width_ = 0;
    int height_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    int64_t port_ = 0;
    bool loggedIn_ = false;
    bool closed_ = false;
    bool ready_ = false;
    bool refresh_ = true;
    uint64_t frames_ = 0;
    std::vector<uint8_t> pixels_;
    std::map<std::string, std::string> options_;
    std::thread thread_;
};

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
template <class Get, class Set>
void textSetting(Handlers& h, const std::string& key, bool optional)
{
    h.on<Get>([key, optional](const auto& a) {
        const std::string v = require(a.sessionId)->option(key);
        return optional ? optText(v) : text(v);
    });
    h.on<Set>([key](const auto& a) {
        require(a.sessionId)->setOption(key, a.value);
        return Value::null();
    });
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

void registerHandlers(Handlers& h)
{
    h.on<args::session_add_sync>([](const auto& a) {
        // Kind index as ConnType counts them: default, file transfer, port
        // forward, terminal, camera.
        int64_t kind = 0;
        if (a.isFileTransfer) {
            kind = 1;
        } else if (a.isViewCamera) {
            kind = 4;
        } else if (a.isPortForward) {
            kind = 2;
        } else if (a.isTerminal) {
            kind = 3;
        }
        add(a.sessionId, std::make_shared<Session>(a.sessionId, a.id, kind, a.password, a.connToken));
        store::setBlob("last_remote_id", a.id);
        return text("");
    });
    h.on<args::session_add_existed_sync>([](const auto& a) {
        const std::string& peer = a.id;
        const int64_t kind = a.isViewCamera ? 4 : 0;
        if (countTo(peer, kind) == 0) {
            return text("no session to " + peer);
        }
        auto s = std::make_shared<Session>(a.sessionId, peer, kind, "", std::nullopt);
        s->markLoggedIn();
        add(a.sessionId, std::move(s));
        return text("");
    });
    h.on<args::session_close>([](const auto& a) {
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().sessions.find(a.sessionId);
            if (it != registry().sessions.end()) {
                s = std::move(it->second);
                registry().sessions.erase(it);
            }
        }
        if (s) {
            s->stop();
        }
        return Value::null();
    });
    h.on<args::session_login>([](const auto& a) {
        require(a.sessionId)->login(a.password);
        return Value::null();
    });
    h.on<args::session_send_chat>([](const auto& a) {
        require(a.sessionId)->chat(a.text);
        return Value::null();
    });
    h.on<args::session_get_rgba_size>([](const auto& a) {
        auto s = find(a.sessionId);
        return Value::of(s ? s->frameSizeBytes(static_cast<int32_t>(a.display)) : int64_t{0});
    });
    h.on<args::session_next_rgba>([](const auto& a) {
        if (auto s = find(a.sessionId)) {
            s->consumed(static_cast<int32_t>(a.display));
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
    // The test peer and this machine both run Linux.
    // The test peer serves this machine's files as its own.
    h.on<args::session_read_local_dir_sync>([](const auto& a) {
        return text(listDirectory(0, a.path, a.showHidden));
    });
    h.on<args::session_read_remote_dir>([](const auto& a) {
        auto s = require(a.sessionId);
        std::string listing;
        try {
            listing = listDirectory(0, a.path, a.includeHidden);
        } catch (const CoreError& e) {
            s->postEvent(nlohmann::json{{"name", "msgbox"}, {"type", "custom-nocancel-error"},
                                        {"title", "Error"}, {"text", e.message}, {"link", ""}}
                             .dump());
            return Value::null();
        }
        s->postEvent(nlohmann::json{{"name", "file_dir"}, {"value", listing}, {"is_local", "false"}}.dump());
        return Value::null();
    });
    h.on<args::session_get_platform>([](const auto&) { return text("Linux"); });
    h.on<args::session_is_keyboard_mode_supported>([](const auto& a) {
        const std::string& m = a.mode;
        return Value::of(m == "map" || m == "translate" || m == "legacy");
    });
    h.on<args::session_toggle_option>([](const auto& a) {
        auto s = require(a.sessionId);
        const std::string key = "toggle:" + a.value;
        s->setOption(key, s->option(key) == "Y" ? "N" : "Y");
        return Value::null();
    });
    h.on<args::session_get_toggle_option>([](const auto& a) {
        auto s = find(a.sessionId);
        return s ? Value::of(s->option("toggle:" + a.arg) == "Y") : Value::null();
    });
    h.on<args::session_get_toggle_option_sync>([](const auto& a) {
        auto s = find(a.sessionId);
        return Value::of(s && s->option("toggle:" + a.arg) == "Y");
    });
    h.on<args::session_get_option>([](const auto& a) {
        auto s = require(a.sessionId);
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
        require(a.sessionId)->setOption("gui:" + a.k, a.v);
        return Value::null();
    });
    textSetting<args::session_get_view_style, args::session_set_view_style>(h, "view_style", true);
    textSetting<args::session_get_scroll_style, args::session_set_scroll_style>(h, "scroll_style", true);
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
        return v.empty() ? Value::null() : Value::of(static_cast<int64_t>(std::atoi(v.c_str())));
    });
    h.on<args::session_set_trackpad_speed>([](const auto& a) {
        require(a.sessionId)->setOption("trackpad-speed", std::to_string(a.value));
        return Value::null();
    });
    h.on<args::session_get_custom_image_quality>([](const auto& a) {
        const std::string v = require(a.sessionId)->option("custom_image_quality");
        return v.empty() ? Value::null() : Value::ofInts({std::atoi(v.c_str())});
    });
    h.on<args::session_set_custom_image_quality>([](const auto& a) {
        require(a.sessionId)->setOption("custom_image_quality", std::to_string(a.value));
        return Value::null();
    });

    const auto start = [](const auto& a, int64_t port) {
        auto s = find(a.sessionId);
        if (!s) {
            // A stream for a session that was never added still reaches the
            // test peer, as a new remote-desktop session.
            s = std::make_shared<Session>(a.sessionId, a.id, 0, "", std::nullopt);
            add(a.sessionId, s);
        }
        s->start(port);
    };
    h.on<args::session_start>(start);
    h.on<args::session_start_with_displays>(start);
}

} // namespace core::sessions
