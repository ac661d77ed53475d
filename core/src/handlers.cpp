// Behaviour of the stand-in core, function by function. Functions without an
// entry here answer the neutral value of their result type.

#include "call_args.h"
#include "cm.h"
#include "dispatch.h"
#include "file_transfer.h"
#include "global_events.h"
#include "handlers_account.h"
#include "handlers_install.h"
#include "handlers_plugins.h"
#include "handlers_update.h"
#include "handlers_security.h"
#include "options.h"
#include "port_forward.h"
#include "secrets.h"
#include "handlers_peers.h"
#include "service_link.h"
#include "sessions.h"
#include "state_paths.h"
#include "store.h"
#include "terminals.h"
#include "test_answers.h"
#include "texts.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>
#include <unistd.h>

namespace core {
namespace {

using store::Section;

Value text(std::string s)
{
    return Value::of(std::move(s));
}

Value boolean(bool b)
{
    return Value::of(b);
}

// Options whose values are secrets. Names that merely mention a password
// ("temporary-password-length", "allow-numeric-one-time-password") are
// ordinary options.
bool isSecretOption(const std::string& key)
{
    return key == "proxy-password" || key == "unlock-pin";
}

// Kept, but never in the clear: the service and state.json see them sealed.
bool isSealedOption(const std::string& key)
{
    return key == "2fa" || key == "bot";
}

// A permission the script does not list counts as granted, so a test names just the ones it wants
// refused, by mapping them to false.
bool permissionGranted(const std::string& name)
{
    const auto& scripted = answers::current()->main.permissions;
    const auto it = scripted.find(name);
    return it == scripted.end() || it->second;
}

// Wall-clock milliseconds since the Unix epoch. The value follows changes to the system clock, so
// it serves as a time stamp and not for measuring how long something took.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When the user interface last asked the core to note the latest mouse input.
std::atomic<int64_t>& lastMouseCheckMs()
{
    // Zero stands for "not asked yet". main_check_mouse_time writes the value and
    // main_get_mouse_time reads it; being atomic, it needs no lock between them.
    static std::atomic<int64_t> at{0};
    return at;
}

} // namespace

// Core options live in the service when one runs (the path the real core
// takes); the stand-in's own store answers otherwise and keeps a copy of
// what went to the service, secrets excepted.
std::string getOption(const std::string& key)
{
    if (isSecretOption(key)) {
        // Never among the plain options, here or in the service.
        return store::secret("option:" + key);
    }
    // While the service answers, its map is final: a key it lacks reads as empty even if the own
    // store still holds a value for it. The two sources are not merged.
    if (auto remote = service::loadOptions()) {
        auto it = remote->find(key);
        return it == remote->end() ? std::string() : it->second;
    }
    return store::get(Section::Options, key);
}

// A secret option goes to the secret store and nowhere else. Any other value is sealed if its key
// calls for that, then written to the service when one answers, and in either case to the own
// store.
void setOption(const std::string& key, const std::string& plain)
{
    if (isSecretOption(key)) {
        store::setSecret("option:" + key, plain);
        return;
    }
    // Sealing comes before both writes, so the service and the own copy hold the same text.
    // getOption does no unsealing of its own and returns what is stored.
    const std::string value = isSealedOption(key) ? secrets::seal(plain) : plain;
    // The service takes the options as one whole map, so changing one key means loading the map,
    // editing it and storing it back. If nothing can be loaded, nothing is sent and only the own
    // store gets the value.
    if (auto remote = service::loadOptions()) {
        // An empty value removes the key from the map. Readers see no difference, because
        // getOption returns an empty string for a missing key too.
        if (value.empty()) {
            remote->erase(key);
        } else {
            (*remote)[key] = value;
        }
        service::storeOptions(*remote);
    }
    store::set(Section::Options, key, value);
}

namespace {

// Follows the same precedence as getOption, the service first and the own store otherwise. Values
// that setOption diverts to the secret store are not put into either source by it.
std::string allOptions()
{
    if (auto remote = service::loadOptions()) {
        return nlohmann::json(*remote).dump();
    }
    return store::allOptionsJson();
}

std::string hostName()
{
    // The buffer starts zeroed and gethostname is offered one byte less than its size. A name that
    // gets cut off therefore still ends in a zero byte, which POSIX does not promise by itself.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        return "localhost";
    }
    return buf;
}

// Draws n decimal digits, each evenly from 0 to 9. With firstNonZero the first one comes from 1 to
// 9, so nine digits give a number from 100000000 to 999999999 that keeps its length when read as a
// number.
std::string randomDigits(size_t n, bool firstNonZero)
{
    static std::mt19937 rng{std::random_device{}()};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const int lo = (i == 0 && firstNonZero) ? 1 : 0;
        s.push_back(static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng)));
    }
    return s;
}

// Makes a new one-time password from the two options read below and returns it without storing it;
// the callers keep it under "temporary-password".
std::string temporaryPassword()
{
    // 24 letters, without l and o, and the 8 digits from 2 to 9: 32 characters that are hard to
    // mistake for one another.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    static std::mt19937 rng{std::random_device{}()};
    int len = std::atoi(getOption("temporary-password-length").c_str());
    // Only 6, 8 and 10 are accepted. atoi yields 0 for an unset or non-numeric option, so that
    // case ends at 6 as well, and so does a setting such as "7".
    if (len != 6 && len != 8 && len != 10) {
        len = 6;
    }
    const bool numeric = getOption("allow-numeric-one-time-password") == "Y";
    std::string s;
    for (int i = 0; i < len; ++i) {
        // The distribution includes its upper bound. sizeof alphabet is 33 with the closing zero
        // byte, so the last valid index is 33 - 2 = 31; a bound of 32 could put a zero byte into
        // the password. Numeric mode bypasses the alphabet and does use 0 and 1.
        s.push_back(numeric ? static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng))
                            : alphabet[std::uniform_int_distribution<size_t>(0, sizeof alphabet - 2)(rng)]);
    }
    return s;
}

int64_t versionToNumber(const std::string& v)
{
    // Each dotted part weighs three decimal places; a fourth part counts once.
    int64_t n = 0;
    int parts = 0;
    size_t pos = 0;
    // The test is <= so that an empty last part, as in "1.", is still read as 0. After the last
    // part pos is size + 1, which ends the loop.
    while (pos <= v.size() && parts < 4) {
        size_t end = v.find('.', pos);
        if (end == std::string::npos) {
            end = v.size();
        }
        // atoll stops at the first character that is not a digit, so "4-beta" counts as 4, and an
        // empty part counts as 0.
        const int64_t part = std::atoll(v.substr(pos, end - pos).c_str());
        n = parts < 3 ? n * 1000 + part : n + part;
        ++parts;
        pos = end + 1;
    }
    // Short versions are filled up with zero parts, which makes "1.2" equal to "1.2.0". Without
    // this "1.2" would be 1002 and rank below every full three-part version from "0.1.0" on.
    while (parts < 3) {
        n *= 1000;
        ++parts;
    }
    return n;
}

// The id is drawn at the first request and stored at once, so later calls return the same nine
// digits. The sign-in requests read the same "my_id" blob.
std::string myId()
{
    std::string id = store::blob("my_id");
    if (id.empty()) {
        id = randomDigits(9, true);
        store::setBlob("my_id", id);
    }
    return id;
}

// Whether the virtual printer was installed in this HOME.
const char* const kPrinterRecord = "printer";

// The sync and async forms share one counter, so job ids never repeat.
std::string common(const std::string& key)
{
    if (key == "transfer-job-id") {
        // Numbers start at 1 and are handed out as text. The counter lives in memory, so it starts
        // again with the process.
        static std::atomic<int64_t> next{1};
        return std::to_string(next++);
    }
    // The update side is asked before the printer keys. It returns no value for a key it does not
    // handle, and the tests below then get their turn.
    if (auto answer = update::common(key)) {
        return *answer;
    }
    if (key == "is-support-printer-driver") {
        return answers::current()->settings.printerDriver ? "true" : "false";
    }
    // Any non-empty record counts as installed; installPrinter writes it.
    if (key == "is-printer-installed") {
        return store::blob(kPrinterRecord).empty() ? "false" : "true";
    }
    return "";
}

// The virtual printer installs at once, or fails with the scripted reason;
// either way the answer comes as the global event the printer page awaits.
void installPrinter()
{
    const std::string error = answers::current()->settings.printerInstallError;
    if (error.empty()) {
        // The record is written before the event goes out, so a listener that reacts by asking for
        // "is-printer-installed" already reads "true". A scripted failure leaves the record as it
        // was, so an earlier installation still counts.
        store::setBlob(kPrinterRecord, "installed");
        events::broadcast(nlohmann::json{{"name", "install-printer-res"}, {"success", true}}.dump());
    } else {
        events::broadcast(
            nlohmann::json{{"name", "install-printer-res"}, {"success", false}, {"msg", error}}.dump());
    }
}

// Builds the whole call table, with one entry for each argument type. The handlers are generic
// lambdas, which lets one of them serve both the sync and the async form of a call. Calls without
// a result answer Value::null().
Handlers buildHandlers()
{
    Handlers h;

    // Options.
    const auto getOptionOf = [](const auto& a) { return text(getOption(a.key)); };
    h.on<args::main_get_option>(getOptionOf);
    h.on<args::main_get_option_sync>(getOptionOf);
    h.on<args::main_set_option>([](const auto& a) {
        setOption(a.key, a.value);
        return Value::null();
    });
    h.on<args::main_get_options>([](const auto&) { return text(allOptions()); });
    h.on<args::main_get_local_option>([](const auto& a) { return text(store::get(Section::Local, a.key)); });
    h.on<args::main_set_local_option>([](const auto& a) {
        store::set(Section::Local, a.key, a.value);
        return Value::null();
    });
    h.on<args::main_get_user_default_option>([](const auto& a) {
        return text(store::userDefault(a.key));
    });
    h.on<args::main_set_user_default_option>([](const auto& a) {
        store::set(Section::UserDefault, a.key, a.value);
        return Value::null();
    });
    h.on<args::get_local_gui_option>([](const auto& a) { return text(store::get(Section::Gui, a.k)); });
    h.on<args::set_local_gui_option>([](const auto& a) {
        store::set(Section::Gui, a.k, a.v);
        return Value::null();
    });
    h.on<args::get_local_kb_layout_type>([](const auto&) { return text(store::blob("kb_layout_type")); });
    h.on<args::set_local_kb_layout_type>([](const auto& a) {
        store::setBlob("kb_layout_type", a.kbLayoutType);
        return Value::null();
    });
    const auto getCommon = [](const auto& a) { return text(common(a.key)); };
    h.on<args::main_get_common_sync>(getCommon);
    h.on<args::main_get_common>(getCommon);
    h.on<args::main_set_common>([](const auto& a) {
        // Only this key is handled here; all others go to the update side. The call itself returns
        // null either way, and the printer's outcome arrives as an event.
        if (a.key == "install-printer") {
            installPrinter();
        } else {
            update::setCommon(a.key, a.value);
        }
        return Value::null();
    });
    h.on<args::main_get_env>([](const auto& a) {
        const char* v = std::getenv(a.key.c_str());
        // getenv returns a null pointer for an unset variable, and a std::string must not be built
        // from one. The caller therefore cannot tell an unset variable from an empty one.
        return text(v ? v : "");
    });
    h.on<args::main_set_env>([](const auto& a) {
        ::setenv(a.key.c_str(), a.value.c_str(), 1);
        return Value::null();
    });
    h.on<args::main_change_theme>([](const auto& a) {
        // The choice is only announced to the windows here, not stored.
        events::broadcast(nlohmann::json{{"name", "theme"}, {"dark", a.dark}}.dump());
        return Value::null();
    });
    h.on<args::main_change_language>([](const auto& a) {
        events::broadcast(nlohmann::json{{"name", "language"}, {"lang", a.lang}}.dump());
        return Value::null();
    });
    h.on<args::main_get_langs>(
        [](const auto&) { return text(nlohmann::json(answers::current()->settings.langs).dump()); });
    h.on<args::main_handle_wayland_screencast_restore_token>([](const auto& a) {
        // The scripted token counts until a clear removed it. The cleared one
        // is kept with the user's state, as a core keeps its token, so a new
        // home starts with the token in force.
        const auto& settings = answers::current()->settings;
        if (a.value == "clear") {
            // A scripted failure returns its text before anything is recorded, so the token stays
            // in force. An empty answer means the clear worked.
            if (!settings.waylandClearError.empty()) {
                return text(settings.waylandClearError);
            }
            store::setBlob("wayland_cleared_token", settings.waylandToken);
            return text("");
        }
        // What is remembered is the cleared token itself and not a flag. If "A" was cleared and
        // the script now offers "B", the two differ and "B" is returned as a fresh token.
        const bool cleared = !settings.waylandToken.empty() && store::blob("wayland_cleared_token") == settings.waylandToken;
        return text(cleared ? "" : settings.waylandToken);
    });
    h.on<args::main_has_hwcodec>([](const auto&) { return boolean(answers::current()->settings.hwcodec); });
    h.on<args::main_get_socks>([](const auto&) {
        // There are three cases: no answer from the service falls through to the own copy, an
        // answer without a proxy gives an empty list, and a set proxy gives exactly three texts in
        // the order address, user name, password.
        if (auto remote = service::loadSocks()) {
            if (!*remote || (*remote)->proxy.empty()) {
                return Value::ofList({});
            }
            return Value::ofTexts({(*remote)->proxy, (*remote)->username, (*remote)->password});
        }
        // The fallback reads the three values main_set_socks keeps here; an empty address means no
        // proxy, whatever the other two hold.
        const std::string proxy = store::get(Section::Options, "proxy-url");
        if (proxy.empty()) {
            return Value::ofList({});
        }
        return Value::ofTexts({proxy, store::get(Section::Options, "proxy-username"), store::secret("proxy-password")});
    });
    h.on<args::main_set_socks>([](const auto& a) {
        // The settings go to the service first, and the own copy is written whether or not a
        // service took them, so main_get_socks has an answer in both cases.
        service::storeSocks({a.proxy, a.username, a.password});
        // The stand-in's own copy: the password in memory only.
        store::set(Section::Options, "proxy-url", a.proxy);
        store::set(Section::Options, "proxy-username", a.username);
        store::setSecret("proxy-password", a.password);
        return Value::null();
    });
    h.on<args::main_get_api_server>([](const auto&) { return text(getOption("api-server")); });
    h.on<args::main_is_using_public_server>([](const auto&) {
        // The public server is in use as long as no server of the user's own is set.
        return boolean(getOption("custom-rendezvous-server").empty());
    });

    // Identity and passwords.
    h.on<args::main_get_my_id>([](const auto&) { return text(myId()); });
    // This is the same text as kDeviceUuid in the account handlers. Change both together, or the
    // sign-in requests will carry another id than the one reported here.
    h.on<args::main_get_uuid>([](const auto&) { return text("c3RhbmQtaW4tY29yZQ=="); });
    h.on<args::main_device_id>([](const auto& a) {
        store::setBlob("device_id", a.id);
        return Value::null();
    });
    h.on<args::main_device_name>([](const auto& a) {
        store::setBlob("device_name", a.name);
        return Value::null();
    });
    h.on<args::main_get_fingerprint>([](const auto&) { return text("ab12 cd34 ef56 7890"); });
    h.on<args::main_get_permanent_password>([](const auto&) { return text(store::secret("permanent-password")); });
    h.on<args::main_set_permanent_password>([](const auto& a) {
        if (const std::string failure = answers::current()->settings.permanentPasswordError; !failure.empty()) {
            // The failure is thrown before anything is stored, so the previous password stays
            // valid.
            throw CoreError{"PASSWORD", failure};
        }
        store::setSecret("permanent-password", a.password);
        return Value::null();
    });
    h.on<args::main_get_temporary_password>([](const auto&) {
        std::string p = store::secret("temporary-password");
        // The password is made at the first request and then kept, so repeated calls show the same
        // one until main_update_temporary_password replaces it.
        if (p.empty()) {
            p = temporaryPassword();
            store::setSecret("temporary-password", p);
        }
        return text(p);
    });
    h.on<args::main_update_temporary_password>([](const auto&) {
        // Length and character set are read from the options at this moment. Changing those
        // options does not touch a password that already exists; it takes effect with the next one
        // made.
        store::setSecret("temporary-password", temporaryPassword());
        return Value::null();
    });
    h.on<args::main_get_unlock_pin>([](const auto&) {
        // An answer from the service is used even when it is empty, which means no PIN. The own
        // copy counts only when the service gives no answer.
        if (auto remote = service::loadConfig("unlock-pin")) {
            return text(*remote);
        }
        return text(store::secret("unlock-pin"));
    });
    h.on<args::main_set_unlock_pin>([](const auto& a) {
        const std::string& pin = a.pin;
        // An empty PIN is allowed and stands for removing it. Otherwise the length must lie from 4
        // to 10, both included. A refused PIN returns a message and changes nothing, while an
        // empty answer means it was stored.
        if (!pin.empty() && (pin.size() < 4 || pin.size() > 10)) {
            return text("The PIN must be 4 to 10 characters");
        }
        service::storeConfig("unlock-pin", pin);
        store::setSecret("unlock-pin", pin);
        return text("");
    });
    h.on<args::main_max_encrypt_len>([](const auto&) { return Value::of(int64_t{128}); });
    h.on<args::main_check_super_user_permission>(
        [](const auto&) { return boolean(answers::current()->settings.superUser); });
    // Linux asks for none of these; a test scripts a missing one.
    h.on<args::main_is_process_trusted>([](const auto&) { return boolean(permissionGranted("accessibility")); });
    h.on<args::main_is_can_screen_recording>([](const auto&) {
        return boolean(permissionGranted("screen_recording"));
    });
    h.on<args::main_is_can_input_monitoring>([](const auto&) {
        return boolean(permissionGranted("input_monitoring"));
    });

    // Service, status and application.
    h.on<args::main_get_home_dir>([](const auto&) { return text(currentHome()); });
    h.on<args::main_get_connect_status>([](const auto&) {
        // The answers are fetched once and held, so the status and the connection count come from
        // the same script. myId may create and store the id here if this is the first call that
        // needs it.
        const auto answers = answers::current();
        return text(nlohmann::json{{"status_num", answers->main.statusNum},
                                   {"key_confirmed", true},
                                   {"id", myId()},
                                   {"video_conn_count", answers->main.videoConnCount}}
                        .dump());
    });
    h.on<args::main_get_error>([](const auto&) { return text(answers::current()->main.error); });
    // Either source is enough: the script, or an installation noted by the install handlers.
    h.on<args::main_is_installed>(
        [](const auto&) { return boolean(answers::current()->main.installed || install::installed()); });
    h.on<args::main_is_installed_daemon>([](const auto&) {
        // Installing is only recorded (in the call log); the daemon is the service.
        const auto scripted = answers::current()->main.daemonInstalled;
        // A scripted value decides in both directions, so a test can report a missing daemon while
        // a service runs. Without one, the daemon counts as installed when the service hands over
        // its options.
        return boolean(scripted ? *scripted : service::loadOptions().has_value());
    });
    h.on<args::main_check_mouse_time>([](const auto&) {
        lastMouseCheckMs().store(nowMs());
        return Value::null();
    });
    h.on<args::main_get_mouse_time>([](const auto&) {
        // The time is reported only when the script says the input is remote; otherwise the answer
        // is 0.0. A double holds whole numbers exactly up to 2^53, about 9.0e15, so present-day
        // milliseconds of about 1.8e12 lose nothing.
        return Value::of(answers::current()->main.remoteInput ? static_cast<double>(lastMouseCheckMs().load()) : 0.0);
    });
    h.on<args::main_get_new_version>([](const auto&) { return text(answers::current()->update.newVersion); });
    h.on<args::main_hide_dock>([](const auto&) { return boolean(true); });
    const auto appName = [](const auto&) { return text("Pellora"); };
    h.on<args::main_get_app_name>(appName);
    h.on<args::main_get_app_name_sync>(appName);
    h.on<args::main_get_version>([](const auto&) { return text("1.0.0"); });
    h.on<args::main_get_build_date>([](const auto&) { return text("2026-01-01 00:00"); });
    h.on<args::main_uri_prefix_sync>([](const auto&) { return text("pellora://"); });
    h.on<args::main_get_software_update_url>([](const auto&) {
        // The call returns null and the address travels in the event, so the windows must be
        // listening before they ask. The event is sent even when the scripted address is empty.
        events::broadcast(
            nlohmann::json{{"name", "check_software_update_finish"}, {"url", answers::current()->update.url}}.dump());
        return Value::null();
    });
    h.on<args::get_double_click_time>([](const auto&) { return Value::of(int64_t{500}); });
    h.on<args::main_video_save_directory>([](const auto&) {
        const std::string chosen = store::get(Section::Local, "video-save-directory");
        // Without a choice of the user's, the path is built below the home directory. The
        // directory is not created here.
        return text(chosen.empty() ? currentHome() + "/Videos/Pellora" : chosen);
    });
    h.on<args::main_get_login_device_info>([](const auto&) {
        return text(nlohmann::json{{"os", "Linux"}, {"type", "client"}, {"name", hostName()}}.dump());
    });
    h.on<args::main_get_displays>([](const auto&) {
        return text(R"([{"x":0,"y":0,"w":1920,"h":1080,"name":"Display 1","primary":true}])");
    });
    h.on<args::main_current_is_wayland>([](const auto&) {
        // A Wayland desktop session; an X server such as Xvfb is none.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const char* display = std::getenv("WAYLAND_DISPLAY");
        // Both variables have to agree, and an empty WAYLAND_DISPLAY counts as unset. The null
        // checks must come first, since neither a string_view nor the dereference can take a null
        // pointer.
        return boolean(session && std::string_view(session) == "wayland" && display && *display);
    });
    h.on<args::main_get_main_display>([](const auto&) {
        return text(R"({"x":0,"y":0,"w":1920,"h":1080,"name":"Display 1","primary":true})");
    });
    h.on<args::main_get_printer_names>(
        [](const auto&) { return text(nlohmann::json(answers::current()->settings.printers).dump()); });
    h.on<args::main_supported_privacy_mode_impls>(
        [](const auto&) { return text(nlohmann::json(answers::current()->settings.privacyModeImpls).dump()); });
    h.on<args::main_default_privacy_mode_impl>(
        [](const auto&) { return text(answers::current()->settings.defaultPrivacyModeImpl); });
    h.on<args::main_supported_hwdecodings>(
        [](const auto&) { return text(nlohmann::json(answers::current()->settings.hwdecodings).dump()); });
    h.on<args::main_support_remove_wallpaper>(
        [](const auto&) { return boolean(answers::current()->settings.removeWallpaper); });
    h.on<args::main_show_option>([](const auto& a) {
        const auto& shown = answers::current()->settings.showOptions;
        const auto it = shown.find(a.key);
        // An option the script does not list is hidden, the opposite default to permissionGranted.
        return boolean(it != shown.end() && it->second);
    });
    h.on<args::main_get_license>([](const auto&) { return text(answers::current()->settings.license); });
    h.on<args::main_supported_input_source>([](const auto&) {
        return text(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
    });
    h.on<args::main_get_input_source>([](const auto&) {
        const std::string v = store::blob("input_source");
        // Until a choice is stored, the first entry of the list in main_supported_input_source
        // applies. The setter stores its value without comparing it with that list.
        return text(v.empty() ? "Input source 1" : v);
    });
    h.on<args::main_set_input_source>([](const auto& a) {
        store::setBlob("input_source", a.value);
        return Value::null();
    });
    h.on<args::main_get_use_texture_render>([](const auto&) {
        return boolean(store::get(Section::Local, "use-texture-render") == "Y");
    });
    h.on<args::translate>([](const auto& a) { return text(texts::translate(a.name)); });
    h.on<args::version_to_number>([](const auto& a) { return Value::of(versionToNumber(a.v)); });
    h.on<args::is_support_multi_ui_session>([](const auto& a) {
        return boolean(versionToNumber(a.version) > versionToNumber("1.2.4"));
    });
    h.on<args::get_next_texture_key>([](const auto&) {
        // Keys start at 0 and rise by one with each call, so no two textures in this process share
        // one.
        static std::atomic<int64_t> next{0};
        return Value::of(next++);
    });
    h.on<args::option_synced>([](const auto&) { return boolean(true); });

    // Peers.
    h.on<args::main_get_fav>([](const auto&) { return Value::ofTexts(store::favourites()); });
    h.on<args::main_store_fav>([](const auto& a) {
        store::setFavourites(a.favs);
        return Value::null();
    });
    h.on<args::main_remove_peer>([](const auto& a) {
        store::removePeer(a.id);
        return Value::null();
    });
    h.on<args::main_peer_exists>([](const auto& a) { return boolean(store::peerExists(a.id)); });
    h.on<args::main_set_peer_alias>([](const auto& a) {
        store::setPeerOption(a.id, "alias", a.alias);
        return Value::null();
    });
    const auto peerOption = [](const auto& a) { return text(store::peerOption(a.id, a.key)); };
    h.on<args::main_get_peer_option>(peerOption);
    h.on<args::main_get_peer_option_sync>(peerOption);
    h.on<args::main_set_peer_option>([](const auto& a) {
        store::setPeerOption(a.id, a.key, a.value);
        return Value::null();
    });
    h.on<args::main_get_peer_sync>([](const auto& a) { return text(store::peerJson(a.id)); });
    h.on<args::main_get_peer_gui_option_sync>([](const auto& a) {
        return text(store::peerGuiOption(a.id, a.k));
    });
    h.on<args::main_set_peer_gui_option_sync>([](const auto& a) {
        store::setPeerGuiOption(a.id, a.k, a.v);
        return Value::null();
    });
    h.on<args::main_get_last_remote_id>([](const auto&) { return text(store::blob("last_remote_id")); });
    h.on<args::main_handle_relay_id>([](const auto& a) {
        std::string id = a.id;
        // Removes one "/r" from the end, so "123/r" becomes "123". The size test keeps a bare "/r"
        // as it is, which avoids an empty id.
        if (id.size() > 2 && id.compare(id.size() - 2, 2, "/r") == 0) {
            id.resize(id.size() - 2);
        }
        return text(id);
    });
    h.on<args::main_save_ab>([](const auto& a) {
        store::setBlob("ab", a.json);
        return Value::null();
    });
    h.on<args::main_load_ab>([](const auto&) { return text(store::blob("ab")); });
    h.on<args::main_clear_ab>([](const auto&) {
        store::setBlob("ab", "");
        return Value::null();
    });
    h.on<args::main_save_group>([](const auto& a) {
        store::setBlob("group", a.json);
        return Value::null();
    });
    h.on<args::main_load_group>([](const auto&) { return text(store::blob("group")); });
    h.on<args::main_clear_group>([](const auto&) {
        store::setBlob("group", "");
        return Value::null();
    });

    // The service answers its own settings; without one the stand-in reads
    // "hide_cm" by the service's rule from the options it keeps itself.
    h.on<args::cm_get_config>([](const auto& a) {
        const std::string& name = a.name;
        // The service's own answer comes first, for whatever name is asked. Below that only
        // "hide_cm" is known, and other names give an empty text.
        if (auto remote = service::loadConfig(name)) {
            return text(*remote);
        }
        if (name == "hide_cm") {
            // All three options must match before the window may be hidden; one that is unset
            // reads as empty and gives "false". The result is text, like the service's own
            // answers.
            const bool hide = getOption("approve-mode") == "password" &&
                              getOption("verification-method") == "use-permanent-password" &&
                              getOption("allow-hide-cm") == "Y";
            return text(hide ? "true" : "false");
        }
        return text("");
    });
    // Process-wide.
    h.on<args::peer_get_sessions_count>([](const auto& a) {
        return Value::of(sessions::countTo(a.id, a.connType));
    });

    // A stream handler also receives a port and returns no value. The port is passed on to the
    // event streams, and broadcast reaches the window through it from then on.
    h.on<args::start_global_event_stream>([](const auto& a, int64_t port) { events::addStream(port, a.appType); });
    // The modules add their calls to this same table. It has to be complete before it is returned,
    // because handlers() gives it out as const.
    sessions::registerHandlers(h);
    security::registerHandlers(h);
    peers::registerHandlers(h);
    account::registerHandlers(h);
    files::registerHandlers(h);
    terminals::registerHandlers(h);
    tunnels::registerHandlers(h);
    install::registerHandlers(h);
    plugins::registerHandlers(h);
    cm::registerHandlers(h);
    return h;
}

} // namespace

// Never destroyed: the core thread may still be answering a call while the
// process runs its exit handlers.
const Handlers& handlers()
{
    // The language runs this initialisation once even if several threads arrive together, so the
    // table is built a single time and the reference stays valid until the process ends.
    static const auto* h = new Handlers(buildHandlers());
    return *h;
}

} // namespace core
