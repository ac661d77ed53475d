/*
 * Turns the JSON text of the answers file into one immutable `Answers` object and caches it until
 * the file changes. `current()` asks a single `Loader`, which compares the file's stat data and
 * text with the last reading and calls `decodeFile` for new text. That starts from a fresh set of
 * defaults, finds each top-level name in `areas()` and lets the area's key table decode the
 * members through the `decode` overloads. Bad keys and areas cost a warning and keep their
 * defaults, while an unusable document keeps the previous reading. The loader's state is guarded
 * by its mutex.
 */
#include "test_answers.h"

#include "bounded_json.h"
#include "core/stand_in.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

namespace core::answers {
namespace {

using Json = nlohmann::ordered_json;

// Decoders, one per type a key can have. Each answers false when the value
// is not of that type, and then leaves `out` as it was.

bool decode(const Json& j, bool& out)
{
    if (!j.is_boolean()) {
        return false;
    }
    out = j.get<bool>();
    return true;
}

// Overloads are chosen by the exact type of `out`, since a non-const reference allows no
// conversion. A number written with a fraction, such as 1.0, is a float to the JSON library and is
// refused here.
bool decode(const Json& j, int64_t& out)
{
    if (!j.is_number_integer()) {
        return false;
    }
    out = j.get<int64_t>();
    return true;
}

bool decode(const Json& j, std::string& out)
{
    if (!j.is_string()) {
        return false;
    }
    out = j.get<std::string>();
    return true;
}

// A JSON member holds an object.
bool decode(const Json& j, Json& out)
{
    // Lists, text and null are refused, so a `Json` member that was read from the file can be
    // searched by name without another type check.
    if (!j.is_object()) {
        return false;
    }
    out = j;
    return true;
}

// JSON null is refused like any other non-boolean, so the file cannot ask for the unset state:
// leaving the key out is the way to keep it.
bool decode(const Json& j, std::optional<bool>& out)
{
    bool v = false;
    if (!decode(j, v)) {
        return false;
    }
    out = v;
    return true;
}

// Both bounds are inclusive and must themselves fit an int.
bool decodeInt(const Json& j, int& out, int64_t least, int64_t most)
{
    if (!j.is_number_integer()) {
        return false;
    }
    const int64_t v = j.get<int64_t>();
    // The range is checked in 64 bits, before the cast narrows the value. Cast first, 4294967297
    // would turn into 1 and pass as a valid width.
    if (v < least || v > most) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// An optional field of an object: absent keeps `out`.
template <class F>
bool field(const Json& object, const char* name, F&& read)
{
    // `read` runs only when the name is present, and its verdict becomes the result. Chained with
    // `&&`, the first bad field stops the decoding of the rest.
    const auto it = object.find(name);
    return it == object.end() || read(*it);
}

bool decode(const Json& j, Display& out)
{
    // Width and height are the required members. Their presence has to be settled first, because
    // `operator[]` on a const object must not be given a missing key.
    if (!j.is_object() || !j.contains("width") || !j.contains("height")) {
        return false;
    }
    Display d;
    const bool ok =
        decodeInt(j["width"], d.width, 1, kMaxDisplaySide) && decodeInt(j["height"], d.height, 1, kMaxDisplaySide) &&
        field(j, "x", [&](const Json& v) { return decode(v, d.x); }) &&
        field(j, "y", [&](const Json& v) { return decode(v, d.y); }) &&
        field(j, "scale",
              [&](const Json& v) {
                  // Whole and fractional numbers both pass, so 150 and 112.5 are each taken as
                  // written. No range is applied.
                  if (!v.is_number()) {
                      return false;
                  }
                  d.scale = v.get<double>();
                  return true;
              }) &&
        field(j, "cursor_embedded", [&](const Json& v) { return decodeInt(v, d.cursorEmbedded, 0, 1); });
    // The original size falls back to the decoded size, so this must come after width and height
    // are read and before the two optional fields. A display of 1920 by 1080 without
    // "original_width" gets 1920, while an explicit 0 is accepted and kept.
    d.originalWidth = d.width;
    d.originalHeight = d.height;
    if (!ok || !field(j, "original_width", [&](const Json& v) { return decodeInt(v, d.originalWidth, 0, INT32_MAX); }) ||
        !field(j, "original_height", [&](const Json& v) { return decodeInt(v, d.originalHeight, 0, INT32_MAX); })) {
        return false;
    }
    // Only a display that passed every check reaches `out`; until here all values went to the
    // local `d`.
    out = d;
    return true;
}

bool decode(const Json& j, Resolution& out)
{
    // Both sides are required and must be at least 1, without the upper limit that displays have.
    // The values go straight into `out`; the vector decoder passes a scratch item here and drops
    // it on failure.
    return j.is_object() && j.contains("width") && j.contains("height") &&
           decodeInt(j["width"], out.width, 1, INT32_MAX) && decodeInt(j["height"], out.height, 1, INT32_MAX);
}

bool decode(const Json& j, Ask& out)
{
    static const std::map<std::string, Ask, std::less<>> names{
        {"password", Ask::Password},
        {"os_login", Ask::OsLogin},
        {"os_login_password", Ask::OsLoginPassword},
        {"two_factor", Ask::TwoFactor},
        {"two_factor_trust", Ask::TwoFactorTrust},
        {"accept", Ask::Accept},
        {"windows_sessions", Ask::WindowsSessions},
        {"uac", Ask::Uac},
    };
    if (!j.is_string()) {
        return false;
    }
    // `get_ref` looks the text up without copying it, and throws unless the value is a string,
    // hence the check above. An unknown name fails the whole "asks" list, so one misspelt entry
    // leaves that key at its default.
    const auto it = names.find(j.get_ref<const std::string&>());
    if (it == names.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool decode(const Json& j, ScriptedEvent& out)
{
    if (!j.is_object() || !j.contains("event")) {
        return false;
    }
    const Json& event = j["event"];
    // An event is an object or exactly the text "close"; other strings, numbers and null are
    // refused. The content of an object is not examined here.
    if (!event.is_object() && event != "close") {
        return false;
    }
    out.event = event;
    // Without "at_ms" the time stays at the 0 that `ScriptedEvent` starts with.
    return field(j, "at_ms", [&](const Json& v) { return decode(v, out.atMs); });
}

bool decode(const Json& j, ReconnectScript& out)
{
    if (!j.is_array()) {
        return false;
    }
    // All entries are checked before any is stored. An empty array is valid and gives a script
    // with no events.
    for (const Json& event : j) {
        if (!event.is_object() && event != "close") {
            return false;
        }
    }
    out.events.assign(j.begin(), j.end());
    return true;
}

bool decode(const Json& j, AccountEntry& out)
{
    if (!j.is_object() || !j.contains("name") || !j.contains("password")) {
        return false;
    }
    AccountEntry a;
    // Name and password are required, the rest optional. "verify" must be one of the two named
    // checks when present: an empty string in the file is refused, and leaving the key out is how
    // an entry gets the empty value.
    const bool ok = decode(j["name"], a.name) && decode(j["password"], a.password) &&
                    field(j, "verify", [&](const Json& v) {
                        return decode(v, a.verify) && (a.verify == "email_check" || a.verify == "tfa_check");
                    }) &&
                    field(j, "email", [&](const Json& v) { return decode(v, a.email); });
    if (ok) {
        out = a;
    }
    return ok;
}

bool decode(const Json& j, Fault& out)
{
    if (!j.is_object()) {
        return false;
    }
    // Every field is optional, so an empty object decodes to a fault with all its defaults.
    Fault f;
    const bool ok = field(j, "status",
                          [&](const Json& v) {
                              // `f.status` is an optional integer, for which there is no decoder,
                              // so the number goes through a plain local first. Valid values run
                              // from 100 to 599 inclusive; 600 fails the whole fault.
                              int64_t status = 0;
                              if (!decode(v, status) || status < 100 || status > 599) {
                                  return false;
                              }
                              f.status = status;
                              return true;
                          }) &&
                    field(j, "error",
                          [&](const Json& v) {
                              std::string text;
                              if (!decode(v, text)) {
                                  return false;
                              }
                              f.error = text;
                              return true;
                          }) &&
                    field(j, "body",
                          [&](const Json& v) {
                              // Only these four words pass. As with "verify" above, the empty
                              // default is reached by omission and not by writing an empty string.
                              return decode(v, f.body) && (f.body == "not_json" || f.body == "bad_utf8" ||
                                                           f.body == "no_total" || f.body == "huge_total");
                          }) &&
                    field(j, "delay_ms", [&](const Json& v) { return decode(v, f.delayMs) && f.delayMs >= 0; }) &&
                    field(j, "drop", [&](const Json& v) { return decode(v, f.drop); });
    if (ok) {
        out = f;
    }
    return ok;
}

// Decodes a list all or nothing: one bad element refuses it and `out` keeps its value. Decoders
// for new element types must be declared above this template, because argument-dependent lookup
// does not search the unnamed namespace when the template is instantiated. Calling itself for
// nested lists works, as its own name is already visible in the body.
template <class T>
bool decode(const Json& j, std::vector<T>& out)
{
    if (!j.is_array()) {
        return false;
    }
    std::vector<T> items(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
        if (!decode(j[i], items[i])) {
            return false;
        }
    }
    out = std::move(items);
    return true;
}

template <class T>
bool decode(const Json& j, std::set<T>& out)
{
    // Goes through a vector, so the same all-or-nothing rule holds and duplicates collapse. The
    // set sorts by value, which for `Ask` is the order of declaration: ["uac", "password"] comes
    // out as Password, then Uac.
    std::vector<T> items;
    if (!decode(j, items)) {
        return false;
    }
    out = std::set<T>(items.begin(), items.end());
    return true;
}

template <class T>
bool decode(const Json& j, std::map<std::string, T>& out)
{
    if (!j.is_object()) {
        return false;
    }
    std::map<std::string, T> items;
    for (const auto& [k, v] : j.items()) {
        // `items[k]` creates the entry that the decoder then fills. A bad value refuses the whole
        // map, including entries already decoded, since they sit in the local map.
        if (!decode(v, items[k])) {
            return false;
        }
    }
    out = std::move(items);
    return true;
}

// One row of an area's table: its key, the member it fills and its default.
template <class Area>
struct Key {
    // A view, not a copy: the text must outlive the table, as the string literals in the rows do.
    std::string_view name;
    std::function<void(Area&)> setDefault;
    std::function<bool(const Json&, Area&)> read;
};

// Builds a row from a member pointer, hiding the member's type behind the two functions so that
// keys of different types fit one table. T comes from the member and D from the default, so a
// literal such as "Linux" can serve a string member.
template <class Area, class T, class D>
Key<Area> key(std::string_view name, T Area::*member, D byDefault)
{
    // The default is kept by value and converted anew on each call. The parentheses matter: with
    // braces, a JSON default could be taken as an initializer list and wrapped in an array.
    return {name, [member, byDefault](Area& a) { a.*member = T(byDefault); },
            [member](const Json& value, Area& a) {
                // Decoding into a fresh value keeps the default when it fails and replaces it
                // entirely when it succeeds. Nothing is merged: "asks": ["accept"] leaves only
                // Accept, without the default Password.
                T v{};
                if (!decode(value, v)) {
                    return false;
                }
                a.*member = std::move(v);
                return true;
            }};
}

const std::vector<Key<Peer>>& peerKeys()
{
    // Static because `area` keeps a reference to the table, which would dangle if it were a local.
    // The same holds for the other key tables.
    static const std::vector<Key<Peer>> keys{
        key("platform", &Peer::platform, "Linux"),
        key("version", &Peer::version, "1.0.0"),
        key("username", &Peer::username, "tester"),
        key("hostname", &Peer::hostname, "test-peer"),
        key("displays", &Peer::displays, std::vector<Display>{}),
        key("current_display", &Peer::currentDisplay, 0),
        key("resolutions", &Peer::resolutions, std::vector<Resolution>{}),
        key("platform_additions", &Peer::platformAdditions, Json::object()),
        key("privacy_mode", &Peer::privacyMode, false),
        key("codecs", &Peer::codecs, std::map<std::string, bool>{}),
        key("secure", &Peer::secure, true),
        key("direct", &Peer::direct, true),
        key("asks", &Peer::asks, std::set<Ask>{Ask::Password}),
        key("two_factor_code", &Peer::twoFactorCode, "123456"),
        key("first_frame_ms", &Peer::firstFrameMs, 0),
        key("toggles", &Peer::toggles, std::map<std::string, bool>{}),
        key("add_error", &Peer::addError, ""),
        key("events", &Peer::events, std::vector<ScriptedEvent>{}),
        key("permissions", &Peer::permissions, std::map<std::string, bool>{}),
        key("on_reconnect", &Peer::onReconnect, std::vector<ReconnectScript>{}),
        key("password_hash", &Peer::passwordHash, ""),
    };
    return keys;
}

const std::vector<Key<Settings>>& settingsKeys()
{
    // A list from the file replaces its default, so "sound_inputs": [] gives no inputs at all. The
    // two optional keys, "valid_2fa" and "valid_bot", start unset, which differs from false.
    static const std::vector<Key<Settings>> keys{
        key("sound_inputs", &Settings::soundInputs, std::vector<std::string>{"Built-in Microphone", "USB Headset"}),
        key("audio_loopback", &Settings::audioLoopback, false),
        key("super_user", &Settings::superUser, true),
        key("hwcodec", &Settings::hwcodec, false),
        key("printers", &Settings::printers, std::vector<std::string>{}),
        key("wayland_token", &Settings::waylandToken, std::string{}),
        key("wayland_clear_error", &Settings::waylandClearError, std::string{}),
        key("langs", &Settings::langs, std::vector<std::vector<std::string>>{{"en", "English"}}),
        key("permanent_password_error", &Settings::permanentPasswordError, std::string{}),
        key("valid_server_error", &Settings::validServerError, std::string{}),
        key("valid_2fa", &Settings::valid2fa, std::optional<bool>{}),
        key("valid_bot", &Settings::validBot, std::optional<bool>{}),
        key("hwdecodings", &Settings::hwdecodings, std::map<std::string, bool>{}),
        key("privacy_mode_impls", &Settings::privacyModeImpls, std::vector<std::vector<std::string>>{}),
        key("default_privacy_mode_impl", &Settings::defaultPrivacyModeImpl, std::string{}),
        key("remove_wallpaper", &Settings::removeWallpaper, false),
        key("show_options", &Settings::showOptions, std::map<std::string, bool>{}),
        key("license", &Settings::license, std::string{}),
        key("printer_driver", &Settings::printerDriver, false),
        key("printer_install_error", &Settings::printerInstallError, std::string{}),
    };
    return keys;
}

const std::vector<Key<PeerLists>>& peerListKeys()
{
    // Entries of "discovered" must be objects; one that is not rejects the whole list and leaves
    // it empty.
    static const std::vector<Key<PeerLists>> keys{
        key("discovered", &PeerLists::discovered, std::vector<Json>{}),
        key("online", &PeerLists::online, std::vector<std::string>{}),
        key("hashes", &PeerLists::hashes, std::map<std::string, std::string>{}),
    };
    return keys;
}

const std::vector<Key<Main>>& mainKeys()
{
    // "daemon_installed" has three states: unset by default, or the true or false that the file
    // gives.
    static const std::vector<Key<Main>> keys{
        key("status_num", &Main::statusNum, 1),
        key("video_conn_count", &Main::videoConnCount, 0),
        key("error", &Main::error, ""),
        key("installed", &Main::installed, true),
        key("daemon_installed", &Main::daemonInstalled, std::optional<bool>{}),
        key("permissions", &Main::permissions, std::map<std::string, bool>{}),
        key("remote_input", &Main::remoteInput, false),
    };
    return keys;
}

const std::vector<Key<Update>>& updateKeys()
{
    static const std::vector<Key<Update>> keys{
        key("url", &Update::url, ""),
        key("new_version", &Update::newVersion, ""),
        key("release_key", &Update::releaseKey, ""),
    };
    return keys;
}

const std::vector<Key<Build>>& buildKeys()
{
    static const std::vector<Key<Build>> keys{
        key("incoming_only", &Build::incomingOnly, false),
        key("outgoing_only", &Build::outgoingOnly, false),
        key("disable_settings", &Build::disableSettings, false),
        key("plugin_feature", &Build::pluginFeature, false),
        key("custom_client", &Build::customClient, false),
        key("fixed_options", &Build::fixedOptions, std::vector<std::string>{}),
        key("disable_ab", &Build::disableAb, false),
        key("disable_account", &Build::disableAccount, false),
        key("disable_group_panel", &Build::disableGroupPanel, false),
        key("buildin_options", &Build::buildinOptions, std::map<std::string, std::string>{}),
    };
    return keys;
}

const std::vector<Key<AccountServer>>& accountKeys()
{
    // A file that lists "accounts" drops the default account, so it has to be repeated there if it
    // is still wanted.
    static const std::vector<Key<AccountServer>> keys{
        key("accounts", &AccountServer::accounts,
            std::vector<AccountEntry>{AccountEntry{"tester", "test-peer", "", ""}}),
        key("faults", &AccountServer::faults, std::map<std::string, Fault>{}),
        key("legacy_only", &AccountServer::legacyOnly, false),
        key("login_options", &AccountServer::loginOptions, std::vector<std::string>{"oidc/github"}),
        key("max_peer_one_ab", &AccountServer::maxPeerOneAb, 0),
        key("books", &AccountServer::books, std::vector<Json>{}),
        key("device_groups", &AccountServer::deviceGroups, std::vector<Json>{}),
        key("users", &AccountServer::users, std::vector<Json>{}),
        key("devices", &AccountServer::devices, std::vector<Json>{}),
    };
    return keys;
}

using Warnings = std::vector<std::string>;

// Hides the struct type of an area behind functions that take the whole `Answers`, so that areas
// of different types can share one list.
struct Area {
    std::string_view name;
    std::function<void(Answers&)> setDefaults;
    std::function<void(const Json&, Answers&, Warnings&)> read;
};

template <class A>
Area area(std::string_view name, A Answers::*member, const std::vector<Key<A>>& keys)
{
    // The table is captured by reference and must outlive the returned `Area`; the key functions
    // return statics for that reason. The area's name is a view too, and needs text that lives as
    // long.
    return {name,
            [member, &keys](Answers& answers) {
                for (const auto& k : keys) {
                    k.setDefault(answers.*member);
                }
            },
            [name, member, &keys](const Json& object, Answers& answers, Warnings& warnings) {
                // Walks the file's keys and not the table's rows, so unknown keys get noticed and
                // absent ones keep the default set earlier.
                for (const auto& item : object.items()) {
                    // Named, not bound: a lambda below captures the key.
                    const std::string& keyName = item.key();
                    const Json& value = item.value();
                    const std::string qualified = std::string(name) + "." + keyName;
                    const auto k = std::find_if(keys.begin(), keys.end(), [&](const Key<A>& row) {
                        return row.name == keyName;
                    });
                    // A bad key does not stop the area. With {"platform": 5, "secure": false}
                    // under "peer", the first gives a warning naming "peer.platform" and stays
                    // "Linux", while the second is still applied.
                    if (k == keys.end()) {
                        warnings.push_back("unknown key \"" + qualified + "\" is ignored");
                    } else if (!k->read(value, answers.*member)) {
                        warnings.push_back("key \"" + qualified + "\" has the wrong type; its default stays");
                    }
                }
            }};
}

const std::vector<Key<Files>>& fileKeys()
{
    static const std::vector<Key<Files>> keys{
        key("root", &Files::root, "/"),
        key("answer_delay_ms", &Files::answerDelayMs, 0),
        key("drop_answers", &Files::dropAnswers, false),
        key("extra_entries", &Files::extraEntries, std::vector<std::string>{}),
        key("transfer_error", &Files::transferError, ""),
    };
    return keys;
}

const std::vector<Key<Terminal>>& terminalKeys()
{
    static const std::vector<Key<Terminal>> keys{
        key("open_error", &Terminal::openError, ""),
        key("open_silent", &Terminal::openSilent, false),
    };
    return keys;
}

const std::vector<Key<Plugins>>& pluginKeys()
{
    static const std::vector<Key<Plugins>> keys{
        key("source", &Plugins::source, ""),
    };
    return keys;
}

const std::vector<Key<Install>>& installKeys()
{
    // "options" starts as an empty object rather than null, and the file can only replace it with
    // another object.
    static const std::vector<Key<Install>> keys{
        key("path", &Install::path, ""),
        key("options", &Install::options, Json::object()),
        key("show_run_without_install", &Install::showRunWithoutInstall, true),
        key("relaunch", &Install::relaunch, ""),
    };
    return keys;
}

const std::vector<Key<Cm>>& cmKeys()
{
    static const std::vector<Key<Cm>> keys{
        key("script", &Cm::script, std::vector<Json>{}),
    };
    return keys;
}

const std::vector<Area>& areas()
{
    // Each new member of `Answers` needs a row here, or the file cannot reach it and its table
    // defaults are not applied. Names must be unique, since the lookup takes the first match. The
    // key tables are built while this list is initialized, so they are destroyed after it.
    static const std::vector<Area> rows{
        area("peer", &Answers::peer, peerKeys()),
        area("settings", &Answers::settings, settingsKeys()),
        area("peer_lists", &Answers::peerLists, peerListKeys()),
        area("main", &Answers::main, mainKeys()),
        area("update", &Answers::update, updateKeys()),
        area("build", &Answers::build, buildKeys()),
        area("account", &Answers::account, accountKeys()),
        area("files", &Answers::files, fileKeys()),
        area("terminal", &Answers::terminal, terminalKeys()),
        area("plugins", &Answers::plugins, pluginKeys()),
        area("install", &Answers::install, installKeys()),
        area("cm", &Answers::cm, cmKeys()),
    };
    return rows;
}

std::shared_ptr<const Answers> defaults()
{
    // Each call makes a new object, which lets `decodeFile` overwrite its copy without touching a
    // reading that callers already hold.
    auto answers = std::make_shared<Answers>();
    for (const Area& a : areas()) {
        a.setDefaults(*answers);
    }
    return answers;
}

// Answers the file's reading, or nothing when the file as a whole is unusable.
std::optional<std::shared_ptr<const Answers>> decodeFile(const std::string& text, Warnings& warnings)
{
    const auto reading = readBoundedJson<Json>(text);
    // Failures of the document as a whole return nothing, which tells the loader to keep what it
    // has. Failures further down are only added to `warnings`.
    if (reading.fault != JsonFault::None) {
        warnings.push_back(describe(reading.fault) + "; the previous reading stays");
        return std::nullopt;
    }
    const Json& doc = reading.doc;
    if (!doc.is_object()) {
        warnings.push_back("the top level is not a JSON object; the previous reading stays");
        return std::nullopt;
    }
    // Casting const away is allowed because the object was created non-const and nobody else holds
    // it yet. Starting from defaults and not from the previous reading means that a key deleted
    // from the file returns to its default.
    auto answers = std::const_pointer_cast<Answers>(defaults());
    for (const auto& item : doc.items()) {
        const std::string& name = item.key();
        const Json& value = item.value();
        const auto a = std::find_if(areas().begin(), areas().end(), [&](const Area& row) { return row.name == name; });
        if (a == areas().end()) {
            warnings.push_back("unknown area \"" + name + "\" is ignored");
        } else if (!value.is_object()) {
            warnings.push_back("area \"" + name + "\" is not an object; its defaults stay");
        } else {
            a->read(value, *answers, warnings);
        }
    }
    return answers;
}

int64_t nanoseconds(const timespec& t)
{
    // The cast comes before the multiplication so that it is done in 64 bits. For example, 2 s and
    // 5 ns give 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What stat tells about the file; equal stamps mean an unchanged file,
// unless the file changed within the grain of its time stamp (below).
struct Stamp {
    // Device and inode reveal a file that was replaced by another through a rename, even when size
    // and time happen to match.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;
    bool operator==(const Stamp&) const = default;
};

// File systems stamp times coarsely (a clock tick, on some a second or
// more), so a rewrite of the same size soon after a reading may keep the
// stamp. A file modified this close to the last reading is compared by
// content instead.
constexpr int64_t kStampGrainNs = 1'000'000'000;

// Keeps the last reading with what is needed to tell whether it still holds. Callers get a shared
// pointer, so a reading they are using stays alive and unchanged after the loader moves on to a
// newer one.
class Loader {
public:
    std::shared_ptr<const Answers> current()
    {
        // Worked out on every call, so a changed state folder is noticed; the reading of the old
        // path is then dropped, not carried over. The lock is held from here to the return, so
        // simultaneous callers do not decode the same change twice.
        const std::filesystem::path path = filePath();
        std::lock_guard lock(mutex_);
        if (path != path_) {
            path_ = path;
            forget();
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // No file: all defaults, also after a reading of an earlier file.
            if (text_) {
                // `forget` clears `text_`, so this runs once when the file disappears, and later
                // calls return the same defaults object.
                forget();
            }
            return reading_;
        }
        const Stamp stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim)};
        // The stamp is trusted only if the last reading came more than a second after the
        // modification. Modified at 10.0 s and read at 10.4 s, 11.0 < 10.4 fails and the text is
        // read again; after a reading at 11.2 s the test holds and the file is left alone.
        if (text_ && stamp == stamp_ && stamp.modified + kStampGrainNs < readAt_) {
            return reading_;
        }
        // The time is taken before the text is read, so a write during the reading does not look
        // older than it. It must be the wall clock, because file times are compared with it.
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        readAt_ = nanoseconds(now);
        stamp_ = stamp;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty optional equals no string, so the first reading is decoded even if the file is
        // empty. Equal text returns the same object, without decoding or warning again.
        if (text_ == text.str()) {
            return reading_;
        }
        // Stored before decoding and whatever its outcome, so a broken file is reported once and
        // not decoded again until its text changes.
        text_ = text.str();
        Warnings warnings;
        // Without a result `reading_` is left as it was, so a file caught half-written does not
        // throw the earlier answers away.
        if (auto reading = decodeFile(*text_, warnings)) {
            reading_ = std::move(*reading);
        }
        // Once per change of the file, not once per reading.
        for (const auto& w : warnings) {
            std::fprintf(stderr, "stand-in core: %s: %s\n", path.c_str(), w.c_str());
        }
        return reading_;
    }

private:
    // Returns to the state of having no file. The caller must hold `mutex_`. Clearing `text_` is
    // what forces the next existing file to be read, whatever its stamp.
    void forget()
    {
        reading_ = defaults();
        text_.reset();
        stamp_ = {};
        readAt_ = 0;
    }

    // Guards all the fields below.
    std::mutex mutex_;
    std::filesystem::path path_;
    // Set from the start and only ever replaced by another reading, so `current()` does not return
    // null.
    std::shared_ptr<const Answers> reading_ = defaults();
    std::optional<std::string> text_; // the file's content at the last reading; none without a file
    // Meaningful only while `text_` holds a value, which is why the shortcut in `current()` tests
    // both.
    Stamp stamp_;
    int64_t readAt_ = 0;
};

} // namespace

std::filesystem::path filePath()
{
    // Asks for the directory on each call instead of keeping it, which is what lets the loader see
    // a change of folder.
    return stateDirectory() / "test_answers.json";
}

std::shared_ptr<const Answers> current()
{
    // Never destroyed: the core thread may still be answering a call while
    // the process runs its exit handlers.
    static auto* loader = new Loader;
    return loader->current();
}

} // namespace core::answers
