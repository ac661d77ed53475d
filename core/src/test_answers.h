#pragma once

// The scripted answers of the stand-in core: one JSON object in
// test_answers.json beside state.json, whose top-level keys are areas and
// each area an object of its keys. Tests and people write the file; the
// core reads it before each use, so a change applies to the next answer.
//
// An area is a plain struct here plus a table of (key, member, default)
// rows in test_answers.cpp; adding a key is one member, one row and its line
// in core/README.md.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace core::answers {

struct Display {
    int64_t x = 0;
    int64_t y = 0;
    int width = 0;
    int height = 0;
    double scale = 100; // percent
    int cursorEmbedded = 0;
    int originalWidth = 0;
    int originalHeight = 0;
};

struct Resolution {
    int width = 0;
    int height = 0;
};

// What the peer asks before its hello, declared in the order it asks them,
// whatever order the file lists them in.
enum class Ask {
    Password,
    OsLogin,
    OsLoginPassword,
    TwoFactor,
    TwoFactorTrust,
    Accept,
    WindowsSessions,
    Uac,
};

// The event is sent as it stands; the text "close" ends the session.
struct ScriptedEvent {
    int64_t atMs = 0;
    nlohmann::ordered_json event;
};

// What the peer sends in place of its hello at one reconnect: event objects
// sent verbatim, in order; the text "close" ends the session.
struct ReconnectScript {
    std::vector<nlohmann::ordered_json> events;
};

// The largest display side the peer paints, so a typo cannot ask for
// gigabytes of frame buffer.
constexpr int kMaxDisplaySide = 8192;

// Defaults live in the key table, not here.
struct Peer {
    std::string platform;
    std::string version;
    std::string username;
    std::string hostname;
    // Empty: the one display that PELLORA_TEST_PEER_SIZE describes. The file
    // cannot give an empty list.
    std::vector<Display> displays;
    int64_t currentDisplay{};
    std::vector<Resolution> resolutions;
    nlohmann::ordered_json platformAdditions;
    bool privacyMode{};
    bool secure{};
    bool direct{};
    std::set<Ask> asks;
    std::string twoFactorCode;
    int64_t firstFrameMs{};
    std::map<std::string, bool> toggles;
    std::string addError;
    std::vector<ScriptedEvent> events;
    // Unlisted permissions are granted.
    std::map<std::string, bool> permissions;
    std::vector<ReconnectScript> onReconnect;
};

// Answers of the settings pages and security dialogs.
struct Settings {
    std::vector<std::string> soundInputs;
    bool audioLoopback{};
};

// Peers found on the local network and the answers to online queries.
struct PeerLists {
    // Full-form peer objects, as "load_lan_peers" carries them.
    std::vector<nlohmann::ordered_json> discovered;
    // Ids reported online; every other asked id is offline.
    std::vector<std::string> online;
};

// Switches of a custom client build.
struct Build {
    bool customClient{};
    std::vector<std::string> fixedOptions;
    bool disableAb{};
    bool disableAccount{};
    bool disableGroupPanel{};
    std::map<std::string, std::string> buildinOptions;
};

struct Answers {
    Peer peer;
    Settings settings;
    PeerLists peerLists;
    Build build;
};

// The answers of the current HOME's file as it reads now. The reading is
// shared and never changes; a later change of the file makes a new one.
std::shared_ptr<const Answers> current();

// test_answers.json in the current HOME's state folder.
std::filesystem::path filePath();

} // namespace core::answers
