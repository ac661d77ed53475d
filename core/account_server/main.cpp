// account_server [--port N]: the local account server for tests and for
// trying the account pages by hand. Listens on 127.0.0.1, prints its base URL
// as the first line, takes its accounts, faults and seed data from the
// "account" area of the stand-in's answers file in this HOME, and writes one
// line per request to account_requests.jsonl beside it (secrets as "***").

#include "account_api.h"

#include "core/stand_in.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using account_server::Json;

// Each connection is a coroutine on one io_context that only main's thread runs, so the shared Api
// needs no lock. serve reads a request, logs it, looks for a fault set for its method and path,
// and then answers from the fault or through Api::handle. A fault can delay or drop the
// connection, replace the answer before the Api sees the request, or bend the reply the Api has
// made. The Api is seeded once at start-up, while the answers are asked for again on each request.
constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;

// A '%' without two hex digits after it is copied as it stands: "%41+b" gives "A b", and "5%"
// stays "5%".
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both digits were checked, so stoi cannot throw. The skip of two and the loop's own
            // step pass all three characters.
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits on '&' and '=' before decoding, so "%26" and "%3D" stay part of a key or value. Order and
// repeated keys are kept: "a=1&&b" gives ("a", "1") and ("b", "").
account_server::Query parseQuery(const std::string& text)
{
    account_server::Query query;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(at, end - at);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            // Only the first '=' separates, so "a=b=c" gives "a" and "b=c". Without one, substr up
            // to npos takes the whole pair as the key.
            query.emplace_back(percentDecode(pair.substr(0, eq)),
                               eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
        at = end + 1;
    }
    return query;
}

std::string gzip(const std::string& data)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for this stream, so a single deflate call with Z_FINISH has
    // room for everything; the string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void logRequest(const account_server::Request& r)
{
    Json query = Json::array();
    for (const auto& [key, value] : r.query) {
        query.push_back(Json::array({key, key == "code" ? "***" : value}));
    }
    Json headers = Json::object();
    for (const auto& [name, value] : r.headers) {
        headers[name] = name == "authorization" ? account_server::maskBearer(value) : value;
    }
    Json body = Json::parse(r.body, nullptr, false);
    body = body.is_discarded() ? Json(r.body) : account_server::maskSecrets(std::move(body));
    const Json line{{"method", r.method}, {"path", r.path}, {"query", query}, {"headers", headers}, {"body", body}};
    std::error_code ec;
    std::filesystem::create_directories(core::stateDirectory(), ec);
    std::ofstream out(core::stateDirectory() / "account_requests.jsonl", std::ios::app);
    // The replace handler puts U+FFFD for invalid UTF-8. With the default handler dump would throw
    // on such a header, query value or body.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

// A fault that stands for the whole answer, so the request changes nothing.
bool replacesAnswer(const core::answers::Fault& fault)
{
    return fault.status || fault.error || fault.body == "not_json";
}

// An error text wins over the body kind, and the status falls back to 200: a fault with only an
// error answers 200 with {"error": ...}, one with only a status answers with an empty body.
account_server::Reply faultReply(const core::answers::Fault& fault)
{
    account_server::Reply reply;
    reply.status = static_cast<int>(fault.status.value_or(200));
    if (fault.error) {
        reply.body = Json{{"error", *fault.error}}.dump();
    } else if (fault.body == "not_json") {
        reply.body = "this is not JSON";
        reply.contentType = "text/plain";
    }
    return reply;
}

// Works on a reply the Api has already made, so the request's effects stay even though the client
// gets a damaged answer.
void bendBody(const core::answers::Fault& fault, account_server::Reply& reply)
{
    if (fault.body == "bad_utf8") {
        // Every text value starts with bytes that are no UTF-8.
        std::string bent;
        for (std::size_t i = 0; i < reply.body.size(); ++i) {
            // The three characters are a key's closing quote, the colon and the value's opening
            // quote, as compact JSON writes them: in {"a":"b"} the two bad bytes land just before
            // b.
            if (reply.body.compare(i, 3, "\":\"") == 0) {
                bent += "\":\"\xff\xfe";
                i += 2;
            } else {
                bent.push_back(reply.body[i]);
            }
        }
        reply.body = bent;
    } else if (fault.body == "no_total" && reply.paged) {
        Json parsed = Json::parse(reply.body, nullptr, false);
        if (parsed.is_object()) {
            parsed.erase("total");
            reply.body = parsed.dump();
        }
    } else if (fault.body == "huge_total" && reply.paged) {
        // Claims a billion entries but carries an empty page, so a client that trusts the total
        // would go on asking.
        reply.body = Json{{"total", 1000000000}, {"data", Json::array()}}.dump();
    }
}

// The coroutine owns the socket, so the connection closes when it returns. The Api is held by
// reference and has to outlive it.
asio::awaitable<void> serve(tcp::socket socket, account_server::Api& api, std::string base)
{
    beast::flat_buffer buffer;
    for (;;) {
        // A parser takes one message, so each request gets a new one. The buffer outlives the
        // loop's rounds because a read may already hold the start of the next request.
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kMaxRequestBody);
        boost::system::error_code ec;
        co_await bhttp::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // Also the normal way out, when the client closes a kept-alive connection. A body over the
        // limit ends here too, without a reply.
        if (ec) {
            co_return;
        }
        const auto& req = parser.get();
        account_server::Request r;
        r.method = std::string(req.method_string());
        const std::string target(req.target());
        const auto q = target.find('?');
        r.path = percentDecode(target.substr(0, q));
        if (q != std::string::npos) {
            r.query = parseQuery(target.substr(q + 1));
        }
        for (const auto& field : req) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // A header sent twice keeps its last value, since the lower-case name is the key.
            r.headers[name] = std::string(field.value());
        }
        r.body = req.body();
        r.base = base;
        // Logged before faults are applied, so delayed, dropped and replaced requests show up too.
        logRequest(r);

        const auto answers = core::answers::current();
        const auto& faults = answers->account.faults;
        // The key is the method, a space and the decoded path without the query, such as "GET
        // /some/path".
        const auto fault = faults.find(r.method + " " + r.path);
        account_server::Reply reply;
        if (fault != faults.end()) {
            if (fault->second.delayMs > 0) {
                asio::steady_timer timer(socket.get_executor());
                timer.expires_after(std::chrono::milliseconds(fault->second.delayMs));
                // Only this coroutine waits; other connections are served meanwhile. A drop comes
                // after the delay when a fault has both.
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            if (fault->second.drop) {
                socket.close(ec);
                co_return;
            }
        }
        if (fault != faults.end() && replacesAnswer(fault->second)) {
            reply = faultReply(fault->second);
        } else {
            reply = api.handle(r, answers->account);
            if (fault != faults.end()) {
                bendBody(fault->second, reply);
            }
        }

        bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
        res.set(bhttp::field::server, "account_server");
        res.set(bhttp::field::content_type, reply.contentType);
        res.keep_alive(req.keep_alive());
        const auto accept = r.headers.find("accept-encoding");
        if (!reply.body.empty() && accept != r.headers.end() && accept->second.find("gzip") != std::string::npos) {
            res.set(bhttp::field::content_encoding, "gzip");
            res.body() = gzip(reply.body);
        } else {
            res.body() = reply.body;
        }
        // Sets Content-Length from the body, so it must follow the choice between plain and gzip.
        res.prepare_payload();
        co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !res.keep_alive()) {
            // Ends the sending side first, so the client sees the end of the stream after the
            // reply.
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

// Starts a detached serve for each connection and goes straight back to accepting. A failed accept
// ends the loop, but connections already running go on.
asio::awaitable<void> listen(tcp::acceptor& acceptor, account_server::Api& api, std::string base)
{
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), api, base), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Port 0 lets the system pick a free one, which is why the base URL is built from the
    // acceptor's local endpoint after binding.
    unsigned short port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: account_server [--port N]\n";
            return 2;
        }
    }
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(at, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        std::cerr << "account_server: cannot listen on 127.0.0.1:" << port << ": " << ec.message() << '\n';
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    account_server::Api api(core::answers::current()->account);
    // Printed once the socket is listening, and flushed by endl, so a parent process that reads
    // this line can connect at once.
    std::cout << base << std::endl;

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping the context makes run return without waiting for open connections.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    asio::co_spawn(io, listen(acceptor, api, base), asio::detached);
    io.run();
    return 0;
}
