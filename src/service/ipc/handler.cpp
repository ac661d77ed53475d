/*
 * Serves the requests that arrive on one IPC connection. ipc_connection_loop reads a message and
 * passes it to ipc_handle, which picks the RequestHandler member for its type through std::visit.
 * That member reads or changes the configuration and replies on the same connection where the
 * request calls for it; slow work goes to the side tasks. Requests are served one after another,
 * so the next is not read until the current one is done. For most settings a message without a
 * value asks and one with a value stores.
 */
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

// Separates the items with commas, so {"a", "b"} gives "a,b" and an empty list gives an empty
// text. The test looks at the output so far, so empty items at the front leave no comma.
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


// Looks up one named value for a Config request. None means that the name is unknown or that there
// is nothing to tell, such as a fingerprint before the key is confirmed; the client sees null in
// both cases.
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
        // The current server comes first and the whole list follows, so current "a" with the list
        // {"a", "b"} gives "a,a,b".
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

// Stores one named value for a Config request. The names accepted here are fewer than those
// config_query answers, and the client gets no reply, whether the name was known or not.
void config_store(const std::string& name, std::string value)
{
    if (name == "id") {
        // A confirmation belongs to the id it was made for, so it is withdrawn before the new id
        // is stored.
        Config::set_key_confirmed(false);
        Config::set_id(std::move(value));
    } else if (name == "salt") {
        Config::set_salt(std::move(value));
    } else if (name == "unlock-pin") {
        Config::set_unlock_pin(std::move(value));
    } else if (name == "voice-call-input") {
        set_voice_call_input_device(std::move(value));
    } else if (name == "temporary-password") {
        // The text sent along is ignored; the request merely triggers the update.
        vesk_common::password_security::update_temporary_password();
    } else if (name == "permanent-password") {
        Config::set_permanent_password(std::move(value));
    } else {
        // Returns before the log line, so an unknown name is not reported as updated.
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

// Writes the key as lowercase hex in groups of four digits, that is two bytes. The bytes 0x12,
// 0xab, 0xcd give "12ab cd", and an empty key gives an empty text.
std::string key_fingerprint_text(const std::vector<std::uint8_t>& key)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    std::string out;
    // The space goes in before digits 4, 8 and so on, which leaves none at either end.
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += hex[i];
    }
    return out;
}

// Taking a reference to an array of 16 lets the compiler reject any other length.
std::string uuid_to_string(const std::uint8_t (&b)[16])
{
    // 32 hex digits, 4 hyphens and the closing NUL make 37.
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
        // Ends the process rather than hand out an identifier that is not random.
        std::abort();
    }
    // These two lines set the version and variant bits of a random UUID and keep the other bits:
    // 0xFF in byte 6 becomes 0x4F, and 0xFF in byte 8 becomes 0xBF. The third group of the text
    // therefore starts with 4 and the fourth with 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuid_to_string(bytes);
}

bool is_custom_client()
{
    return vesk_common::config::application_name() != "Pellora";
}

// Returns the stored local option, except that the two punch options have a computed default. If
// one of them is empty and the configured rendezvous server does not contain the default server's
// host name, the result is "N". With the default server in use the value stays empty, and a value
// that was set is returned as it is.
std::string get_local_option_punch_default(const std::string& key)
{
    std::string value = vesk_common::config::LocalPrefs::get_option(key);
    if ((key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) {
        std::string domain = vesk_common::config::default_rendezvous_server();
        // The port is dropped, so a configured server that differs from the default in its port
        // alone still matches.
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
    // The text is sent as JSON, and a receiver using IpcConnection::next() gets no message from a
    // frame that is not valid UTF-8. One badly named path would cost it the whole reply, so that
    // path is left blank instead.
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

namespace {

// True if T is exactly one of Ts; references and const count as differences.
template <class T, class... Ts>
inline constexpr bool is_one_of_v = (std::is_same_v<T, Ts> || ...);

// Messages the service takes no action on: those between the user
// interface's own processes, and replies. Every variant is either here or
// served below, so a new one fails to build until it is placed.
template <class T>
inline constexpr bool not_served_v =
    is_one_of_v<T, data::Login, data::ChatMessage, data::SwitchPermission, data::Authorize, data::UserSid,
                data::RawMessage, data::FS, data::Test, data::ClipboardFileEnabled, data::PrivacyModeState,
                data::Keyboard, data::KeyboardResponse, data::Mouse, data::Control, data::Theme, data::Language,
                data::Empty, data::Disconnected, data::DataPortableService, data::SwitchSidesBack, data::UrlLink,
                data::VoiceCallIncoming, data::StartVoiceCall, data::VoiceCallResponse, data::CloseVoiceCall,
                data::FileTransferLog, data::CmErr, data::InstallOption, data::ControllingSessionCount,
                data::Whiteboard>;

// One member per request the service serves. A request's content may be
// moved out; it lives in the caller's frame until the member is done.
class RequestHandler {
public:
    RequestHandler(IpcConnection& conn, common::SideTasks& side_tasks) : conn_(conn), side_tasks_(side_tasks) {}

    // The constraint limits this member to the types listed above. Without it the template would
    // accept any message, and the static_assert below could no longer notice one that has no
    // member of its own.
    template <class T>
        requires not_served_v<T>
    awaitable<void> operator()(T&)
    {
        co_return;
    }

    awaitable<void> operator()(data::SystemInfo&) { SERVICE_REPLY(conn_, data::SystemInfo{system_info_text()}); }

    awaitable<void> operator()(data::ClickTime&) { SERVICE_REPLY(conn_, data::ClickTime{0}); }

    awaitable<void> operator()(data::MouseMoveTime&) { SERVICE_REPLY(conn_, data::MouseMoveTime{0}); }

    awaitable<void> operator()(data::Close&) { co_await handle_close(); }

    awaitable<void> operator()(data::OnlineStatus&)
    {
        SERVICE_REPLY(conn_, data::OnlineStatus{data::OnlineStatusValue{latest_online_time(), Config::get_key_confirmed()}});
    }

    // A request without a value is answered even if the name is unknown, with null in place of the
    // value. A request with a value is stored and gets no reply.
    awaitable<void> operator()(data::Config& config)
    {
        if (!config.value) {
            SERVICE_REPLY(conn_, (data::Config{config.name, config_query(config.name)}));
        } else {
            config_store(config.name, std::move(*config.value));
        }
    }

    awaitable<void> operator()(data::Options& options)
    {
        if (!options.value) {
            auto merged = Config::get_options();
            SERVICE_REPLY(conn_, data::Options{ipc::TextMap(merged.begin(), merged.end())});
        } else {
            // Lives until the end of the block, so it spans the change to the options and the
            // reply.
            OptionRestartCheck check;
            // Has to be read before the options change, because probe_nat_type is given the state
            // from before.
            const bool was_direct = common::is_direct_connection();
            Config::set_options({options.value->begin(), options.value->end()});
            // Sent after the options are stored, so a client that waits for this empty reply knows
            // they are in place.
            SERVICE_REPLY(conn_, data::Options{});
            common::probe_nat_type(was_direct, side_tasks_);
        }
    }

    awaitable<void> operator()(data::NatType&) { SERVICE_REPLY(conn_, data::NatType{Config::get_nat_type()}); }

    awaitable<void> operator()(data::ConfirmedKey& key)
    {
        // A key sent by a client is ignored: this message can ask for the key pair but not replace
        // it.
        if (key.value) {
            co_return;
        }
        if (Config::get_key_confirmed()) {
            auto pair = Config::get_key_pair();
            SERVICE_REPLY(conn_, data::ConfirmedKey{data::BytesPair{pair.first, pair.second}});
        } else {
            SERVICE_REPLY(conn_, data::ConfirmedKey{});
        }
    }

    awaitable<void> operator()(data::Socks& socks)
    {
        if (!socks.value) {
            SERVICE_REPLY(conn_, data::Socks{Config::get_socks()});
            co_return;
        }
        const bool was_direct = common::is_direct_connection();
        // An empty proxy address is how a client removes the proxy. It is stored as none, not as a
        // proxy with blank fields.
        if (socks.value->proxy.empty()) {
            Config::set_socks(std::nullopt);
        } else {
            Config::set_socks(std::move(*socks.value));
        }
        // Comes after the new proxy is stored, so that the restart takes place with the new
        // setting.
        rendezvous_restart();
        ipc_logger()->info("socks updated");
        common::probe_nat_type(was_direct, side_tasks_);
    }

    // Reads or replaces both halves of the configuration in one message. The empty reply to a
    // store is sent once both halves are set.
    awaitable<void> operator()(data::SyncConfig& sync)
    {
        if (!sync.value) {
            SERVICE_REPLY(conn_, data::SyncConfig{ipc::ConfigPair{Config::get(), Config2::get()}});
        } else {
            OptionRestartCheck check;
            Config::set(std::move(sync.value->first));
            Config2::set(std::move(sync.value->second));
            SERVICE_REPLY(conn_, data::SyncConfig{});
        }
    }

    awaitable<void> operator()(data::TestRendezvousServer&)
    {
        // Connects to every server: never on the thread that serves clients.
        side_tasks_.start([](std::stop_token stop) { (void)common::test_rendezvous_servers(std::move(stop)); });
        co_return;
    }

    awaitable<void> operator()(data::SwitchSidesRequest&)
    {
        SERVICE_REPLY(conn_, data::SwitchSidesRequest{new_uuid_v4()});
    }

    awaitable<void> operator()(data::CheckHwcodec&)
    {
        start_hwcodec_check(side_tasks_);
        co_return;
    }

    awaitable<void> operator()(data::VideoConnCount& count)
    {
        if (!count.value) {
            SERVICE_REPLY(conn_, data::VideoConnCount{0});
        }
    }

    // The value is a pair of key and action. "get" and "clear" are answered, the latter with an
    // empty token; any other action, like a refused key, gets no reply, so a client should not
    // wait for one without a limit.
    awaitable<void> operator()(data::WaylandScreencastRestoreToken& token)
    {
        const auto& [key, action] = token.value;
        if (key != screencast_token_key) {
            // Only the token may be read or cleared this way, not any
            // other local option.
            ipc_logger()->debug("Refused screencast-token request for another key");
        } else if (action == "get") {
            SERVICE_REPLY(conn_, (data::WaylandScreencastRestoreToken{{key, get_local_option_punch_default(key)}}));
        } else if (action == "clear") {
            vesk_common::config::LocalPrefs::set_option(key, "");
            SERVICE_REPLY(conn_, (data::WaylandScreencastRestoreToken{{key, ""}}));
        }
    }

    // With a value, stores the configuration and sends nothing back. Without one, returns the
    // known configuration as JSON, or null if there is none yet.
    awaitable<void> operator()(data::HwCodecConfig& hw)
    {
        namespace hwcodec = pixmill::common::hwcodec;
        if (hw.value) {
            hwcodec::set_hwcodec_config(*hw.value, config_dir(), vesk_common::config::application_name());
        } else if (auto cached = hwcodec::get_hwcodec_config()) {
            SERVICE_REPLY(conn_, data::HwCodecConfig{hwcodec::hwcodec_config_to_json(*cached, false)});
        } else {
            SERVICE_REPLY(conn_, data::HwCodecConfig{});
        }
    }

    awaitable<void> operator()(data::RemoveTrustedDevices& remove)
    {
        Config::remove_trusted_devices(remove.value);
        co_return;
    }

    awaitable<void> operator()(data::ClearTrustedDevices&)
    {
        Config::set_trusted_devices({});
        co_return;
    }

    // Answers the question that query_socks_ws sends. A message that already carries a value is
    // ignored and changes nothing here.
    awaitable<void> operator()(data::SocksWs& socks_ws)
    {
        if (!socks_ws.value) {
            SERVICE_REPLY(conn_, data::SocksWs{data::SocksWsValue{Config::get_socks(), read_option("allow-websocket")}});
        }
    }

private:
    IpcConnection& conn_;
    common::SideTasks& side_tasks_;
};

// Unpacks the variant's types and checks that RequestHandler can be called with each of them. The
// general template has no body, so using it with something other than a std::variant fails to
// compile.
template <class Variant>
struct handles_every_alternative;
template <class... Ts>
struct handles_every_alternative<std::variant<Ts...>>
    : std::bool_constant<(std::is_invocable_v<RequestHandler&, Ts&> && ...)> {};
static_assert(handles_every_alternative<ipc::Data>::value,
              "each Data variant needs a member of RequestHandler or a place in not_served_v");

} // namespace

// Calling a member just creates its coroutine; the body starts at the co_await. Both the handler
// and the request are used until then and beyond, so neither may be a temporary that ends with the
// visit.
awaitable<void> ipc_handle(ipc::Data& request, IpcConnection& conn, common::SideTasks& side_tasks)
{
    RequestHandler handler(conn, side_tasks);
    // Made before the co_await, as with SERVICE_REPLY.
    awaitable<void> serving = std::visit(handler, request);
    co_await std::move(serving);
}

// Takes its arguments by value so that they live in the coroutine's frame for as long as the
// connection is served. The loop ends at the first read error, which includes the peer closing its
// end.
awaitable<void> ipc_connection_loop(IpcConnection conn, std::string postfix, local_ipc_endpoint::ClientSlot slot,
                                    std::shared_ptr<common::SideTasks> side_tasks)
{
    // Declared after `conn`, so it goes first and the listener never closes
    // a connection that is gone.
    local_ipc_endpoint::ClientSlot held = std::move(slot);
    // Closing the socket makes a pending read fail, so the loop below ends by itself when the slot
    // is reclaimed.
    held.on_reclaim([&conn] { conn.close(); });
    for (;;) {
        auto next = co_await conn.next();
        if (!next) {
            ipc_logger()->trace("ipc '{}' connection closed: {}", postfix, next.error().text);
            co_return;
        }
        // Called for any complete frame, including one that held no readable message.
        held.heard();
        if (next.value()) {
            // Moved into a local because the members may move content out of the request while
            // they serve it.
            ipc::Data request = std::move(*next.value());
            co_await ipc_handle(request, conn, *side_tasks);
        }
    }
}

} // namespace service
