/*
 * Answers the calls of the security settings and the login dialogs, and computes the time-based
 * codes of two-factor login. The own ID, the device list and the voice input are read from the
 * running service first, with the local store as the fallback. A change of ID and a two-factor
 * set-up span several calls, so their state sits in two process-wide objects, each behind its own
 * mutex. A set-up needs a secret generated first and then a code verified; a change of ID is
 * completed by polling its status.
 */
#include "handlers_security.h"

#include "call_args.h"
#include "core/stand_in.h"
#include "net_module.h"
#include "options.h"
#include "secrets.h"
#include "service_link.h"
#include "sessions.h"
#include "store.h"
#include "test_answers.h"
#include "test_peer.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <utility>

namespace core {

// The code of one 30-second step: an HMAC-SHA1 of the step number, cut down to six digits. Second
// 59 is in step 1, second 60 in step 2. Empty when the module is not there or cannot make the
// HMAC.
std::string totpCode(const std::string& key, int64_t unixSeconds)
{
    uint64_t counter = static_cast<uint64_t>(unixSeconds / 30);
    unsigned char message[8];
    // The counter goes in big-endian, so the loop fills from the last byte: step 1 becomes seven
    // zero bytes and a 1.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    // The HMAC comes from the crypto library, in the module that holds it.
    const net::Module* module = net::module();
    unsigned char digest[net::kSha1Bytes];
    if (!module || !module->hmacSha1(key, message, sizeof message, digest)) {
        return {};
    }
    const unsigned length = net::kSha1Bytes;
    // The low four bits of the last byte pick where to read, 0 to 15, so the four bytes end at
    // index 18 at most, inside the 20. The mask 0x7F leaves a 31-bit number.
    const unsigned offset = digest[length - 1] & 0x0F;
    const uint32_t binary = (static_cast<uint32_t>(digest[offset] & 0x7F) << 24) |
                            (static_cast<uint32_t>(digest[offset + 1]) << 16) |
                            (static_cast<uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
    char code[7];
    std::snprintf(code, sizeof code, "%06u", binary % 1000000);
    return code;
}

// Undoes base32() to get the raw key. Only capital letters and the digits 2 to 7 count: a small
// letter, a space or a '=' makes the result empty.
std::string totpCodeOfSecret(const std::string& base32Secret, int64_t unixSeconds)
{
    std::string key;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= '2' && c <= '7') {
            v = c - '2' + 26;
        }
        if (v < 0) {
            return {};
        }
        // Five bits come in per letter, and a byte leaves once eight are there. For "MZ" the
        // values 12 and 25 give 409 in ten bits; shifted right by 2 that is 102, the letter f. The
        // two bits left over are dropped.
        buffer = (buffer << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    return totpCode(key, unixSeconds);
}

namespace security {
namespace {

Value text(std::string s)
{
    return Value::of(std::move(s));
}

std::string base32(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    // Leftover bits are filled with zeros on the right: the byte 0x66 gives M from 01100, then Y
    // from 110 made 11000. No '=' follows, since totpCodeOfSecret() would refuse it.
    if (bits > 0) {
        out += alphabet[(buffer << (5 - bits)) & 0x1F];
    }
    return out;
}

// host[:port], the port 1 to 65535.
bool isValidServer(const std::string& server)
{
    static const std::regex pattern(R"(^([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:([0-9]{1,5}))?$)");
    std::smatch m;
    if (server.size() > 255 || !std::regex_match(server, m, pattern)) {
        return false;
    }
    // Group 6 is the port's digits without the colon. The pattern allows five at most, so stol
    // cannot overflow; 0 and 70000 match it and are refused here.
    if (m[6].matched) {
        const long port = std::stol(m[6].str());
        return port >= 1 && port <= 65535;
    }
    return true;
}

// The change of ID the core is working on: " " for a while, then its outcome.
struct IdChange {
    std::mutex mutex;
    std::string newId;
    std::chrono::steady_clock::time_point startedAt;
    bool running = false;
    std::string outcome;
};

IdChange& idChange()
{
    static IdChange c;
    return c;
}

constexpr std::chrono::milliseconds kIdChangeTime{300};

// No timer completes a change: the first poll at least 300 ms after the request does the work here
// and returns the outcome. An empty text means either success or that nothing is under way.
std::string asyncStatus()
{
    IdChange& c = idChange();
    std::lock_guard lock(c.mutex);
    if (!c.running) {
        // The outcome is told once; afterwards no change is under way.
        return std::exchange(c.outcome, std::string());
    }
    if (std::chrono::steady_clock::now() - c.startedAt < kIdChangeTime) {
        return " ";
    }
    c.running = false;
    if (c.newId.rfind("taken", 0) == 0) {
        c.outcome = "Not available";
    } else {
        c.outcome.clear();
        // Written to both places, because myId() falls back to the store when the service has no
        // ID.
        service::storeConfig("id", c.newId);
        store::setBlob("my_id", c.newId);
    }
    return std::exchange(c.outcome, std::string());
}

// The two-factor secret of the set-up in progress (raw bytes).
struct PendingSecret {
    std::mutex mutex;
    std::string secret;
};

PendingSecret& pending()
{
    static PendingSecret p;
    return p;
}

// An empty ID from the service counts as none, whereas trustedDevices() and voiceCallInput() pass
// an empty text on.
std::string myId()
{
    if (auto remote = service::loadConfig("id"); remote && !remote->empty()) {
        return *remote;
    }
    return store::blob("my_id");
}

// Tries the steps before, at and after the present one, so a clock 30 seconds off still matches.
// At second 100 these are steps 2, 3 and 4.
bool verifyCode(const std::string& secret, const std::string& code)
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int step = -1; step <= 1; ++step) {
        if (totpCode(secret, now + step * 30) == code) {
            return true;
        }
    }
    return false;
}

std::string trustedDevices()
{
    if (auto remote = service::loadConfig("trusted-devices")) {
        return *remote;
    }
    return store::trustedDevicesJson();
}

// Takes a JSON list of byte lists, such as [[1,2],[255]]. The whole list is read before anything
// is removed, so one bad entry, say a 256 or a -1, leaves every device in place.
void removeTrustedDevices(const std::string& json)
{
    const auto list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) {
        return;
    }
    std::vector<std::vector<uint8_t>> hwids;
    for (const auto& item : list) {
        if (!item.is_array()) {
            return;
        }
        std::vector<uint8_t> bytes;
        for (const auto& b : item) {
            if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
                return;
            }
            bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
        }
        hwids.push_back(std::move(bytes));
    }
    if (service::removeTrustedDevices(hwids)) {
        return;
    }
    auto devices = nlohmann::json::parse(store::trustedDevicesJson(), nullptr, false);
    if (!devices.is_array()) {
        return;
    }
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& d : devices) {
        // An entry that is no object or has no hwid compares as null, matches no byte list and is
        // kept.
        const auto hwid = d.is_object() ? d.value("hwid", nlohmann::json()) : nlohmann::json();
        const bool removed = std::any_of(hwids.begin(), hwids.end(), [&](const auto& h) { return hwid == h; });
        if (!removed) {
            kept.push_back(d);
        }
    }
    store::setTrustedDevicesJson(kept.dump());
}

std::string voiceCallInput()
{
    if (auto remote = service::loadConfig("voice-call-input")) {
        return *remote;
    }
    return store::blob("voice-call-input");
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::main_test_if_valid_server>([](const auto& a) {
        const std::string& scripted = answers::current()->settings.validServerError;
        if (!scripted.empty()) {
            return text(scripted);
        }
        return text(isValidServer(a.server) ? "" : "Invalid server address");
    });

    // Only notes the request; asyncStatus() completes it. A second request before then replaces
    // the first and starts the wait over.
    h.on<args::main_change_id>([](const auto& a) {
        IdChange& c = idChange();
        std::lock_guard lock(c.mutex);
        c.newId = a.newId;
        c.startedAt = std::chrono::steady_clock::now();
        c.running = true;
        c.outcome.clear();
        return Value::null();
    });
    h.on<args::main_get_async_status>([](const auto&) { return text(asyncStatus()); });

    h.on<args::main_generate2fa>([](const auto&) {
        std::string secret(20, '\0');
        randombytes_buf(secret.data(), secret.size());
        {
            // The lock ends before myId(), which may ask the service. A new secret replaces the
            // pending one, so only the latest link can be confirmed.
            std::lock_guard lock(pending().mutex);
            pending().secret = secret;
        }
        return text("otpauth://totp/Pellora:" + myId() + "?secret=" + base32(secret) + "&issuer=Pellora");
    });
    h.on<args::main_verify2fa>([](const auto& a) {
        std::string secret;
        {
            std::lock_guard lock(pending().mutex);
            secret = pending().secret;
        }
        // An empty secret means no set-up is in progress. After a wrong code the secret stays
        // pending, so the user can try again.
        if (secret.empty() || !verifyCode(secret, a.code)) {
            return Value::of(false);
        }
        // Stored as base32, the form totpCodeOfSecret() reads. Until this point a set-up leaves
        // the option untouched.
        setOption("2fa", base32(secret));
        std::lock_guard lock(pending().mutex);
        pending().secret.clear();
        return Value::of(true);
    });
    h.on<args::main_has_valid_2fa_sync>([](const auto&) {
        return Value::of(answers::current()->settings.valid2fa.value_or(!getOption("2fa").empty()));
    });
    // Checks the form only: digits, a colon and exactly 35 characters. A refused token leaves the
    // stored one as it was.
    h.on<args::main_verify_bot>([](const auto& a) {
        static const std::regex token(R"(^[0-9]+:[A-Za-z0-9_-]{35}$)");
        if (!std::regex_match(a.token, token)) {
            return text("Invalid token");
        }
        setOption("bot", a.token);
        return text("");
    });
    h.on<args::main_has_valid_bot_sync>([](const auto&) {
        return Value::of(answers::current()->settings.validBot.value_or(!getOption("bot").empty()));
    });

    h.on<args::main_get_trusted_devices>([](const auto&) { return text(trustedDevices()); });
    h.on<args::main_remove_trusted_devices>([](const auto& a) {
        removeTrustedDevices(a.json);
        return Value::null();
    });
    h.on<args::main_clear_trusted_devices>([](const auto&) {
        if (!service::clearTrustedDevices()) {
            store::setTrustedDevicesJson("[]");
        }
        return Value::null();
    });

    h.on<args::main_get_sound_inputs>(
        [](const auto&) { return Value::ofTexts(answers::current()->settings.soundInputs); });
    h.on<args::main_audio_support_loopback>(
        [](const auto&) { return Value::of(answers::current()->settings.audioLoopback); });
    h.on<args::get_voice_call_input_device>([](const auto&) { return text(voiceCallInput()); });
    h.on<args::set_voice_call_input_device>([](const auto& a) {
        // The store takes the device only when the service does not, matching the order in which
        // voiceCallInput() reads.
        if (!service::storeConfig("voice-call-input", a.device)) {
            store::setBlob("voice-call-input", a.device);
        }
        return Value::null();
    });

    // The session side of the login and elevation dialogs.
    h.on<args::session_get_remember>([](const auto& a) {
        return Value::of(store::remembered(sessions::require(a.sessionId)->peer()));
    });
    h.on<args::session_send2fa>([](const auto& a) {
        sessions::require(a.sessionId)->send2fa(a.code);
        return Value::null();
    });
    h.on<args::session_get_enable_trusted_devices>(
        [](const auto& a) { return Value::of(sessions::require(a.sessionId)->trustsDevices()); });
    h.on<args::session_send_selected_session_id>([](const auto& a) {
        sessions::require(a.sessionId)->selectWindowsSession(a.sid);
        return Value::null();
    });
    h.on<args::session_elevate_direct>([](const auto& a) {
        sessions::require(a.sessionId)->elevate(false);
        return Value::null();
    });
    h.on<args::session_elevate_with_logon>([](const auto& a) {
        // Differs from the direct call only in the flag; nothing else from the arguments is passed
        // on.
        sessions::require(a.sessionId)->elevate(true);
        return Value::null();
    });
    h.on<args::session_restart_remote_device>([](const auto& a) {
        sessions::require(a.sessionId)->restart();
        return Value::null();
    });
}

} // namespace security
} // namespace core
