/*
 * Exchanges single messages with a running service over a local socket, opening a fresh connection
 * for each. The load and store functions wrap their value in an ipc::Data, pass it to exchange()
 * and unwrap the reply, where a reply of an unexpected kind counts as no answer. Calls block the
 * calling thread, with one deadline covering the waits for writing and reading. No connection or
 * protocol state outlives a call; what they share is the application name, from which the socket
 * path is built each time.
 */
#include "service_link.h"

#include "core/stand_in.h"

#include "ipc/data.h"
#include "ipc/json.h"
#include "local_ipc_endpoint/connector.h"
#include "local_ipc_endpoint/paths.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/config.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <shared_mutex>

namespace core::service {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTimeout{1000};
constexpr std::size_t kMaxReply = 1 << 20;

// Clamped at zero because poll() takes a negative time-out as "wait for ever". A rest below one
// millisecond also becomes 0, which makes poll() look once without waiting.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The deadline is a point in time, not a duration, so a wait restarted after a signal gets only
// what is left. True can also mean an error or hang-up on the descriptor; the read or write that
// follows then reports it.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r > 0) {
            return true;
        }
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

// One request and its reply on a fresh connection, as the real core does.
// A request the service answers with nothing is only sent: the result is
// then the request itself once it is written.
std::optional<ipc::Data> exchange(const ipc::Data& request, bool awaitReply = true)
{
    const std::string app = vesk_common::config::application_name();
    const std::string path = local_ipc_endpoint::ipc_socket_path(app, "_service");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return std::nullopt; // no service: the usual case, answered without a connect
    }
    // Taken before connecting, so time spent there comes off the rest: a connect of 300 ms leaves
    // about 700 ms for writing and reading together.
    const auto deadline = Clock::now() + kTimeout;
    auto connected = local_ipc_endpoint::ipc_connect(app, "_service", kTimeout);
    if (!connected) {
        return std::nullopt;
    }
    const int fd = connected.value().get();

    const std::string text = ipc::ser_data(request);
    vesk_common::BytesCodec codec;
    codec.set_max_payload(kMaxReply);
    vesk_common::ByteBuffer out;
    if (!codec.encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out)) {
        return std::nullopt;
    }
    // A write may take only part of the frame; consume() drops that part and the loop sends the
    // remainder. EAGAIN and EINTR remove nothing and lead back to the wait.
    while (!out.empty()) {
        if (!waitFor(fd, POLLOUT, deadline)) {
            return std::nullopt;
        }
        const ssize_t n = ::write(fd, out.data(), out.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return std::nullopt;
        }
        if (n > 0) {
            out.consume(static_cast<std::size_t>(n));
        }
    }

    if (!awaitReply) {
        return request;
    }
    vesk_common::ByteBuffer in;
    // Decoding comes before waiting, and again after each read, since a frame can arrive in
    // pieces. A successful result without a frame means more bytes are needed: a payload of 10000
    // bytes takes at least three reads of up to 4096.
    for (;;) {
        auto frame = codec.decode(in);
        if (!frame) {
            return std::nullopt; // "Too big packet"
        }
        if (frame.value()) {
            const auto& payload = *frame.value();
            auto reply = ipc::de_json_data(
                std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
            if (!reply) {
                return std::nullopt;
            }
            return std::move(reply).value();
        }
        if (!waitFor(fd, POLLIN, deadline)) {
            return std::nullopt;
        }
        std::uint8_t* room = in.prepare(4096);
        const ssize_t n = ::read(fd, room, 4096);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            in.commit(0);
            return std::nullopt;
        }
        // An interrupted or empty-handed read commits zero bytes, so the unused room never counts
        // as data.
        in.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
}

} // namespace

std::optional<Options> loadOptions()
{
    // Options without a map is the question; the answer must carry a map, even an empty one, to
    // count.
    auto reply = exchange(ipc::Data{ipc::data::Options{std::nullopt}});
    if (!reply) {
        return std::nullopt;
    }
    const auto* options = std::get_if<ipc::data::Options>(&*reply);
    if (!options || !options->value) {
        return std::nullopt;
    }
    return Options(options->value->begin(), options->value->end());
}

// Waits for a reply, unlike the other setters here. An Options message in return is taken as
// success without looking at its content.
bool storeOptions(const Options& options)
{
    ipc::TextMap map(options.begin(), options.end());
    auto reply = exchange(ipc::Data{ipc::data::Options{std::move(map)}});
    return reply && std::holds_alternative<ipc::data::Options>(*reply);
}

std::optional<std::string> loadConfig(const std::string& name)
{
    auto reply = exchange(ipc::Data{ipc::data::Config{name, std::nullopt}});
    if (!reply) {
        return std::nullopt;
    }
    // The name must match the one asked for. A matching reply without a value becomes the empty
    // string, so the caller can tell "not set" from "no answer".
    const auto* config = std::get_if<ipc::data::Config>(&*reply);
    if (!config || config->name != name) {
        return std::nullopt;
    }
    return config->value.value_or(std::string());
}

bool storeConfig(const std::string& name, const std::string& value)
{
    // True means the request was written in full, not that the service applied it.
    return exchange(ipc::Data{ipc::data::Config{name, value}}, false).has_value();
}

// Three outcomes: an empty outer optional when no usable reply came, an empty inner one when the
// service has no proxy settings, and otherwise the settings themselves.
std::optional<std::optional<Socks>> loadSocks()
{
    auto reply = exchange(ipc::Data{ipc::data::Socks{std::nullopt}});
    if (!reply) {
        return std::nullopt;
    }
    const auto* socks = std::get_if<ipc::data::Socks>(&*reply);
    if (!socks) {
        return std::nullopt;
    }
    if (!socks->value) {
        return std::optional<Socks>{};
    }
    return std::optional<Socks>{Socks{socks->value->proxy, socks->value->username, socks->value->password}};
}

bool storeSocks(const Socks& socks)
{
    // Always with content: "Socks" without content asks for the settings.
    // An empty address is how the settings are cleared.
    vesk_common::config::Socks5Server value{socks.proxy, socks.username, socks.password};
    return exchange(ipc::Data{ipc::data::Socks{std::move(value)}}, false).has_value();
}

bool removeTrustedDevices(const std::vector<std::vector<std::uint8_t>>& hwids)
{
    return exchange(ipc::Data{ipc::data::RemoveTrustedDevices{hwids}}, false).has_value();
}

bool clearTrustedDevices()
{
    return exchange(ipc::Data{ipc::data::ClearTrustedDevices{}}, false).has_value();
}

} // namespace core::service

namespace core {

void setApplicationName(const std::string& name)
{
    // The exclusive lock keeps readers of the cell from seeing a half-written name. Later
    // exchanges ask for the name again and so go to the socket of the new one.
    auto& cell = vesk_common::config::application_name_cell();
    std::unique_lock lock(cell.lock);
    cell.value = name;
}

std::string serviceSocketPath()
{
    return local_ipc_endpoint::ipc_socket_path(vesk_common::config::application_name(), "_service");
}

} // namespace core
