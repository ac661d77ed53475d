#pragma once

#include "test_answers.h"
#include "value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace core {
struct Value;
}

namespace core::sessions {

// A session's stream port. Items go out in the order they are sent, and
// none after its end.
class SessionStream {
public:
    void open(int64_t port);
    // False when the item did not go out: no port yet, the stream ended, or
    // the port is gone.
    bool send(const Value& item);
    bool sendEvent(const std::string& json);
    // "close", then the end of the stream; only the first call sends them.
    void end();

private:
    std::mutex mutex_;
    int64_t port_ = 0;
    bool ended_ = false;
};

// What became of the frames a session lent, as `peer_stats.json` shows it.
struct FrameCounts {
    uint64_t lent = 0;
    uint64_t released = 0;
    uint64_t releasedTwice = 0;
    uint64_t releasedUnlent = 0;
};

// Writes one session's counts into the HOME's `peer_stats.json` (a
// temporary file renamed over the old one).
void writeFrameCounts(const std::string& sessionId, const FrameCounts& counts);

// One session with the built-in test peer, played from the `peer` answers
// the session started with: the peer asks what the script asks, sends its
// hello, then frames of each shown display and the scripted events on a
// thread of its own, until the session or the script closes it.
class Session {
public:
    Session(std::string id, std::string peer, int64_t connType, std::string password,
            std::optional<std::string> token, answers::Peer script);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& peer() const { return peer_; }
    int64_t connType() const { return connType_; }
    const std::optional<std::string>& token() const { return token_; }
    const std::string& platform() const { return script_.platform; }

    // The session joins a connection that is already up: the peer asks nothing.
    void markLoggedIn();
    // Opens the stream; `displays` picks the displays shown, none: the
    // script's current display.
    void start(int64_t port, const std::vector<int32_t>& displays = {});
    // Answers the password or OS-login request the peer waits for; a wrong
    // answer is asked for again. A password taken notes `remember` for the peer.
    void login(const std::string& osUsername, const std::string& password, bool remember);
    // Answers the two-factor request; a wrong code is asked for again.
    void send2fa(const std::string& code);
    // Answers the choice among the peer's Windows sessions.
    void selectWindowsSession(const std::string& sid);
    bool trustsDevices() const;
    // The elevation's outcome comes back a second later as "elevation-error".
    void elevate(bool withLogon);
    // The peer answers "restarting" and closes the session.
    void restart();
    // False when the event did not go out (see SessionStream::send).
    bool postEvent(const std::string& json);
    void chat(const std::string& text);
    // The peer waits, then takes the call a second later.
    void requestVoiceCall();
    // Ends the call, or cancels one the peer has not taken yet.
    void closeVoiceCall();
    // Ends the session: the stream gets "close" and then its end.
    void stop();

    // The display's lent frame: its size (0 for none) and its pixels.
    int64_t frameSizeBytes(int32_t display);
    const uint8_t* frame(int32_t display);
    // The display's frame came back; the next one may follow. Every call is
    // counted in `peer_stats.json`: a release of the lent frame, a second
    // release of it, or a release of a display with nothing lent.
    void consumed(int32_t display);
    void refresh();
    // Frames of the display go into this pixel-buffer texture instead of
    // being lent; 0 withdraws it.
    void setTexture(int32_t display, uintptr_t texture);

    std::string option(const std::string& key);
    // Only what this session was given or set itself.
    std::optional<std::string> ownOption(const std::string& key);
    void setOption(const std::string& key, const std::string& value);

    // The connection is made again: the hello, or what `on_reconnect` scripts
    // for this reconnect.
    void reconnect();
    // Shows the listed displays and answers "switch_display" for each.
    void switchDisplay(const std::vector<int32_t>& displays);
    // Answers "record_status".
    void recordScreen(bool start);
    // The codecs the script offers, as the JSON object the session reports.
    std::string alternativeCodecs() const;
    // The display takes that size: "switch_display" for the shown ones,
    // then frames of the new size.
    void changeResolution(int32_t display, int32_t width, int32_t height);
    // Plugs a virtual display in or out (index -1: all of them) and answers
    // "sync_platform_additions".
    void toggleVirtualDisplay(int32_t index, bool on);
    // Answers "screenshot" with nothing wrong, or why not.
    void takeScreenshot(int32_t display);
    // "1" and "2" answer ""; "0:<path>" writes the last frame there as a
    // PNG file and answers "" or what went wrong.
    std::string handleScreenshot(const std::string& action);
    // Prints a job the peer asked to print; throws CoreError for any other.
    void printerResponse(int32_t id, const std::string& path);

private:
    using Clock = std::chrono::steady_clock;

    struct Screen {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
        uint64_t frames = 0;
        bool shown = false;
        bool lent = false;
        // A frame was lent and came back, and no newer one was lent since.
        bool released = false;
        uintptr_t texture = 0;
        // The frame in the renderer's order (RGBA), for a registered texture.
        std::vector<uint8_t> rgba;
        Clock::time_point nextAt;
        void paint();
    };

    void run();
    std::string permissionsEvent() const;
    // Cursor and quality notices that fell due by `now`, with their times.
    void dueNotices(Clock::time_point now, std::vector<std::pair<Clock::time_point, Value>>& items);
    Clock::time_point nextNoticeAt() const;
    void rememberPrintJob(const nlohmann::ordered_json& event);
    bool ask(std::unique_lock<std::mutex>& lock);
    // Takes the answer to the request the peer waits for, if it is that one.
    void answered(std::initializer_list<answers::Ask> asks);
    void later(std::chrono::milliseconds delay, std::string event);
    Clock::time_point sendHello(std::unique_lock<std::mutex>& lock);
    void play(std::unique_lock<std::mutex>& lock, Clock::time_point start);
    Screen* screen(int32_t display);
    // Changes one display's state (none when there is no such display) and
    // wakes the peer's thread.
    void changeScreen(int32_t display, const std::function<void(Screen&)>& change);
    void changed();

    const std::string id_;
    const std::string peer_;
    const int64_t connType_;
    const std::string password_;
    const std::optional<std::string> token_;
    const answers::Peer script_;
    SessionStream stream_;

    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t changes_ = 0; // counts the changes the peer's thread waits for
    bool attached_ = false;
    bool loggedIn_ = false;
    bool closed_ = false;
    std::vector<Screen> screens_;
    // The script's platform additions as virtual displays change them.
    nlohmann::ordered_json additions_;
    // The plugged virtual displays, after the script's own. A screen of an
    // unplugged one stays (its frame may still be lent) but is no display.
    std::vector<answers::Display> virtualDisplays_;
    const answers::Display* displayInfo(int32_t display) const;
    void plugVirtualDisplays(size_t count);
    std::map<std::string, std::string> options_;
    size_t reconnects_ = 0;
    std::vector<std::pair<int64_t, std::string>> printJobs_;
    std::optional<Clock::time_point> firstFrameAt_;
    bool cursorSent_ = false;
    bool cursorPositionSent_ = false;
    Clock::time_point nextQualityAt_ = Clock::time_point::max();
    FrameCounts counts_;
    // The request the peer waits on, and whether it was answered.
    std::optional<answers::Ask> awaiting_;
    bool answered_ = false;
    // Events the peer sends at their time, besides the script's.
    std::vector<std::pair<Clock::time_point, std::string>> timed_;
    bool uacSent_ = false;
    std::thread thread_;
};

} // namespace core::sessions
