// The core's HTTP(S) client, built into the network module (net_module.h):
// OpenSSL loads with it, on the first request, rather than with the core.

#include "http_client.h"
#include "net_module.h"

#include "core/gunzip.h"

#include "socks5_client/socks5_client.h"
#include "vesk_common/proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>

namespace core::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// What a proxy or server may send before its body: enough for any real
// header block, small enough that a hostile one cannot make us buffer much.
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Target {
    bool tls = false;
    std::string host; // without brackets
    std::uint16_t port = 0;
    // The authority as the URL has it, less any user info: brackets and an explicit port stay, as
    // in "[::1]:8443".
    std::string hostHeader;
    std::string path; // path and query
};

std::variant<Target, std::string> parseUrl(const std::string& url)
{
    Target t;
    const std::string low = lower(url);
    std::size_t at = 0;
    if (low.rfind("https://", 0) == 0) {
        t.tls = true;
        at = 8;
    } else if (low.rfind("http://", 0) == 0) {
        at = 7;
    } else {
        return std::string("unsupported URL: ") + url;
    }
    std::size_t end = url.find_first_of("/?#", at);
    std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The last '@' ends the user info, so a password that contains '@' does not leak into the
    // host.
    if (const auto userinfo = authority.rfind('@'); userinfo != std::string::npos) {
        authority = authority.substr(userinfo + 1);
    }
    std::string portText;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return std::string("invalid URL: ") + url;
        }
        t.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (t.host.empty()) {
        return std::string("invalid URL: ") + url;
    }
    t.port = t.tls ? 443 : 80;
    if (!portText.empty()) {
        // The length and digit checks come first, so stoi sees at most 99999 and cannot throw or
        // overflow.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit) ||
            std::stoi(portText) < 1 || std::stoi(portText) > 65535) {
            return std::string("invalid port in URL: ") + url;
        }
        t.port = static_cast<std::uint16_t>(std::stoi(portText));
    }
    t.hostHeader = authority;
    if (end != std::string::npos) {
        const auto fragment = url.find('#', end);
        t.path = url.substr(end, fragment == std::string::npos ? std::string::npos : fragment - end);
    }
    if (t.path.empty() || t.path.front() != '/') {
        t.path.insert(0, "/");
    }
    return t;
}

// None for any other method. run checks this before it connects, and exchange relies on that check
// when it dereferences the result.
std::optional<bhttp::verb> verbOf(const std::string& method)
{
    const std::string m = lower(method);
    if (m == "get") {
        return bhttp::verb::get;
    }
    if (m == "post") {
        return bhttp::verb::post;
    }
    if (m == "put") {
        return bhttp::verb::put;
    }
    if (m == "delete") {
        return bhttp::verb::delete_;
    }
    return std::nullopt;
}

// One thread for every request of the process: the requests only wait on
// sockets, so one is plenty.
class NetworkThread {
public:
    // Members are built in the order they are declared, so the context and its work guard exist
    // before the thread starts. The guard keeps run from returning while there are no requests.
    NetworkThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~NetworkThread()
    {
        // Dropping the guard alone would let run wait for pending operations; stop makes it return
        // now, so that join does not hang on a slow server.
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }

    // Counts the requests under way; once none is left, the crypto library's
    // state for this thread goes (made again by the next TLS request). The
    // thread lives until the process ends, past the point where leaks are
    // counted and after the library's own clean-up at exit, which would leave
    // it behind. Only the network thread calls these.
    void requestStarted() { ++running_; }
    void requestEnded()
    {
        if (--running_ == 0) {
            OPENSSL_thread_stop();
        }
    }

private:
    int running_ = 0;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// The thread starts with the first call, and the language makes that initialisation safe between
// callers.
NetworkThread& network()
{
    static NetworkThread thread;
    return thread;
}

// One request: finished once, by its exchange or by its deadline, whichever
// comes first. Only the network thread touches it.
struct Job {
    explicit Job(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void(Outcome)> done;
    // Closes whatever the exchange waits on; set while the exchange runs.
    std::function<void()> abort;
    bool finished = false;

    // Whichever side calls first wins, and later calls do nothing. If the exchange wins,
    // cancelling the timer ends its wait; if the deadline wins, abort closes the socket, the
    // waiting operation fails and the coroutine unwinds, its own outcome being ignored. The
    // callback runs on the network thread, so a slow one holds up every other request.
    void finish(Outcome outcome)
    {
        if (finished) {
            return;
        }
        finished = true;
        timer.cancel();
        if (abort) {
            abort();
        }
        // Moved out so that what the callback captured is released after the call, even while
        // other handlers still hold the job.
        auto call = std::move(done);
        call(std::move(outcome));
    }
};

asio::ssl::context tlsContext()
{
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    // Without this a client context would accept any certificate; the system's default stores
    // decide which issuers count.
    ctx.set_verify_mode(asio::ssl::verify_peer);
    return ctx;
}

// Used both for the target and for an HTTPS proxy; `host` is the name the certificate must carry.
// Gives an error text, or none on success.
template <class Stream>
asio::awaitable<std::optional<std::string>> tlsHandshake(Stream& stream, const std::string& host)
{
    error_code ec;
    // Only a probe: an error here means the host is a name and not an IP address.
    asio::ip::make_address(host, ec);
    if (ec) {
        // SNI for names only.
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    }
    // Has to be set before the handshake. It adds the name check to the chain check, without which
    // a valid certificate for another host would pass.
    stream.set_verify_callback(asio::ssl::host_name_verification(host));
    ec = {};
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "TLS handshake failed: " + ec.message();
    }
    co_return std::nullopt;
}

// The CONNECT exchange of an HTTP proxy; an error text or none.
template <class Stream>
asio::awaitable<std::optional<std::string>> httpConnect(Stream& stream, const vesk_common::ProxyRoute& route,
                                                         const Target& target)
{
    const std::string request = vesk_common::connect_request(route, target.host, target.port);
    error_code ec;
    co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "proxy: " + ec.message();
    }
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true); // a CONNECT reply has no body
    // Bounds what the proxy can make us buffer before its reply header is complete.
    parser.header_limit(static_cast<std::uint32_t>(vesk_common::max_connect_reply));
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "proxy: " + ec.message();
    }
    // Only 200 counts as an open tunnel; a 407 for missing credentials, say, becomes an error text
    // with that number.
    if (parser.get().result_int() != 200) {
        co_return "proxy: CONNECT answered " + std::to_string(parser.get().result_int());
    }
    co_return std::nullopt;
}

// Sends the request over a connected stream and reads the reply.
template <class Stream>
asio::awaitable<Outcome> exchange(Stream& stream, const Request& request, const Target& target)
{
    bhttp::request<bhttp::string_body> req;
    // run has already refused methods that verbOf does not know.
    req.method(*verbOf(request.method));
    req.target(target.path);
    req.version(11);
    req.set(bhttp::field::host, target.hostHeader);
    // Each request has a connection of its own, so the server may close it after the reply.
    req.set(bhttp::field::connection, "close");
    // Set after the defaults, so a caller's header replaces ours of the same name, and the last of
    // two equal names wins.
    for (const auto& [name, value] : request.headers) {
        req.set(name, value);
    }
    // A body that is present but empty still goes through prepare_payload, which sets the length;
    // with no body at all that step is left out.
    if (request.body) {
        req.body() = *request.body;
        req.prepare_payload();
    }
    error_code ec;
    co_await bhttp::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "send failed: " + ec.message();
    }
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // Besides network errors this catches a header or body over its limit. An HTTP error status is
    // no failure here and comes back as a Reply.
    if (ec) {
        co_return "read failed: " + ec.message();
    }
    const auto& res = parser.get();
    Reply reply;
    reply.status = static_cast<int>(res.result_int());
    std::string encoding;
    for (const auto& field : res) {
        const std::string name = lower(std::string(field.name_string()));
        if (name == "content-encoding") {
            encoding = lower(std::string(field.value()));
        }
        // Names are lower case, and repeated headers are all kept, in order.
        reply.headers.emplace_back(name, std::string(field.value()));
    }
    reply.body = res.body();
    if (encoding == "gzip") {
        // The limit holds again for the inflated data, since a small gzip body can expand
        // enormously. The headers stay as received, so content-encoding still says gzip although
        // the body is now plain.
        auto inflated = core::gunzip(reply.body, kMaxBodyBytes);
        if (!inflated) {
            co_return std::string("the reply's gzip body does not inflate");
        }
        reply.body = std::move(*inflated);
    }
    co_return reply;
}

// The request over an established tunnel (or a direct connection): TLS first
// when the target asks for it.
template <class Stream>
asio::awaitable<Outcome> overTunnel(Stream& tunnel, const Request& request, const Target& target)
{
    if (!target.tls) {
        co_return co_await exchange(tunnel, request, target);
    }
    auto ctx = tlsContext();
    // The stream only refers to the tunnel, which may itself be a TLS stream to a proxy. It and
    // the context live in this coroutine's frame, so exchange is awaited here.
    asio::ssl::stream<Stream&> tls(tunnel, ctx);
    // Checked against the target's name even when a proxy carries the bytes.
    if (auto failed = co_await tlsHandshake(tls, target.host)) {
        co_return *failed;
    }
    co_return co_await exchange(tls, request, target);
}

// Checks the URL and method before touching the network, then resolves and connects to the proxy
// or the target, opens a tunnel if there is a proxy, and runs the exchange over it. Failures come
// back as texts, those from the proxy steps starting with "proxy: ".
asio::awaitable<Outcome> run(std::shared_ptr<Job> job, Request request, std::optional<Proxy> proxy)
{
    auto parsed = parseUrl(request.url);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        co_return *error;
    }
    const Target target = std::get<Target>(parsed);
    if (!verbOf(request.method)) {
        co_return std::string("Unsupported HTTP method");
    }
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    tcp::socket socket(ex);
    // Covers each wait of this coroutine: cancelling the resolver ends a lookup, closing the
    // socket ends connects, handshakes, reads and writes. It refers to locals of this frame.
    job->abort = [&resolver, &socket] {
        resolver.cancel();
        error_code ignored;
        socket.close(ignored);
    };
    // Declared after the resolver and the socket, so it is destroyed before them and empties
    // abort. The completion handler calls finish after this frame's locals are gone, and abort
    // would otherwise touch dead objects.
    struct Clear {
        Job& job;
        ~Clear() { job.abort = nullptr; }
    } clear{*job};

    std::optional<vesk_common::ProxyRoute> route;
    // With a proxy these become its address, and the target's name is passed on to the proxy
    // rather than looked up here.
    std::string connectHost = target.host;
    std::uint16_t connectPort = target.port;
    if (proxy) {
        auto built = vesk_common::ProxyRoute::from_url(proxy->url, kDeadlineMs);
        if (auto* err = std::get_if<vesk_common::ProxyConnectError>(&built)) {
            co_return "proxy: " + err->display();
        }
        route = std::get<vesk_common::ProxyRoute>(std::move(built));
        // Separate credentials count only when both parts are filled in; otherwise the route stays
        // as its URL made it.
        if (!proxy->username.empty() && !proxy->password.empty()) {
            route->set_credentials(proxy->username, proxy->password);
        }
        std::tie(connectHost, connectPort) = route->host_and_port();
    }
    error_code ec;
    const auto endpoints = co_await resolver.async_resolve(connectHost, std::to_string(connectPort),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "cannot resolve " + connectHost + ": " + ec.message();
    }
    // Tries the resolved addresses in turn until one accepts.
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return "cannot connect to " + connectHost + ":" + std::to_string(connectPort) + ": " + ec.message();
    }
    if (!route) {
        co_return co_await overTunnel(socket, request, target);
    }
    switch (route->kind) {
    case vesk_common::ProxyKind::Socks5: {
        std::optional<socks5_client::Credentials> credentials;
        if (route->credentials) {
            credentials = socks5_client::Credentials{route->credentials->username, route->credentials->password};
        }
        // parseUrl took the brackets off, and they are needed again to tell an IPv6 address from
        // its port: "::1" and 443 give "[::1]:443".
        const std::string hostText = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
        auto r = co_await socks5_client::socks5_connect(socket, hostText + ":" + std::to_string(target.port),
                                                        credentials);
        if (auto* err = std::get_if<socks5_client::Socks5Error>(&r)) {
            co_return "proxy: " + err->display();
        }
        co_return co_await overTunnel(socket, request, target);
    }
    // CONNECT is used for plain http targets as well, so the exchange is the same as on a direct
    // connection.
    case vesk_common::ProxyKind::Http: {
        if (auto failed = co_await httpConnect(socket, *route, target)) {
            co_return *failed;
        }
        co_return co_await overTunnel(socket, request, target);
    }
    // Two layers: this TLS stream reaches the proxy and is checked against the proxy's name; for
    // an https target overTunnel puts a second one inside it.
    case vesk_common::ProxyKind::Https: {
        auto ctx = tlsContext();
        asio::ssl::stream<tcp::socket&> toProxy(socket, ctx);
        const auto [proxyHost, proxyPort] = route->host_and_port();
        (void)proxyPort;
        if (auto failed = co_await tlsHandshake(toProxy, proxyHost)) {
            co_return "proxy: " + *failed;
        }
        if (auto failed = co_await httpConnect(toProxy, *route, target)) {
            co_return *failed;
        }
        co_return co_await overTunnel(toProxy, request, target);
    }
    }
    co_return std::string("proxy: unknown kind");
}

} // namespace

// Returns at once; `done` is called later on the network thread, with a reply or an error text.
void sendRequest(Request request, std::optional<Proxy> proxy, int deadlineMs, std::function<void(Outcome)> done)
{
    asio::io_context& io = network().io();
    // The job is made on the network thread, so its state needs no lock. The deadline starts
    // counting there and covers everything from the lookup to the last byte.
    asio::post(io, [&io, request = std::move(request), proxy = std::move(proxy), deadlineMs,
                     done = std::move(done)]() mutable {
        auto job = std::make_shared<Job>(io);
        job->done = std::move(done);
        job->timer.expires_after(std::chrono::milliseconds(deadlineMs));
        // The handler shares ownership of the job. A cancelled timer arrives with an error set and
        // does nothing.
        job->timer.async_wait([job](error_code ec) {
            if (!ec) {
                job->finish(std::string("the request timed out"));
            }
        });
        network().requestStarted();
        asio::co_spawn(io, run(job, std::move(request), std::move(proxy)),
                       [job](std::exception_ptr error, Outcome outcome) {
                           // An exception out of the coroutine becomes an error text, so the
                           // caller still gets its one answer.
                           if (error) {
                               try {
                                   std::rethrow_exception(error);
                               } catch (const std::exception& e) {
                                   job->finish(std::string(e.what()));
                               } catch (...) {
                                   job->finish(std::string("the request failed"));
                               }
                           } else {
                               job->finish(std::move(outcome));
                           }
                           // Counted at the coroutine's end and not in finish, because after a
                           // timeout the coroutine still has to unwind its TLS streams.
                           network().requestEnded();
                       });
    });
}

// Works on the caller's thread, not the network thread. On failure it gives false and leaves
// `digest` untouched.
bool hmacSha1(const std::string& key, const unsigned char* message, std::size_t length,
              unsigned char (&digest)[net::kSha1Bytes])
{
    // Room for the longest digest the library knows; the length it reports is checked before the
    // copy into the fixed-size result.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    const bool hashed =
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, length, out, &outLength) != nullptr;
    // The core's threads live until the process ends, past the point where
    // leaks are counted; the crypto library's state for this thread goes now
    // and is made again on the next use.
    OPENSSL_thread_stop();
    if (!hashed || outLength != net::kSha1Bytes) {
        return false;
    }
    std::copy(out, out + net::kSha1Bytes, digest);
    return true;
}

} // namespace core::http

// C linkage and default visibility keep the name plain and exported, so it can be looked up once
// the module is loaded.
extern "C" __attribute__((visibility("default"))) const core::net::Module* pellora_core_net_module()
{
    // Static, so the pointer stays valid after the call; the two functions are given in the order
    // of Module's members.
    static const core::net::Module module{&core::http::sendRequest, &core::http::hmacSha1};
    return &module;
}
