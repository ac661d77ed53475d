/*
 * Plays the remote side of a session from a script, so the core can be exercised without a real
 * peer. Each Session runs one thread: it puts the script's questions, sends the hello, then loops
 * over frames, scripted events and timed notices until the session closes. Calls from outside
 * change state under mutex_ and then wake that thread, while most replies go straight to the
 * stream, which has a lock of its own. A frame goes out either through the texture renderer or as
 * a loan, and a lent screen is not painted again until consumed() or stop() takes the frame back.
 */
#include "test_peer.h"

#include "dispatch.h"
#include "global_events.h"
#include "file_transfer.h"
#include "png_writer.h"
#include "store.h"

#include "core/stand_in.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace core::sessions {
namespace {

using answers::Ask;

// Settings of the test peer from the environment, so tests and benchmarks
// can pick them; the defaults make a small, slow picture.
std::string peerPassword()
{
    // Read at each call, so a test can change the expected password while the process runs. Both
    // login() and ask() compare against it.
    const char* v = std::getenv("PELLORA_TEST_PEER_PASSWORD");
    return v ? v : "test-peer";
}

answers::Display environmentDisplay()
{
    answers::Display d;
    d.width = 640;
    d.height = 360;
    // Both numbers must parse and lie between 1 and kMaxDisplaySide, otherwise the whole setting
    // is ignored: "1280x720" is taken, while "1280" alone gives sscanf one match and leaves 640 x
    // 360.
    if (const char* v = std::getenv("PELLORA_TEST_PEER_SIZE")) {
        int w = 0;
        int h = 0;
        if (std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= answers::kMaxDisplaySide &&
            h <= answers::kMaxDisplaySide) {
            d.width = w;
            d.height = h;
        }
    }
    d.originalWidth = d.width;
    d.originalHeight = d.height;
    return d;
}

std::chrono::milliseconds frameInterval()
{
    // atoi turns text without a number into 0, and negative values are raised to 0. With 0 the
    // next frame is due at once, so lent frames are then paced only by how fast they are given
    // back.
    if (const char* v = std::getenv("PELLORA_TEST_PEER_FRAME_MS")) {
        return std::chrono::milliseconds(std::max(0, std::atoi(v)));
    }
    return std::chrono::milliseconds(100);
}

// Guarantees at least one display. The constructor sizes screens_ from this list, and
// displayInfo() counts its indexes from it.
answers::Peer withDisplays(answers::Peer script)
{
    if (script.displays.empty()) {
        script.displays.push_back(environmentDisplay());
    }
    return script;
}

// Remote-desktop and camera sessions see the peer's screens; the other
// kinds (file transfer, port forward, terminal) get no frames.
bool showsScreens(int64_t connType)
{
    return connType == 0 || connType == 4;
}

// The optional fields link and hasRetry go out as empty strings rather than being left out.
std::string msgbox(const char* type, const char* title, const char* text)
{
    return nlohmann::json{{"name", "msgbox"}, {"type", type}, {"title", title},
                          {"text", text},     {"link", ""},   {"hasRetry", ""}}
        .dump();
}

// What the peer sends to ask for one thing.
std::string askEvent(Ask a)
{
    // Accept and Uac yield an empty string because they are not sent through here: ask() and
    // play() write those messages themselves, with their own timing.
    switch (a) {
    case Ask::Password:
        return msgbox("input-password", "Password Required", "");
    case Ask::OsLogin:
        return msgbox("session-login", "Login", "");
    case Ask::OsLoginPassword:
        return msgbox("session-login-password", "Login", "");
    case Ask::TwoFactor:
    case Ask::TwoFactorTrust:
        return msgbox("input-2fa", "2FA", "");
    case Ask::WindowsSessions:
        // The session list is JSON text inside a string, not a nested array. Its sids 1 and 3 are
        // the ones selectWindowsSession() accepts, so the two places must change together.
        return nlohmann::json{{"name", "set_multiple_windows_session"},
                              {"windows_sessions", R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP user"}])"}}
            .dump();
    case Ask::Accept:
    case Ask::Uac:
        break;
    }
    return {};
}

const char* flag(bool b)
{
    return b ? "true" : "false";
}

// Takes one display as it stands in the script or the virtual list. A scale of 100.0 is written as
// 100, while 112.5 stays 112.5.
nlohmann::json displayJson(const answers::Display& d)
{
    // Whole percentages stay integers, as the peer reports them.
    const nlohmann::json scale =
        d.scale == std::floor(d.scale) ? nlohmann::json(static_cast<int64_t>(d.scale)) : nlohmann::json(d.scale);
    return {{"x", d.x},
            {"y", d.y},
            {"width", d.width},
            {"height", d.height},
            {"scale", scale},
            {"cursor_embedded", d.cursorEmbedded},
            {"original_width", d.originalWidth},
            {"original_height", d.originalHeight}};
}

// The lists and objects inside the event are dumped to text first, so a reader has to parse those
// fields a second time. The sizes come from the script, not from screens_, so a later
// changeResolution() does not show here.
std::string peerInfo(const answers::Peer& s)
{
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& d : s.displays) {
        displays.push_back(displayJson(d));
    }
    nlohmann::json resolutions = nlohmann::json::array();
    for (const auto& r : s.resolutions) {
        resolutions.push_back({{"width", r.width}, {"height", r.height}});
    }
    return nlohmann::json{{"name", "peer_info"},
                          {"version", s.version},
                          {"username", s.username},
                          {"hostname", s.hostname},
                          {"platform", s.platform},
                          {"sas_enabled", "false"},
                          {"current_display", std::to_string(s.currentDisplay)},
                          {"displays", displays.dump()},
                          {"features", nlohmann::json{{"privacy_mode", s.privacyMode}}.dump()},
                          {"resolutions", resolutions.dump()},
                          {"platform_additions", s.platformAdditions.dump()}}
        .dump();
}

// The leading number tells the receiver what kind of item it got: 0 is an event with its JSON
// text, 1 a lent frame and 2 a frame already handed to the texture renderer. play() builds the
// other two.
Value eventItem(const std::string& json)
{
    return Value::ofList({Value::of(int64_t{0}), Value::of(json)});
}

// The user interface's texture renderer, found by name in the process
// image as the user interface finds the core; absent in programs without it.
using OnRgba = int (*)(void* texture, const uint8_t* data, size_t length, int width, int height, int stride);

OnRgba textureRenderer()
{
    // Looked up once per process; a null result is kept too, so a renderer loaded after the first
    // call is not noticed.
    static const OnRgba fn = reinterpret_cast<OnRgba>(::dlsym(RTLD_DEFAULT, "pixelpost_on_rgba"));
    return fn;
}

} // namespace

// Publishes one session's figures by rewriting the whole file with the figures of the process's
// other sessions under the same directory. The lock covers the file work as well, so two sessions
// do not write the shared temporary file at once.
void writeFrameCounts(const std::string& sessionId, const FrameCounts& counts)
{
    // Every session of the process, by HOME: tests change HOME between cases.
    static std::mutex mutex;
    static std::map<std::filesystem::path, nlohmann::ordered_json> byHome;
    std::lock_guard lock(mutex);
    const std::filesystem::path dir = stateDirectory();
    nlohmann::ordered_json& all = byHome[dir];
    all[sessionId] = {{"lent", counts.lent},
                      {"released", counts.released},
                      {"released_twice", counts.releasedTwice},
                      {"released_unlent", counts.releasedUnlent}};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The process id keeps two processes with the same state directory from writing into each
    // other's temporary file. The rename at the end swaps the finished file in, so a reader sees
    // the old or the new content and not half of it.
    const std::filesystem::path temp = dir / ("peer_stats.json.tmp" + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::trunc);
        out << all.dump();
        // A failed write drops the temporary file and leaves the published one as it was. The
        // figures stay in byHome and go out with the next successful write.
        if (!out.flush()) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, dir / "peer_stats.json", ec);
}

// Points later items at another port. It does not clear ended_, so a stream that has ended stays
// silent even with a new port.
void SessionStream::open(int64_t port)
{
    std::lock_guard lock(mutex_);
    port_ = port;
}

// False when no port was opened, when the stream has ended or when posting fails. The test and the
// post share one lock, so no item can slip in behind the end marker.
bool SessionStream::send(const Value& item)
{
    std::lock_guard lock(mutex_);
    return port_ && !ended_ && postItem(port_, item);
}

bool SessionStream::sendEvent(const std::string& json)
{
    return send(eventItem(json));
}

// Sends "close" as the last event and then the end of the stream. ended_ makes a second call do
// nothing, which matters because play() and stop() may both end the same stream.
void SessionStream::end()
{
    std::lock_guard lock(mutex_);
    if (port_ && !ended_) {
        postItem(port_, eventItem("close"));
        postEnd(port_);
    }
    ended_ = true;
}

Session::Session(std::string id, std::string peer, int64_t connType, std::string password,
                 std::optional<std::string> token, answers::Peer script)
    : id_(std::move(id)), peer_(std::move(peer)), connType_(connType), password_(std::move(password)),
      token_(std::move(token)), script_(withDisplays(std::move(script)))
{
    // Sets up the rule the index lookups rely on: screens_[i] belongs to display i. Virtual
    // displays are added behind these later.
    for (const auto& d : script_.displays) {
        Screen s;
        s.width = d.width;
        s.height = d.height;
        screens_.push_back(std::move(s));
    }
    // Anything but an object is replaced by an empty one, since toggleVirtualDisplay() looks up
    // keys in it and the JSON library throws when that is tried on another type.
    additions_ = script_.platformAdditions.is_object() ? script_.platformAdditions : nlohmann::ordered_json::object();
    for (const auto& [name, on] : script_.toggles) {
        // A whole string moved in: assigning the literal to the new map
        // slot makes GCC 12 at -O3 report a false overlap (-Wrestrict).
        options_.insert_or_assign("toggle:" + name, std::string(on ? "Y" : "N"));
    }
}

// The thread works on this object, so it has to be joined before the members go away; stop() does
// that.
Session::~Session()
{
    stop();
}

// Lets run() skip all questions. It has to come before start(), because the thread looks at
// attached_ once, at its beginning.
void Session::markLoggedIn()
{
    std::lock_guard lock(mutex_);
    attached_ = true;
    loggedIn_ = true;
}

void Session::start(int64_t port, const std::vector<int32_t>& displays)
{
    std::lock_guard lock(mutex_);
    // A joinable thread means the session already runs. Only the port changes then; the displays
    // passed in this second call are not looked at.
    if (thread_.joinable()) {
        // The session's items go to the newest stream: a tab that moved to
        // another window listens there now.
        stream_.open(port);
        return;
    }
    stream_.open(port);
    if (showsScreens(connType_)) {
        std::vector<int32_t> shown = displays;
        // Without a choice by the caller the script's current display is shown, and -1 stands for
        // all of them. With two displays and currentDisplay 1, only index 1 is shown.
        if (shown.empty()) {
            for (size_t d = 0; d < screens_.size(); ++d) {
                if (script_.currentDisplay == -1 || static_cast<int64_t>(d) == script_.currentDisplay) {
                    shown.push_back(static_cast<int32_t>(d));
                }
            }
        }
        for (const int32_t d : shown) {
            // Indexes without a display are passed over silently.
            if (Screen* s = screen(d)) {
                s->shown = true;
            }
        }
    }
    // The new thread first waits for mutex_, which is held here, so it sees the shown flags
    // already set.
    thread_ = std::thread([this] { run(); });
}

void Session::login(const std::string& osUsername, const std::string& password, bool remember)
{
    // A copy taken under the lock, so that the checks, the store and the stream are used without
    // holding mutex_. It is empty when the thread is not waiting for an answer.
    std::optional<Ask> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting = awaiting_;
    }
    // The password counts when nothing is being asked yet and for the two questions that include
    // one. While OsLogin is waiting, only the user name is looked at.
    const bool checksPassword = !waiting || waiting == Ask::Password || waiting == Ask::OsLoginPassword;
    if (checksPassword && password != peerPassword()) {
        stream_.sendEvent(msgbox("re-input-password", "Wrong Password", "Do you want to enter again?"));
        return;
    }
    // An empty user name repeats the same question. The thread goes on waiting, because answered_
    // is not set.
    if ((waiting == Ask::OsLogin || waiting == Ask::OsLoginPassword) && osUsername.empty()) {
        stream_.sendEvent(askEvent(*waiting));
        return;
    }
    if (checksPassword) {
        store::setRemembered(peer_, remember);
        if (remember && !script_.passwordHash.empty()) {
            // The main window keeps the hash in the personal address book.
            events::broadcast(nlohmann::json{{"name", "sync_peer_hash_password_to_personal_ab"},
                                             {"id", peer_},
                                             {"hash", script_.passwordHash}}
                                  .dump());
        }
        std::lock_guard lock(mutex_);
        // Also before the peer asks: it then asks for no password.
        loggedIn_ = true;
    }
    // Names all three login questions, since answered() picks out the one that is really waiting.
    // Without a waiting question there is nobody to release.
    if (waiting) {
        answered({Ask::Password, Ask::OsLogin, Ask::OsLoginPassword});
    }
}

void Session::send2fa(const std::string& code)
{
    // A wrong code repeats the question and leaves the thread waiting. The right one serves both
    // two-factor questions, of which ask() puts only one.
    if (code != script_.twoFactorCode) {
        stream_.sendEvent(askEvent(Ask::TwoFactor));
        return;
    }
    answered({Ask::TwoFactor, Ask::TwoFactorTrust});
}

void Session::selectWindowsSession(const std::string& sid)
{
    // An sid that was not offered is ignored without a reply, so the session stays at the
    // question.
    if (sid == "1" || sid == "3") {
        answered({Ask::WindowsSessions});
    }
}

bool Session::trustsDevices() const
{
    return script_.asks.count(Ask::TwoFactorTrust) > 0;
}

// Elevation is refused either way, one second later; withLogon only picks the wording.
void Session::elevate(bool withLogon)
{
    later(std::chrono::seconds(1),
          msgbox("elevation-error", "Elevation Error", withLogon ? "Elevation failed" : "No permission"));
}

void Session::restart()
{
    // The message has to go first: stop() ends the stream, after which nothing more is sent.
    stream_.sendEvent(msgbox("restarting", "Restarting remote device", "remote_restarting_tip"));
    stop();
}

void Session::answered(std::initializer_list<Ask> asks)
{
    {
        std::lock_guard lock(mutex_);
        // An answer counts only for the question waiting right now. Late, repeated or unrelated
        // answers end here and cannot release the next question by accident.
        if (!awaiting_ || std::find(asks.begin(), asks.end(), *awaiting_) == asks.end()) {
            return;
        }
        answered_ = true;
    }
    changed();
}

// Queues an event for play(), which sends it when due. timed_ is in no particular order, and the
// wake-up makes the loop work out its next deadline with the new entry included.
void Session::later(std::chrono::milliseconds delay, std::string event)
{
    {
        std::lock_guard lock(mutex_);
        timed_.emplace_back(Clock::now() + delay, std::move(event));
    }
    changed();
}

bool Session::postEvent(const std::string& json)
{
    return stream_.sendEvent(json);
}

void Session::chat(const std::string& text)
{
    stream_.sendEvent(nlohmann::json{{"name", "chat_client_mode"}, {"text", "Received: " + text}}.dump());
}

namespace {

// Used both to queue the event and to find it again: closeVoiceCall() compares the full text, so
// both must build exactly the same string.
std::string callStarted()
{
    return nlohmann::json{{"name", "on_voice_call_started"}}.dump();
}

} // namespace

void Session::requestVoiceCall()
{
    // The waiting notice goes out at once and the peer takes the call a second later, unless
    // closeVoiceCall() removes the queued event before that.
    stream_.sendEvent(nlohmann::json{{"name", "on_voice_call_waiting"}}.dump());
    later(std::chrono::seconds(1), callStarted());
}

void Session::closeVoiceCall()
{
    {
        std::lock_guard lock(mutex_);
        // A call cancelled while the peer still waits is never taken.
        std::erase_if(timed_, [started = callStarted()](const auto& e) { return e.second == started; });
    }
    stream_.sendEvent(nlohmann::json{{"name", "on_voice_call_closed"}, {"reason", ""}}.dump());
}

// Closes the session in a fixed order: tell the thread, join it, take back lent frames, end the
// stream. The lock is dropped before the join because the thread needs it to notice closed_.
// Calling it again does no harm, as nothing is lent any more and the stream has already ended.
void Session::stop()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so a call made on the session's own thread only sets the flag
    // and carries on.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
    // A closed session's frames are the core's again: one lent on its way to
    // a window that was closing can no longer be given back.
    FrameCounts counts;
    bool reclaimed = false;
    {
        std::lock_guard lock(mutex_);
        for (Screen& screen : screens_) {
            if (screen.lent) {
                screen.lent = false;
                // Marks the frame as given back, so a consumed() that still arrives is counted as
                // a second release and not as one for a frame never lent.
                screen.released = true;
                ++counts_.released;
                reclaimed = true;
            }
        }
        counts = counts_;
    }
    // Skipped when nothing was taken back, since the figures already written are then still right.
    if (reclaimed) {
        writeFrameCounts(id_, counts);
    }
    stream_.end();
}

// Reports 0 unless the frame is on loan, which matches frame() returning null in the same cases.
int64_t Session::frameSizeBytes(int32_t display)
{
    std::lock_guard lock(mutex_);
    const Screen* s = screen(display);
    return s && s->lent ? static_cast<int64_t>(s->pixels.size()) : 0;
}

// The pointer outlives the lock. The pixels stay as they are while the frame is lent, because
// play() passes over lent screens; once consumed() was called the next paint may change them.
const uint8_t* Session::frame(int32_t display)
{
    std::lock_guard lock(mutex_);
    const Screen* s = screen(display);
    return s && s->lent ? s->pixels.data() : nullptr;
}

// Sorts each release into one of three counts: a frame on loan, a frame already given back, or a
// display that is unknown or has not lent any. Only the first frees the screen for its next frame,
// though the thread is woken in all cases.
void Session::consumed(int32_t display)
{
    FrameCounts counts;
    {
        std::lock_guard lock(mutex_);
        Screen* s = screen(display);
        if (s && s->lent) {
            s->lent = false;
            s->released = true;
            ++counts_.released;
        } else if (s && s->released) {
            ++counts_.releasedTwice;
        } else {
            ++counts_.releasedUnlent;
        }
        counts = counts_;
    }
    writeFrameCounts(id_, counts);
    changed();
}

void Session::refresh()
{
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (Screen& s : screens_) {
            // Before the first frame the script's delay still holds.
            if (s.frames > 0) {
                // Makes the next frame due now, but never later than it already was. A screen
                // whose frame is still lent has to wait for its release even so.
                s.nextAt = std::min(s.nextAt, now);
            }
        }
    }
    changed();
}

// A texture of 0 puts the display back to lent frames, as play() tests this value before each
// frame.
void Session::setTexture(int32_t display, uintptr_t texture)
{
    changeScreen(display, [texture](Screen& s) { s.texture = texture; });
}

std::string Session::option(const std::string& key)
{
    // A value set in this session wins, even an empty one. After that a "toggle:" key looks in the
    // user's defaults under its bare name, and other keys go to store::userDefault().
    std::lock_guard lock(mutex_);
    auto it = options_.find(key);
    if (it != options_.end()) {
        return it->second;
    }
    // A toggle starts from the user's default of the same name, which the
    // defaults spell with underscores ("show-remote-cursor" is
    // "show_remote_cursor") where they do not keep the dash ("zoom-cursor").
    static const std::string toggle = "toggle:";
    if (key.compare(0, toggle.size(), toggle) == 0) {
        const std::string name = key.substr(toggle.size());
        std::string value = store::get(store::Section::UserDefault, name);
        if (value.empty()) {
            std::string underscored = name;
            std::replace(underscored.begin(), underscored.end(), '-', '_');
            value = store::get(store::Section::UserDefault, underscored);
        }
        return value;
    }
    return store::userDefault(key);
}

// Unlike option() there is no fallback to defaults, so the caller can tell a value set to the
// empty string from one not set at all.
std::optional<std::string> Session::ownOption(const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto it = options_.find(key);
    return it != options_.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

void Session::setOption(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    options_[key] = value;
}

// The caller holds mutex_. Going through displayInfo() matters because screens_ can be longer than
// the list of displays: entries of unplugged virtual displays stay behind and must not be
// reachable by index.
Session::Screen* Session::screen(int32_t display)
{
    return displayInfo(display) ? &screens_[static_cast<size_t>(display)] : nullptr;
}

// One index range covers both lists, the script's displays first. With two of those, index 2 is
// the first virtual display. The pointer holds only while mutex_ is held, since plugging displays
// can move the virtual list.
const answers::Display* Session::displayInfo(int32_t display) const
{
    if (display < 0) {
        return nullptr;
    }
    const auto i = static_cast<size_t>(display);
    if (i < script_.displays.size()) {
        return &script_.displays[i];
    }
    return i - script_.displays.size() < virtualDisplays_.size() ? &virtualDisplays_[i - script_.displays.size()]
                                                                  : nullptr;
}

// Virtual displays are 1920 x 1080, side by side right of the peer's own.
void Session::plugVirtualDisplays(size_t count)
{
    // Finds the right edge of the peer's own displays. With one display 640 wide at x 0, the
    // virtual ones start at x 640 and 2560.
    int64_t right = 0;
    for (const auto& d : script_.displays) {
        right = std::max<int64_t>(right, d.x + d.width);
    }
    // Only shrinks here, dropping from the end; the displays that remain keep their place. The
    // loop below does the growing.
    virtualDisplays_.resize(std::min(count, virtualDisplays_.size()));
    while (virtualDisplays_.size() < count) {
        answers::Display d;
        d.x = right + static_cast<int64_t>(virtualDisplays_.size()) * 1920;
        d.width = 1920;
        d.height = 1080;
        d.originalWidth = 1920;
        d.originalHeight = 1080;
        virtualDisplays_.push_back(d);
    }
    const size_t displays = script_.displays.size() + virtualDisplays_.size();
    // Gives each new display a screen but never removes one, so plugging again reuses the entries
    // left over from before.
    while (screens_.size() < displays) {
        Screen s;
        s.width = 1920;
        s.height = 1080;
        screens_.push_back(std::move(s));
    }
    // Left-over screens are hidden, or play() would go on sending frames for displays that no
    // longer exist.
    for (size_t i = displays; i < screens_.size(); ++i) {
        screens_[i].shown = false;
    }
}

// Runs the change with mutex_ held, so it must not call a method that takes the lock. An unknown
// display is ignored and wakes nobody.
void Session::changeScreen(int32_t display, const std::function<void(Screen&)>& change)
{
    {
        std::lock_guard lock(mutex_);
        Screen* s = screen(display);
        if (!s) {
            return;
        }
        change(*s);
    }
    changed();
}

// Must be called without mutex_, which it takes itself. The counter lets play() tell a real change
// from a spurious wake-up.
void Session::changed()
{
    {
        std::lock_guard lock(mutex_);
        ++changes_;
    }
    wake_.notify_all();
}

void Session::run()
{
    // The helpers take this lock by reference: each expects it held, releases it around its sends
    // and returns with it held again.
    std::unique_lock lock(mutex_);
    if (!attached_ && !ask(lock)) {
        return;
    }
    if (closed_) {
        return;
    }
    const Clock::time_point hello = sendHello(lock);
    play(lock, hello);
}

// Asks in the order of Ask, whatever order the script lists them in;
// false when the session closed meanwhile.
bool Session::ask(std::unique_lock<std::mutex>& lock)
{
    for (const Ask a : script_.asks) {
        if (a == Ask::Uac || (a == Ask::TwoFactorTrust && script_.asks.count(Ask::TwoFactor))) {
            // UAC comes after the first frame; one two-factor request serves both.
            continue;
        }
        if (a == Ask::Accept) {
            // The remote user accepts two seconds later.
            lock.unlock();
            stream_.sendEvent(msgbox("wait-remote-accept-nook", "Prompt",
                                     "Please wait for the remote side to accept your session request..."));
            lock.lock();
            // The predicate ends the two seconds early when the session closes.
            wake_.wait_for(lock, std::chrono::seconds(2), [this] { return closed_; });
        } else if (a != Ask::Password || !(loggedIn_ || (!password_.empty() && password_ == peerPassword()))) {
            // Any question but the password is put here. The password is asked only if login() has
            // not already supplied it and the one given at construction does not match.
            awaiting_ = a;
            // Both fields are set before the event goes out, so even an immediate answer is
            // recognised and not wiped afterwards.
            answered_ = false;
            lock.unlock();
            stream_.sendEvent(askEvent(a));
            lock.lock();
            wake_.wait(lock, [this] { return answered_ || closed_; });
            // From here on answers are ignored again, and login() sees that nothing is waiting.
            awaiting_.reset();
        }
        // Also reached when the question was skipped because the password was already known.
        if (a == Ask::Password) {
            loggedIn_ = true;
        }
        if (closed_) {
            return false;
        }
    }
    return true;
}

// Sends the hello; answers when "peer_info" went out, the time the
// script's delays count from.
Session::Clock::time_point Session::sendHello(std::unique_lock<std::mutex>& lock)
{
    // Sending and the store calls happen without mutex_, so the session's other methods are not
    // held up meanwhile.
    lock.unlock();
    stream_.sendEvent(nlohmann::json{{"name", "connection_ready"},
                                     {"secure", flag(script_.secure)},
                                     {"direct", flag(script_.direct)},
                                     {"stream_type", ""}}
                          .dump());
    stream_.sendEvent(permissionsEvent());
    // Stored first, so the peer lists that "peer_info" refreshes show it.
    store::addRecentPeer(peer_);
    store::setPeerInfo(peer_, script_.username, script_.hostname, script_.platform);
    stream_.sendEvent(peerInfo(script_));
    // Taken straight after "peer_info", before the remaining messages, so the time those take does
    // not push the script back.
    const Clock::time_point sent = Clock::now();
    if (connType_ == 1) {
        // The transfer the last session to this peer left unfinished.
        if (auto last = files::takeLastJob(peer_)) {
            stream_.sendEvent(nlohmann::json{{"name", "load_last_job"}, {"value", *last}}.dump());
        }
    }
    if (showsScreens(connType_)) {
        stream_.sendEvent(msgbox("success", "Successful", "Connected, waiting for image..."));
    }
    lock.lock();
    return sent;
}

// Frames and scripted events, each at its time, until the session closes.
void Session::play(std::unique_lock<std::mutex>& lock, Clock::time_point start)
{
    const auto interval = frameInterval();
    std::vector<answers::ScriptedEvent> events = script_.events;
    // A stable sort keeps events with the same time in the order the script lists them.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
    const auto eventTime = [&](size_t i) { return start + std::chrono::milliseconds(events[i].atMs); };
    size_t nextEvent = 0;
    // Hidden screens get a start time as well, so one shown later by switchDisplay() already has a
    // valid due time.
    for (Screen& s : screens_) {
        s.nextAt = start + std::chrono::milliseconds(script_.firstFrameMs);
    }
    if (showsScreens(connType_)) {
        nextQualityAt_ = start + std::chrono::seconds(1);
    }
    // One turn has three parts: collect what is due under the lock, send it without the lock, then
    // sleep until the next due time or a change.
    for (;;) {
        if (closed_) {
            return;
        }
        const auto now = Clock::now();
        // What fell due since the last turn, sent in the order it fell due.
        std::vector<std::pair<Clock::time_point, Value>> items;
        bool lentNow = false;
        std::optional<Clock::time_point> closing;
        for (; nextEvent < events.size() && eventTime(nextEvent) <= now && !closing; ++nextEvent) {
            const auto& event = events[nextEvent].event;
            if (event.is_string()) {
                // A plain string in place of an event object closes the session at that time.
                // Later events are not taken, and frames due after that moment are held back.
                closing = eventTime(nextEvent);
            } else {
                rememberPrintJob(event);
                items.emplace_back(eventTime(nextEvent), eventItem(event.dump()));
            }
        }
        for (auto it = timed_.begin(); it != timed_.end();) {
            if (it->first <= now && !closing) {
                items.emplace_back(it->first, eventItem(it->second));
                it = timed_.erase(it);
            } else {
                ++it;
            }
        }
        bool frameSent = false;
        for (size_t d = 0; d < screens_.size(); ++d) {
            Screen& s = screens_[d];
            // A screen has at most one frame on loan, so a slow receiver gets fewer frames instead
            // of a growing queue.
            if (!s.shown || s.lent || s.nextAt > now || (closing && s.nextAt > *closing)) {
                continue;
            }
            frameSent = true;

            // Kept before nextAt moves on, because the items are sorted by the time they fell due.
            const auto due = s.nextAt;
            s.paint();
            // Counted from now and not from the due time, so a delay is not made up by a burst.
            // With an interval of 100 ms, a frame due at 500 but released at 900 is followed by
            // one at 1000.
            s.nextAt = now + interval;
            const auto display = static_cast<int64_t>(d);
            if (s.texture && textureRenderer()) {
                // Lent frames are BGRA; the renderer takes RGBA. It copies
                // the frame before it returns.
                s.rgba.resize(s.pixels.size());
                for (size_t i = 0; i + 3 < s.pixels.size(); i += 4) {
                    s.rgba[i] = s.pixels[i + 2];
                    s.rgba[i + 1] = s.pixels[i + 1];
                    s.rgba[i + 2] = s.pixels[i];
                    s.rgba[i + 3] = s.pixels[i + 3];
                }
                // A result of 0 means the renderer did not take the frame, so no notice goes out
                // and the next try comes an interval later. Frames sent this way are neither lent
                // nor counted, and need no consumed().
                if (textureRenderer()(reinterpret_cast<void*>(s.texture), s.rgba.data(), s.rgba.size(), s.width,
                                      s.height, s.width * 4)) {
                    items.emplace_back(due,
                                       Value::ofList({Value::of(int64_t{2}), Value::of(display), Value::of(false)}));
                }
            } else {
                s.lent = true;
                // Starts the release check afresh for this loan, so a second release is recognised
                // per frame.
                s.released = false;
                ++counts_.lent;
                lentNow = true;
                items.emplace_back(due, Value::ofList({Value::of(int64_t{1}), Value::of(display)}));
            }
            // Fixes the moment from which dueNotices() times the cursor messages; later frames
            // leave it alone.
            if (!firstFrameAt_) {
                firstFrameAt_ = due;
            }
        }
        if (!closing) {
            dueNotices(now, items);
        }
        // Items with equal times keep the order they were collected in: scripted events, timed
        // events, frames, notices. The cursor therefore follows the first frame although both
        // carry the same time.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        closed_ = closed_ || closing.has_value();
        // Copied while the lock is still held, since consumed() can change the figures once it is
        // released.
        const FrameCounts counts = counts_;
        lock.unlock();
        // Counted before the notice goes out, so a release never shows
        // ahead of its lending.
        if (lentNow) {
            writeFrameCounts(id_, counts);
        }
        const bool firstFrame = !uacSent_ && frameSent;
        for (const auto& item : items) {
            stream_.send(item.second);
        }
        // Only after the collected items, as the stream takes nothing once it has ended.
        if (closing) {
            stream_.end();
        }
        lock.lock();
        // uacSent_ makes this happen once. Being added before the deadline is worked out, the new
        // entry is covered by the wait below.
        if (firstFrame && script_.asks.count(Ask::Uac)) {
            // The remote side is blocked by a UAC prompt a second after the first frame.
            uacSent_ = true;
            timed_.emplace_back(Clock::now() + std::chrono::seconds(1),
                                msgbox("on-uac", "Prompt", "Please wait for confirmation of UAC..."));
        }
        // Checked again because stop() may have run while the lock was released for sending.
        if (closed_) {
            return;
        }
        // The earliest of all due times; the maximum value means nothing is scheduled. Lent
        // screens are left out because their release wakes the loop by itself, and counting them
        // would make it spin on a time already past.
        auto deadline = Clock::time_point::max();
        if (nextEvent < events.size()) {
            deadline = eventTime(nextEvent);
        }
        for (const Screen& s : screens_) {
            if (s.shown && !s.lent) {
                deadline = std::min(deadline, s.nextAt);
            }
        }
        deadline = std::min(deadline, nextNoticeAt());
        for (const auto& [at, event] : timed_) {
            deadline = std::min(deadline, at);
        }
        // Read under the same lock as the deadline. A change made during sending is already part
        // of the state just looked at, and any later one differs from this number and ends the
        // wait.
        const uint64_t seen = changes_;
        const auto woken = [&] { return closed_ || changes_ != seen; };
        // With nothing scheduled only a change or a close can bring new work, so this wait has no
        // time limit.
        if (deadline == Clock::time_point::max()) {
            wake_.wait(lock, woken);
        } else {
            wake_.wait_until(lock, deadline, woken);
        }
    }
}

// The peer grants what the script does not deny.
std::string Session::permissionsEvent() const
{
    nlohmann::json event{{"name", "permission"}};
    // These are granted first and then overwritten by the script. A permission the script names
    // outside this list is added to the event as well.
    for (const char* name : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"}) {
        event[name] = "true";
    }
    for (const auto& [name, granted] : script_.permissions) {
        event[name] = flag(granted);
    }
    return event.dump();
}

// After the first frame the peer's cursor (a 16 x 16 red square) and, a
// second later, its position; every second the figures of the connection.
void Session::dueNotices(Clock::time_point now, std::vector<std::pair<Clock::time_point, Value>>& items)
{
    // The caller holds mutex_. The block stays active until the position has gone out; cursorSent_
    // keeps the picture from being sent again on the turns in between.
    if (firstFrameAt_ && !cursorPositionSent_) {
        const auto cursorAt = *firstFrameAt_;
        if (!cursorSent_) {
            cursorSent_ = true;
            nlohmann::json colors = nlohmann::json::array();
            // Four numbers per pixel for 256 pixels, so the list has 1024 entries, sent as JSON
            // text inside the event.
            for (int i = 0; i < 16 * 16; ++i) {
                colors.insert(colors.end(), {255, 0, 0, 255});
            }
            items.emplace_back(cursorAt, eventItem(nlohmann::json{{"name", "cursor_data"},
                                                                  {"id", "1"},
                                                                  {"hotx", "0"},
                                                                  {"hoty", "0"},
                                                                  {"width", "16"},
                                                                  {"height", "16"},
                                                                  {"colors", colors.dump()}}
                                                         .dump()));
            items.emplace_back(cursorAt, eventItem(nlohmann::json{{"name", "cursor_id"}, {"id", "1"}}.dump()));
        }
        if (cursorAt + std::chrono::seconds(1) <= now) {
            cursorPositionSent_ = true;
            items.emplace_back(cursorAt + std::chrono::seconds(1),
                               eventItem(nlohmann::json{{"name", "cursor_position"}, {"x", "100"}, {"y", "50"}}.dump()));
        }
    }
    if (nextQualityAt_ <= now) {
        const auto interval = frameInterval().count();
        // Whole frames per second: 100 ms gives 10 and 30 ms gives 33. An interval of 0 reports 0,
        // which avoids the division by zero.
        const int64_t rate = interval > 0 ? 1000 / interval : 0;
        nlohmann::json fps = nlohmann::json::object();
        // Keyed by the display number as text, and only displays being shown appear.
        for (size_t d = 0; d < screens_.size(); ++d) {
            if (screens_[d].shown) {
                fps[std::to_string(d)] = rate;
            }
        }
        items.emplace_back(nextQualityAt_, eventItem(nlohmann::json{{"name", "update_quality_status"},
                                                                    {"speed", "100kB/s"},
                                                                    {"fps", fps.dump()},
                                                                    {"delay", "35"},
                                                                    {"target_bitrate", "2000"},
                                                                    {"codec_format", "VP9"},
                                                                    {"chroma", "4:2:0"}}
                                                           .dump()));
        // Set from now, so seconds missed while the thread was busy are not sent afterwards.
        nextQualityAt_ = now + std::chrono::seconds(1);
    }
}

// Has to name a time for whatever dueNotices() still has to send, or the loop would sleep past it.
// The cursor picture needs none, as it goes out in the same turn as the first frame.
Session::Clock::time_point Session::nextNoticeAt() const
{
    auto at = nextQualityAt_;
    if (firstFrameAt_ && !cursorPositionSent_) {
        at = std::min(at, *firstFrameAt_ + std::chrono::seconds(1));
    }
    return at;
}

// Keeps the id and path of a print request for printerResponse() to check against. A request
// without an integer id or a text path still goes out but is not recorded. Called with mutex_
// held.
void Session::rememberPrintJob(const nlohmann::ordered_json& event)
{
    if (event.value("name", "") != "printer_request") {
        return;
    }
    const auto id = event.find("id");
    const auto path = event.find("path");
    if (id != event.end() && id->is_number_integer() && path != event.end() && path->is_string()) {
        printJobs_.emplace_back(id->get<int64_t>(), path->get<std::string>());
    }
}

void Session::reconnect()
{
    std::vector<nlohmann::ordered_json> scripted;
    bool scriptedNow = false;
    {
        std::lock_guard lock(mutex_);
        // The first call takes the first reconnect script, the second call the next. With two
        // scripts, the third call and those after it get the ordinary hello.
        if (reconnects_ < script_.onReconnect.size()) {
            // A copy, so the events can be sent without holding mutex_, which stop() also needs.
            scripted = script_.onReconnect[reconnects_].events;
            scriptedNow = true;
        }
        ++reconnects_;
    }
    if (!scriptedNow) {
        // sendHello() starts by unlocking, so it has to be handed a lock that is held.
        std::unique_lock lock(mutex_);
        sendHello(lock);
        return;
    }
    for (const auto& event : scripted) {
        // As in play(), a plain string closes the session, and the events behind it are not sent.
        if (event.is_string()) {
            stop();
            return;
        }
        stream_.sendEvent(event.dump());
    }
}

void Session::switchDisplay(const std::vector<int32_t>& displays)
{
    std::vector<std::string> answers;
    {
        std::lock_guard lock(mutex_);
        // The list replaces the earlier choice completely, so an empty one hides all screens. A
        // frame still on loan from a hidden screen stays lent until it is given back.
        for (Screen& s : screens_) {
            s.shown = false;
        }
        for (const int32_t d : displays) {
            Screen* s = screen(d);
            if (!s) {
                continue;
            }
            s->shown = true;
            const answers::Display& info = *displayInfo(d);
            // A resolution change gives the display another size.
            const int width = s->width;
            const int height = s->height;
            nlohmann::json resolutions = nlohmann::json::array();
            for (const auto& r : script_.resolutions) {
                resolutions.push_back({{"width", r.width}, {"height", r.height}});
            }
            // Position and original size come from the display, the current size from its screen.
            // cursor_embedded goes out as "0" or "1" here, not as the words flag() gives.
            answers.push_back(nlohmann::json{{"name", "switch_display"},
                                             {"display", std::to_string(d)},
                                             {"x", std::to_string(info.x)},
                                             {"y", std::to_string(info.y)},
                                             {"width", std::to_string(width)},
                                             {"height", std::to_string(height)},
                                             {"cursor_embedded", std::to_string(info.cursorEmbedded)},
                                             {"original_width", std::to_string(info.originalWidth)},
                                             {"original_height", std::to_string(info.originalHeight)},
                                             {"resolutions", nlohmann::json{{"resolutions", resolutions}}.dump()}}
                                  .dump());
        }
    }
    // Sent after the lock is released. The wake-up that follows lets a newly shown screen send its
    // frame without waiting for an unrelated deadline.
    for (const auto& a : answers) {
        stream_.sendEvent(a);
    }
    changed();
}

void Session::recordScreen(bool start)
{
    stream_.sendEvent(nlohmann::json{{"name", "record_status"}, {"start", flag(start)}}.dump());
}

std::string Session::alternativeCodecs() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // A codec the script does not mention counts as not supported, so all four keys are present in
    // the answer.
    for (const char* name : {"vp8", "av1", "h264", "h265"}) {
        const auto it = script_.codecs.find(name);
        out[name] = it != script_.codecs.end() && it->second;
    }
    return out.dump();
}

void Session::changeResolution(int32_t display, int32_t width, int32_t height)
{
    // The same bounds as for the size taken from the environment. The check comes before anything
    // is changed, so a refused size leaves the session as it was.
    if (width <= 0 || height <= 0 || width > answers::kMaxDisplaySide || height > answers::kMaxDisplaySide) {
        throw CoreError{"SESSION", "no such resolution " + std::to_string(width) + "x" + std::to_string(height)};
    }
    std::vector<int32_t> shown;
    {
        std::lock_guard lock(mutex_);
        Screen* s = screen(display);
        if (!s) {
            throw CoreError{"SESSION", "no display " + std::to_string(display)};
        }
        // The pixels follow at the next frame; a frame still lent keeps its size.
        s->width = width;
        s->height = height;
        // Collects the screens shown now, so that switchDisplay() leaves the choice as it is and
        // only announces the sizes. A display that is hidden gets its new size without an event.
        for (size_t i = 0; i < screens_.size(); ++i) {
            if (screens_[i].shown) {
                shown.push_back(static_cast<int32_t>(i));
            }
        }
    }
    // Outside the block above, because switchDisplay() takes mutex_ itself.
    switchDisplay(shown);
}

void Session::toggleVirtualDisplay(int32_t index, bool on)
{
    std::string event;
    std::string displaysEvent;
    {
        std::lock_guard lock(mutex_);
        // The script's additions decide how virtual displays are kept: as a plain count here, or
        // as a list of indexes in the other branch.
        if (additions_.value("idd_impl", std::string()) == "amyuni_idd") {
            int count = additions_.value("amyuni_virtual_displays", 0);
            // An index of -1 removes them all, whatever on says; any other index only moves the
            // count by one. It stays between 0 and 4, so plugging a fifth changes nothing.
            count = index == -1 ? 0 : std::clamp(count + (on ? 1 : -1), 0, 4);
            additions_["amyuni_virtual_displays"] = count;
            plugVirtualDisplays(static_cast<size_t>(count));
        } else {
            std::vector<int32_t> plugged;
            if (additions_.contains("pellora_virtual_displays") && additions_["pellora_virtual_displays"].is_array()) {
                for (const auto& v : additions_["pellora_virtual_displays"]) {
                    // Copies the entries other than index, so plugging the same one twice does not
                    // list it twice. From [1, 3], plugging 2 gives [1, 2, 3] and unplugging 3
                    // gives [1]; -1 copies nothing.
                    if (v.is_number_integer() && (index == -1 ? false : v.get<int32_t>() != index)) {
                        plugged.push_back(v.get<int32_t>());
                    }
                }
            }
            if (on && index > 0) {
                plugged.push_back(index);
                std::sort(plugged.begin(), plugged.end());
            }
            additions_["pellora_virtual_displays"] = plugged;
            // Only the number of entries matters for the layout: the indexes go to the receiver
            // but do not place the displays.
            plugVirtualDisplays(plugged.size());
        }
        event = nlohmann::json{{"name", "sync_platform_additions"}, {"platform_additions", additions_.dump()}}.dump();
        nlohmann::json displays = nlohmann::json::array();
        // Ends at the first index without a display, so it lists the peer's own displays and then
        // the virtual ones.
        for (int32_t d = 0; const answers::Display* info = displayInfo(d); ++d) {
            displays.push_back(displayJson(*info));
        }
        displaysEvent = nlohmann::json{{"name", "sync_peer_info"}, {"displays", displays.dump()}}.dump();
    }
    // Both texts were built under one lock, so the additions and the display list describe the
    // same state.
    stream_.sendEvent(event);
    stream_.sendEvent(displaysEvent);
}

// Only reports whether the display is shown; an empty msg means success. The picture itself is
// made in handleScreenshot().
void Session::takeScreenshot(int32_t display)
{
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        const Screen* s = screen(display);
        ok = s && s->shown;
    }
    stream_.sendEvent(
        nlohmann::json{{"name", "screenshot"}, {"msg", ok ? "" : "display " + std::to_string(display) + " is not shown"}}
            .dump());
}

std::string Session::handleScreenshot(const std::string& action)
{
    // These two actions write no file and count as done. An empty result means success throughout
    // this method, and any other text is the error to show.
    if (action == "1" || action == "2") {
        return "";
    }
    if (action.rfind("0:", 0) != 0) {
        return "unknown screenshot action";
    }
    // The rest of the action after "0:" is the path, taken as it is, further colons included.
    const std::string path = action.substr(2);
    std::vector<uint8_t> png;
    {
        std::lock_guard lock(mutex_);
        const Screen* shot = nullptr;
        for (const Screen& s : screens_) {
            // A shown screen that has not been painted yet has no pixels and is passed over.
            if (s.shown && !s.pixels.empty()) {
                shot = &s;
                break;
            }
        }
        if (!shot) {
            return "no screenshot to save";
        }
        // Encoded under the lock, as the thread could otherwise repaint the pixels meanwhile. The
        // slower file work comes after the lock is released.
        png = encodePng(shot->pixels, shot->width, shot->height);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return "Failed to save screenshot: " + std::string(std::strerror(errno));
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fwrite may only fill a buffer, so a full disk can first show when fclose flushes it. The
    // file is closed even if the write failed.
    const bool closedOk = std::fclose(file) == 0;
    return written && closedOk ? "" : "Failed to save screenshot: write error";
}

void Session::printerResponse(int32_t id, const std::string& path)
{
    std::lock_guard lock(mutex_);
    for (auto it = printJobs_.begin(); it != printJobs_.end(); ++it) {
        // Both id and path must match. The job is then removed, so it can be answered once and a
        // second answer throws.
        if (it->first == id && it->second == path) {
            printJobs_.erase(it);
            return;
        }
    }
    // Only a file the peer asked to print may be printed.
    throw CoreError{"PRINTER", "no print job " + std::to_string(id) + " for that file"};
}

// A fixed gradient with a bright band that moves one step per frame, so
// every frame differs from the one before at a known place.
void Session::Screen::paint()
{
    const size_t stride = static_cast<size_t>(width) * 4;
    const auto gradientRow = [&](int y) {
        uint8_t* row = pixels.data() + stride * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x) {
            // Spreads 0 to 255 across the row: with width 640, x 320 gives 127 and x 639 gives
            // 255. The lower bound of 1 avoids a division by zero for a picture one pixel wide,
            // and likewise for the height in the next channel.
            row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            row[x * 4 + 2] = 128;
            row[x * 4 + 3] = 255;
        }
    };
    if (pixels.size() != stride * static_cast<size_t>(height)) {
        // A new size starts the picture over.
        pixels.clear();
        rgba.clear();
        frames = 0;
    }
    // The whole picture is drawn only once. After that the rows outside the old and new band are
    // still right from the frame before.
    if (pixels.empty()) {
        pixels.resize(stride * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            gradientRow(y);
        }
    }
    const int band = 8;
    // The band moves in steps of its own height: 360 rows give 45 places. The first frame has it
    // at row 8, the 44th at row 352, and the 45th starts again at row 0.
    const int steps = std::max(1, height / band);
    const int prev = static_cast<int>(frames % static_cast<uint64_t>(steps)) * band;
    ++frames;
    const int next = static_cast<int>(frames % static_cast<uint64_t>(steps)) * band;
    // Restores the gradient where the band was, before the new band is drawn. The limit to height
    // keeps a picture of fewer than 8 rows from being written past its end.
    for (int y = prev; y < std::min(prev + band, height); ++y) {
        gradientRow(y);
    }
    for (int y = next; y < std::min(next + band, height); ++y) {
        std::memset(pixels.data() + stride * static_cast<size_t>(y), 0xFF, stride);
    }
}

} // namespace core::sessions
