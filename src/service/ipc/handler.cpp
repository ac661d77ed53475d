#include "ipc/handler.h"

#include "common/nat_test.h"
#include "common/rendezvous_latency.h"
#include "hwcodec_check.h"
#include "option_check.h"
#include "platform/linux/user.h"
#include "quit.h"
#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service/audio_service.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/password_security.h"
#include "vesk_common/socket_client.h"
#include "vesk_common/utf8.h"

#include "pixmill/common/hwcodec.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <sys/random.h>

#include <cstdio>
#include <thread>
#include <type_traits>

namespace service {

using boost::asio::awaitable;
using vesk_common::config::Config;
using vesk_common::config::Config2;
using vesk_common::config::read_option;
namespace data = ipc::data;

namespace {

constexpr const char* ipc_target = "libpellora::ipc";

std::shared_ptr<spdlog::logger> ipc_logger()
{
    return vesk_common::target_logger(ipc_target);
}

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += ',';
        }
        out += item;
    }
    return out;
}

// A reply that cannot be sent is only noted; the next read finds the
// broken connection.
awaitable<void> reply(IpcConnection& conn, const ipc::Data& message, int line)
{
    auto sent = co_await conn.send(message);
    if (!sent) {
        ipc_logger()->debug("Error {{ kind: {}, text: \"{}\" }}, {}:src/ipc:{}:1",
                            vesk_common::error_kind_name(sent.error().kind), sent.error().text, ipc_target, line);
    }
}

// The reply is built before the co_await: GCC 12 destroys temporaries of a
// co_await expression twice.
#define SERVICE_REPLY(conn, ...)                         \
    do {                                                 \
        const ipc::Data reply_message{__VA_ARGS__};      \
        co_await reply((conn), reply_message, __LINE__); \
    } while (false)


std::optional<std::string> config_query(const std::string& name)
{
    if (name == "id") {
        return Config::get_id();
    }
    if (name == "salt") {
        return Config::get_salt();
    }
    if (name == "hide_cm") {
        if (is_custom_client()) {
            return vesk_common::password_security::hide_cm() ? "true" : "false";
        }
        return std::nullopt;
    }
    if (name == "unlock-pin") {
        return Config::get_unlock_pin();
    }
    if (name == "fingerprint") {
        if (Config::get_key_confirmed()) {
            return key_fingerprint_text(Config::get_key_pair().second);
        }
        return std::nullopt;
    }
    if (name == "trusted-devices") {
        return Config::get_trusted_devices_json();
    }
    if (name == "voice-call-input") {
        return get_voice_call_input_device();
    }
    if (name == "rendezvous_server") {
        return Config::get_rendezvous_server() + "," + join(Config::get_rendezvous_servers());
    }
    if (name == "temporary-password") {
        return vesk_common::password_security::temporary_password();
    }
    if (name == "permanent-password") {
        return Config::get_permanent_password();
    }
    if (name == "rendezvous_servers") {
        return join(Config::get_rendezvous_servers());
    }
    return std::nullopt;
}

void config_store(const std::string& name, std::string value)
{
    if (name == "id") {
        Config::set_key_confirmed(false);
        Config::set_id(std::move(value));
    } else if (name == "salt") {
        Config::set_salt(std::move(value));
    } else if (name == "unlock-pin") {
        Config::set_unlock_pin(std::move(value));
    } else if (name == "voice-call-input") {
        set_voice_call_input_device(std::move(value));
    } else if (name == "temporary-password") {
        vesk_common::password_security::update_temporary_password();
    } else if (name == "permanent-password") {
        Config::set_permanent_password(std::move(value));
    } else {
        return;
    }
    // The name only: the values of these keys are secrets.
    ipc_logger()->info("{} updated", name);
}

std::filesystem::path config_dir()
{
    return Config::file_path("").parent_path();
}

} // namespace

std::string key_fingerprint_text(const std::vector<std::uint8_t>& key)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += hex[i];
    }
    return out;
}

std::string uuid_to_string(const std::uint8_t (&b)[16])
{
    char text[37];
    std::snprintf(text, sizeof(text),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string new_uuid_v4()
{
    std::uint8_t bytes[16] = {};
    if (::getentropy(bytes, sizeof(bytes)) != 0) {
        std::abort();
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuid_to_string(bytes);
}

bool is_custom_client()
{
    return vesk_common::config::application_name() != "Pellora";
}

std::string get_local_option_punch_default(const std::string& key)
{
    std::string value = vesk_common::config::LocalPrefs::get_option(key);
    if ((key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) {
        std::string domain = vesk_common::config::default_rendezvous_server();
        if (auto hp = vesk_common::socket_client::address_host_port(domain)) {
            domain = hp->first;
        }
        if (Config::get_rendezvous_server().find(domain) == std::string::npos) {
            return "N";
        }
    }
    return value;
}

std::string system_info_text()
{
    auto utf8_or_empty = [](const std::filesystem::path& path) {
        std::string text = path.string();
        return vesk_common::is_valid_utf8(text) ? text : std::string();
    };
    return "log_path: " + utf8_or_empty(Config::log_path()) + ", config: " + utf8_or_empty(Config::file_path("")) +
           ", username: " + get_username();
}

std::int64_t latest_online_time()
{
    return vesk_common::config::max_server_latency();
}

awaitable<void> ipc_handle(ipc::Data& request, IpcConnection& conn)
{
    if (auto* r = std::get_if<data::SystemInfo>(&request)) {
        (void)r;
        SERVICE_REPLY(conn, data::SystemInfo{system_info_text()});
    } else if (std::holds_alternative<data::ClickTime>(request)) {
        SERVICE_REPLY(conn, data::ClickTime{0});
    } else if (std::holds_alternative<data::MouseMoveTime>(request)) {
        SERVICE_REPLY(conn, data::MouseMoveTime{0});
    } else if (std::holds_alternative<data::Close>(request)) {
        co_await handle_close();
    } else if (std::holds_alternative<data::OnlineStatus>(request)) {
        SERVICE_REPLY(conn, data::OnlineStatus{data::OnlineStatusValue{latest_online_time(), Config::get_key_confirmed()}});
    } else if (auto* config = std::get_if<data::Config>(&request)) {
        if (!config->value) {
            SERVICE_REPLY(conn, (data::Config{config->name, config_query(config->name)}));
        } else {
            config_store(config->name, std::move(*config->value));
        }
    } else if (auto* options = std::get_if<data::Options>(&request)) {
        if (!options->value) {
            auto merged = Config::get_options();
            SERVICE_REPLY(conn, data::Options{ipc::TextMap(merged.begin(), merged.end())});
        } else {
            OptionRestartCheck check;
            const bool was_direct = common::is_direct_connection();
            Config::set_options({options->value->begin(), options->value->end()});
            SERVICE_REPLY(conn, data::Options{});
            common::probe_nat_type(was_direct);
        }
    } else if (std::holds_alternative<data::NatType>(request)) {
        SERVICE_REPLY(conn, data::NatType{Config::get_nat_type()});
    } else if (auto* confirmed = std::get_if<data::ConfirmedKey>(&request)) {
        if (!confirmed->value) {
            if (Config::get_key_confirmed()) {
                auto pair = Config::get_key_pair();
                SERVICE_REPLY(conn, data::ConfirmedKey{data::BytesPair{pair.first, pair.second}});
            } else {
                SERVICE_REPLY(conn, data::ConfirmedKey{});
            }
        }
    } else if (auto* socks = std::get_if<data::Socks>(&request)) {
        if (!socks->value) {
            SERVICE_REPLY(conn, data::Socks{Config::get_socks()});
        } else {
            const bool was_direct = common::is_direct_connection();
            if (socks->value->proxy.empty()) {
                Config::set_socks(std::nullopt);
            } else {
                Config::set_socks(std::move(*socks->value));
            }
            rendezvous_restart();
            ipc_logger()->info("socks updated");
            common::probe_nat_type(was_direct);
        }
    } else if (auto* sync = std::get_if<data::SyncConfig>(&request)) {
        if (!sync->value) {
            SERVICE_REPLY(conn, data::SyncConfig{ipc::ConfigPair{Config::get(), Config2::get()}});
        } else {
            OptionRestartCheck check;
            Config::set(std::move(sync->value->first));
            Config2::set(std::move(sync->value->second));
            SERVICE_REPLY(conn, data::SyncConfig{});
        }
    } else if (std::holds_alternative<data::TestRendezvousServer>(request)) {
        // Connects to every server: never on the thread that serves clients.
        std::thread([] { (void)common::test_rendezvous_servers(); }).detach();
    } else if (std::holds_alternative<data::SwitchSidesRequest>(request)) {
        SERVICE_REPLY(conn, data::SwitchSidesRequest{new_uuid_v4()});
    } else if (std::holds_alternative<data::CheckHwcodec>(request)) {
        start_hwcodec_check();
    } else if (auto* count = std::get_if<data::VideoConnCount>(&request)) {
        if (!count->value) {
            SERVICE_REPLY(conn, data::VideoConnCount{0});
        }
    } else if (auto* token = std::get_if<data::WaylandScreencastRestoreToken>(&request)) {
        const auto& [key, action] = token->value;
        if (key != screencast_token_key) {
            // Only the token may be read or cleared this way, not any
            // other local option.
            ipc_logger()->debug("Refused screencast-token request for another key");
        } else if (action == "get") {
            SERVICE_REPLY(conn, (data::WaylandScreencastRestoreToken{{key, get_local_option_punch_default(key)}}));
        } else if (action == "clear") {
            vesk_common::config::LocalPrefs::set_option(key, "");
            SERVICE_REPLY(conn, (data::WaylandScreencastRestoreToken{{key, ""}}));
        }
    } else if (auto* hw = std::get_if<data::HwCodecConfig>(&request)) {
        if (!hw->value) {
            auto cached = pixmill::common::hwcodec::get_hwcodec_config();
            if (cached) {
                SERVICE_REPLY(conn, data::HwCodecConfig{pixmill::common::hwcodec::hwcodec_config_to_json(*cached, false)});
            } else {
                SERVICE_REPLY(conn, data::HwCodecConfig{});
            }
        } else {
            pixmill::common::hwcodec::set_hwcodec_config(*hw->value, config_dir(), vesk_common::config::application_name());
        }
    } else if (auto* remove = std::get_if<data::RemoveTrustedDevices>(&request)) {
        Config::remove_trusted_devices(remove->value);
    } else if (std::holds_alternative<data::ClearTrustedDevices>(request)) {
        Config::set_trusted_devices({});
    } else if (auto* socks_ws = std::get_if<data::SocksWs>(&request)) {
        if (!socks_ws->value) {
            SERVICE_REPLY(conn, data::SocksWs{data::SocksWsValue{Config::get_socks(), read_option("allow-websocket")}});
        }
    }
    co_return;
}

awaitable<void> ipc_connection_loop(IpcConnection conn, std::string postfix, local_ipc_endpoint::ClientSlot slot)
{
    (void)slot;
    for (;;) {
        auto next = co_await conn.next();
        if (!next) {
            ipc_logger()->trace("ipc '{}' connection closed: {}", postfix, next.error().text);
            co_return;
        }
        if (next.value()) {
            ipc::Data request = std::move(*next.value());
            co_await ipc_handle(request, conn);
        }
    }
}

} // namespace service
