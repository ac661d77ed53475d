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
#include <optional>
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
    // "vp8", "av1", "h264", "h265": the codecs a session may switch to.
    std::map<std::string, bool> codecs;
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
    // Non-empty: what a remembered password login hands the main window to keep.
    std::string passwordHash;
};

// Answers of the settings pages and security dialogs.
struct Settings {
    std::vector<std::string> soundInputs;
    bool audioLoopback{};
    bool superUser{};
    bool hwcodec{};
    std::vector<std::string> printers;
    std::string waylandToken;
    // Non-empty: clearing the token fails with it.
    std::string waylandClearError;
    std::vector<std::vector<std::string>> langs;
    // Non-empty: setting the permanent password fails with it.
    std::string permanentPasswordError;
    // Non-empty: every server test answers it.
    std::string validServerError;
    // Unset: whether the option is stored.
    std::optional<bool> valid2fa;
    std::optional<bool> validBot;
    std::map<std::string, bool> hwdecodings;
    std::vector<std::vector<std::string>> privacyModeImpls;
    std::string defaultPrivacyModeImpl;
    bool removeWallpaper{};
    // Absent keys are hidden.
    std::map<std::string, bool> showOptions;
    std::string license;
    // Whether this system can take the virtual printer's driver.
    bool printerDriver{};
    // Non-empty: installing the virtual printer fails with it.
    std::string printerInstallError;
};

// Peers found on the local network and the answers to online queries.
struct PeerLists {
    // Full-form peer objects, as "load_lan_peers" carries them.
    std::vector<nlohmann::ordered_json> discovered;
    // Ids reported online; every other asked id is offline.
    std::vector<std::string> online;
    // The "hash" that the full form of these peers carries; others carry "".
    std::map<std::string, std::string> hashes;
};

// What the main window polls and shows.
struct Main {
    int64_t statusNum{};
    int64_t videoConnCount{};
    std::string error;
    bool installed{};
    // None: installed when the service answers on its socket.
    std::optional<bool> daemonInstalled;
    // "screen_recording", "accessibility", "input_monitoring"; unlisted ones granted.
    std::map<std::string, bool> permissions;
    // The core saw mouse input from the controlled side just now.
    bool remoteInput{};
};

// What the update check finds.
struct Update {
    std::string url;
    std::string newVersion;
    // Base64 of the Ed25519 public key that packages are checked against;
    // empty: the key built into the stand-in.
    std::string releaseKey;
};
// Where the plugin index comes from; empty: no plugins.
struct Plugins {
    std::string source;
};
// What the install page is offered.
struct Install {
    // Empty: ".local/opt/Pellora" in the current HOME.
    std::string path;
    nlohmann::ordered_json options;
    bool showRunWithoutInstall{};
    // What a finished installation starts; empty: the application's
    // relaunch command.
    std::string relaunch;
};

// Switches of a custom client build.
struct Build {
    bool incomingOnly{};
    bool outgoingOnly{};
    bool disableSettings{};
    bool pluginFeature{};
    bool customClient{};
    std::vector<std::string> fixedOptions;
    bool disableAb{};
    bool disableAccount{};
    bool disableGroupPanel{};
    std::map<std::string, std::string> buildinOptions;
};

// Who may sign in to the local account server.
struct AccountEntry {
    std::string name;
    std::string password;
    // "", "email_check" or "tfa_check": a code (123456) is asked after the password.
    std::string verify;
    std::string email;
};

// How one endpoint of the account server misbehaves.
struct Fault {
    std::optional<int64_t> status;
    std::optional<std::string> error;
    // "", "not_json", "bad_utf8", "no_total" or "huge_total".
    std::string body;
    int64_t delayMs = 0;
    bool drop = false;
};

// The local account server's accounts, faults and seed data. The seed data
// (books, groups, users, devices) is taken when the server starts.
struct AccountServer {
    std::vector<AccountEntry> accounts;
    // By "METHOD /path".
    std::map<std::string, Fault> faults;
    bool legacyOnly{};
    std::vector<std::string> loginOptions;
    int64_t maxPeerOneAb{};
    std::vector<nlohmann::ordered_json> books;
    std::vector<nlohmann::ordered_json> deviceGroups;
    std::vector<nlohmann::ordered_json> users;
    std::vector<nlohmann::ordered_json> devices;
};

// The peer's file system: a folder of this machine served as its whole tree.
struct Files {
    std::string root;
    int64_t answerDelayMs{};
    bool dropAnswers{};
    // Made-up names added to every remote listing.
    std::vector<std::string> extraEntries;
    // Non-empty: every transfer ends at once with this job error, nothing copied.
    std::string transferError;
};

// The peer's shells.
struct Terminal {
    // Non-empty: opening a terminal fails with this message.
    std::string openError;
    // Opening a terminal is never answered.
    bool openSilent{};
};

// The connection manager's incoming clients: steps {"at_ms", "do", ...}
// played on the global event stream once `cm_init` runs.
struct Cm {
    std::vector<nlohmann::ordered_json> script;
};

struct Answers {
    Peer peer;
    Settings settings;
    PeerLists peerLists;
    Main main;
    Update update;
    Build build;
    AccountServer account;
    Files files;
    Terminal terminal;
    Plugins plugins;
    Install install;
    Cm cm;
};

// The answers of the current HOME's file as it reads now. The reading is
// shared and never changes; a later change of the file makes a new one.
std::shared_ptr<const Answers> current();

// test_answers.json in the current HOME's state folder.
std::filesystem::path filePath();

} // namespace core::answers
