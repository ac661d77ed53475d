/*
 * Turns proxy text into a route, finds the proxy's address, and builds and checks the HTTP CONNECT
 * exchange. ProxyRoute::from_url relies on parse_proxy_url and keeps host and port as text;
 * host_and_port splits that text again for proxy_addr and tls_server_name. For a tunnel,
 * connect_target_host_port gives a host in the form connect_request needs, and read_connect_reply
 * collects the answer and has parse_response_head judge it. Failures travel as ProxyConnectError
 * values inside the results.
 */
#include "vesk_common/proxy.h"
#include "vesk_common/base64.h"
#include "vesk_common/utf8.h"

#include "socks5_client/socks5_client.h"
#include "stream_timeout.h"
#include "stream_tls.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vesk_common {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

ProxyConnectError make(ProxyErrorKind kind, std::string text = {}, std::uint64_t number = 0)
{
    return ProxyConnectError{kind, {}, std::move(text), number};
}

ProxyConnectError io(Error e)
{
    return ProxyConnectError{ProxyErrorKind::IoError, std::move(e), {}, 0};
}

// These schemes accept loose slashes, treat a backslash as a slash, must have a host and get "/"
// for an empty path. socks5 is not among them, so it needs "//" and its host is neither decoded
// nor lowercased.
bool is_special(const std::string& scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::optional<std::uint16_t> default_port(const std::string& scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

std::string lower(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// Gives the text in sentence form, while debug() names the error kind. IoError takes its text from
// the nested io error; the other kinds use text or number. HttpCode200 stands for a reply whose
// code was not 200.
std::string ProxyConnectError::display() const
{
    switch (kind) {
    case ProxyErrorKind::IoError: return "IO Error: " + io.text;
    case ProxyErrorKind::TargetParseError: return "Target parse error: " + text;
    case ProxyErrorKind::HttpParseError: return "HTTP parse error: " + text;
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
        return "The maximum response header length is exceeded: " + std::to_string(number);
    case ProxyErrorKind::EndOfFile: return "The end of file is reached";
    case ProxyErrorKind::UrlBadScheme: return "The url is error: " + text;
    case ProxyErrorKind::UrlParseScheme: return "The url parse error: " + text;
    case ProxyErrorKind::NoHttpCode: return "No HTTP code was found in the response";
    case ProxyErrorKind::HttpCode200: return "The HTTP code is not equal 200: " + std::to_string(number);
    case ProxyErrorKind::AddressResolutionFailed: return "The proxy address resolution failed: " + text;
    case ProxyErrorKind::NativeTlsError: return "The native tls error: " + text;
    }
    return text;
}

std::string ProxyConnectError::debug() const
{
    switch (kind) {
    case ProxyErrorKind::IoError: return "IoError(" + std::string(error_kind_name(io.kind)) + ": " + io.text + ")";
    case ProxyErrorKind::TargetParseError: return "TargetParseError(\"" + text + "\")";
    case ProxyErrorKind::HttpParseError: return "HttpParseError(" + text + ")";
    case ProxyErrorKind::MaximumResponseHeaderLengthExceeded:
        return "MaximumResponseHeaderLengthExceeded(" + std::to_string(number) + ")";
    case ProxyErrorKind::EndOfFile: return "EndOfFile";
    case ProxyErrorKind::UrlBadScheme: return "UrlBadScheme(\"" + text + "\")";
    case ProxyErrorKind::UrlParseScheme: return "UrlParseScheme(" + text + ")";
    case ProxyErrorKind::NoHttpCode: return "NoHttpCode";
    case ProxyErrorKind::HttpCode200: return "HttpCode200(" + std::to_string(number) + ")";
    case ProxyErrorKind::AddressResolutionFailed: return "AddressResolutionFailed(\"" + text + "\")";
    case ProxyErrorKind::NativeTlsError: return "NativeTlsError(" + text + ")";
    }
    return text;
}

// Decodes "%41" to "A". A percent sign without two hex digits after it is copied as it is, so
// "100%" is unchanged, and "+" does not become a space.
std::string percent_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test comes first so that both digits are known to exist before they are read.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

ProxyResult<ProxyUrl> parse_proxy_url(const std::string& input)
{
    // Leading and trailing C0 controls and spaces are ignored, as a URL
    // parser does.
    std::size_t b = 0;
    std::size_t e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) {
        --e;
    }
    const std::string text = input.substr(b, e - b);

    ProxyUrl url;
    std::size_t i = 0;
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return make(ProxyErrorKind::UrlParseScheme, "relative URL without a base");
    }
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    if (i >= text.size() || text[i] != ':') {
        return make(ProxyErrorKind::UrlParseScheme, "relative URL without a base");
    }
    url.scheme = lower(text.substr(0, i));
    std::string rest = text.substr(i + 1);
    const bool special = is_special(url.scheme);
    if (special) {
        // Special schemes take any number of slashes (and backslashes).
        std::size_t s = 0;
        while (s < rest.size() && (rest[s] == '/' || rest[s] == '\\')) {
            ++s;
        }
        rest = rest.substr(s);
    } else if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
    } else {
        // An opaque path: the URL has no host.
        url.serialized = url.scheme + ":" + rest;
        // "localhost:1080" ends here too: "localhost" is a well-formed scheme and no "//" follows.
        return make(ProxyErrorKind::UrlBadScheme, url.serialized);
    }
    // The authority ends at the first slash, question mark or hash. When there is none, end is
    // npos and substr takes the whole rest.
    const std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string authority = rest.substr(0, end);
    const std::string path = end == std::string::npos ? "" : rest.substr(end);
    // The last "@" separates the user part from the host, and the first colon in the user part
    // separates name from password. "u:p@ss@h" gives user "u", password "p@ss" and host "h".
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = userinfo.find(':');
        url.username = userinfo.substr(0, colon);
        if (colon != std::string::npos) {
            url.password = userinfo.substr(colon + 1);
            // Kept apart from the password text so that "u:@h", with an empty password, differs
            // from "u@h", with none.
            url.has_password = true;
        }
    }
    std::string port_text;
    bool has_port_colon = false;
    // An IPv6 address holds colons of its own, so it must be cut out by its brackets before a port
    // is looked for.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return make(ProxyErrorKind::UrlParseScheme, "invalid IPv6 address");
        }
        boost::system::error_code ec;
        const auto v6 = asio::ip::make_address_v6(authority.substr(1, close - 1), ec);
        if (ec) {
            return make(ProxyErrorKind::UrlParseScheme, "invalid IPv6 address");
        }
        // Writing the parsed address back normalises it: "[0:0:0:0:0:0:0:1]" becomes "[::1]".
        url.host = "[" + v6.to_string() + "]";
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return make(ProxyErrorKind::UrlParseScheme, "invalid port number");
            }
            has_port_colon = true;
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            has_port_colon = true;
            port_text = authority.substr(colon + 1);
        }
        if (special) {
            // Decoding comes before the character check, so an escaped delimiter is caught as
            // well: "a%2Fb" becomes "a/b" and is rejected.
            url.host = lower(percent_decode(url.host));
            if (url.host.find_first_of(" #%/:<>?@[\\]^|") != std::string::npos) {
                return make(ProxyErrorKind::UrlParseScheme, "invalid domain character");
            }
        }
    }
    if (special && url.host.empty()) {
        return make(ProxyErrorKind::UrlParseScheme, "empty host");
    }
    url.has_host = true;
    if (has_port_colon && !port_text.empty()) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The pointer test rejects trailing text such as "80a", and from_chars itself reports
        // numbers too large for unsigned.
        if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || value > 65535) {
            return make(ProxyErrorKind::UrlParseScheme, "invalid port number");
        }
        if (default_port(url.scheme) != value) {
            url.port = static_cast<std::uint16_t>(value);
        }
    }
    url.serialized = url.scheme + "://";
    if (!url.username.empty() || url.has_password) {
        url.serialized += url.username + (url.has_password ? ":" + url.password : "") + "@";
    }
    url.serialized += url.host + (url.port ? ":" + std::to_string(*url.port) : "") + (path.empty() && special ? "/" : path);
    return url;
}

ProxyResult<ProxyRoute> ProxyRoute::from_url(const std::string& text, std::uint64_t timeout_ms)
{
    auto parsed = parse_proxy_url(text);
    if (auto* err = std::get_if<ProxyConnectError>(&parsed); err && err->kind == ProxyErrorKind::UrlParseScheme) {
        parsed = parse_proxy_url("socks5://" + text);
    }
    if (auto* err = std::get_if<ProxyConnectError>(&parsed)) {
        return *err;
    }
    const ProxyUrl& url = std::get<ProxyUrl>(parsed);
    ProxyRoute route;
    if (url.scheme == "http" || url.scheme == "https") {
        route.kind = url.scheme == "http" ? ProxyKind::Http : ProxyKind::Https;
        // The default port is absent here because the parser dropped it; host_and_port puts back
        // 80 or 443 according to the kind.
        route.host_text = url.host + (url.port ? ":" + std::to_string(*url.port) : "");
    } else if (url.scheme == "socks5") {
        route.kind = ProxyKind::Socks5;
        route.host_text = url.host;
        route.socks_port = url.port.value_or(1080);
    } else {
        return make(ProxyErrorKind::UrlBadScheme, url.scheme);
    }
    // A user name without a colon sets no credentials. Decoding happens only now, after the split,
    // so an escaped "%3A" in the name cannot be taken for the separator.
    if (url.has_password) {
        route.credentials = ProxyCredentials{percent_decode(url.username), percent_decode(url.password)};
    }
    route.timeout_ms = timeout_ms;
    return route;
}

// Returns the host without brackets, as make_address needs it. For HTTP and HTTPS a missing or
// unusable port falls back to the default, so "p:99999" gives 80 or 443 and no error.
std::pair<std::string, std::uint16_t> ProxyRoute::host_and_port() const
{
    if (kind == ProxyKind::Socks5) {
        std::string host = host_text;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        return {host, socks_port};
    }
    const std::uint16_t fallback = kind == ProxyKind::Http ? 80 : 443;
    std::string host = host_text;
    std::string port_text;
    if (!host.empty() && host.front() == '[') {
        // The port follows the bracket, never a colon inside the address.
        const auto close = host.find(']');
        // For "[::1]:8080" the bracket closes at index 4, the port text starts at index 6, and the
        // host becomes the 3 characters "::1".
        port_text = close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':'
                        ? host.substr(close + 2)
                        : std::string();
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        port_text = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    std::string_view digits = port_text;
    // std::from_chars does not accept a plus sign, so one leading "+" is taken off first.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool ok = !digits.empty() && ec == std::errc{} && ptr == digits.data() + digits.size() && value <= 65535;
    return {host, ok ? static_cast<std::uint16_t>(value) : fallback};
}

// The route must outlive the awaitable, because kind and host_text are read again after
// resolve_host resumes.
asio::awaitable<ProxyResult<tcp::endpoint>> ProxyRoute::proxy_addr(std::shared_ptr<std::function<void()>> cancel) const
{
    detail::log_line("vesk_common::proxy", 2 /* info */, "Resolving socket address");
    const auto [host, port] = host_and_port();
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    // A literal address is used directly, without a name lookup.
    if (!ec) {
        co_return tcp::endpoint(literal, port);
    }
    if (!cancel) {
        // A do-nothing callback stands in for a missing one, so resolve_host is given a non-null
        // pointer.
        cancel = std::make_shared<std::function<void()>>([] {});
    }
    const std::string port_text = std::to_string(port);
    auto results = co_await detail::resolve_host(host, port_text, cancel);
    if (!results) {
        co_return io(results.error());
    }
    // A lookup that succeeds with no addresses is still a failure, and its error kind depends on
    // the proxy kind.
    if (results.value().empty()) {
        if (kind == ProxyKind::Socks5) {
            co_return make(ProxyErrorKind::UrlParseScheme, "empty host");
        }
        co_return make(ProxyErrorKind::AddressResolutionFailed, host_text);
    }
    // Only the first address is used; the others are not returned to the caller.
    co_return results.value().front();
}

std::string ProxyRoute::tls_server_name() const
{
    // The name comes without port or brackets, the same host that proxy_addr resolves.
    return host_and_port().first;
}

ProxyResult<std::pair<std::string, std::uint16_t>> connect_target_host_port(const std::string& target)
{
    auto parsed = socks5_client::parse_target_addr(target);
    if (auto* err = std::get_if<socks5_client::Socks5Error>(&parsed)) {
        return make(ProxyErrorKind::TargetParseError, err->display());
    }
    const auto& t = std::get<socks5_client::Socks5Target>(parsed);
    if (t.is_domain()) {
        return std::pair{t.domain, t.port};
    }
    const auto address = t.ip->address();
    // IPv6 gets brackets because connect_request appends ":" and the port: "[::1]:443" is clear,
    // "::1:443" is not.
    return std::pair{address.is_v6() ? "[" + address.to_string() + "]" : address.to_string(), t.port};
}

// Joins name and password with a colon and encodes the result: "user" and "pass" give
// "dXNlcjpwYXNz".
std::string basic_auth_value(const ProxyCredentials& credentials)
{
    const std::string plain = credentials.username + ":" + credentials.password;
    return to_base64({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
}

std::string connect_request(const ProxyRoute& route, const std::string& host, std::uint16_t port)
{
    // The host is used as given, so an IPv6 address must already be in brackets. The same text
    // serves as request target and Host header.
    const std::string authority = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (route.credentials) {
        request += "Proxy-Authorization: Basic " + basic_auth_value(*route.credentials) + "\r\n";
    }
    // The empty line ends the request head; without it the proxy would go on waiting for headers.
    request += "\r\n";
    return request;
}

// Returns the status code when the whole head is well formed, otherwise a description of the first
// problem. For "HTTP/1.1 200 OK" the space is at index 8, the code at 9 to 11, the CR at 15, and
// the headers start at 17.
std::variant<std::uint16_t, std::string> parse_response_head(const std::string& head, std::size_t max_headers)
{
    auto is_tchar = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    std::size_t pos = 0;
    auto line_end = [&](std::size_t from) -> std::optional<std::size_t> {
        const auto lf = head.find('\n', from);
        // Lines must end in CR LF. A line feed at the very start of the line leaves no room for
        // the CR, and testing for it first also keeps lf - 1 from going below zero.
        if (lf == std::string::npos || lf == from || head[lf - 1] != '\r') {
            return std::nullopt;
        }
        return lf - 1;
    };
    // The size test comes before head[7] is read and also covers the read of head[8] below.
    if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 9 || (head[7] != '0' && head[7] != '1')) {
        return std::string("invalid HTTP version");
    }
    pos = 8;
    if (head[pos] != ' ') {
        return std::string("invalid HTTP version");
    }
    ++pos;
    if (pos + 3 > head.size() || !std::isdigit(static_cast<unsigned char>(head[pos]))
        || !std::isdigit(static_cast<unsigned char>(head[pos + 1])) || !std::isdigit(static_cast<unsigned char>(head[pos + 2]))) {
        return std::string("invalid response status");
    }
    const auto code = static_cast<std::uint16_t>(std::stoi(head.substr(pos, 3)));
    pos += 3;
    auto status_end = line_end(pos);
    if (!status_end) {
        return std::string("invalid new line");
    }
    // The reason text may be missing, but whatever follows the three digits must start with a
    // space, so "2000" is rejected.
    if (*status_end != pos && head[pos] != ' ') {
        return std::string("invalid response status");
    }
    pos = *status_end + 2;
    std::size_t headers = 0;
    for (;;) {
        // pos is at most head.size() here, which compare allows. If the empty line is missing, the
        // comparison fails at the end of the text and line_end reports the error.
        if (head.compare(pos, 2, "\r\n") == 0) {
            break;
        }
        auto end = line_end(pos);
        if (!end) {
            return std::string("invalid new line");
        }
        const std::string line = head.substr(pos, *end - pos);
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            return std::string("invalid header name");
        }
        for (std::size_t k = 0; k < colon; ++k) {
            // A space is not allowed in a name, so this also rejects continuation lines that begin
            // with one and names with a space before the colon.
            if (!is_tchar(static_cast<unsigned char>(line[k]))) {
                return std::string("invalid header name");
            }
        }
        for (std::size_t k = colon + 1; k < line.size(); ++k) {
            const auto c = static_cast<unsigned char>(line[k]);
            // Tabs and bytes from 0x80 up are allowed in a value; other control characters are
            // not.
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return std::string("invalid header value");
            }
        }
        // The count is raised before the test, so exactly max_headers headers still pass.
        if (++headers > max_headers) {
            return std::string("too many headers");
        }
        pos = *end + 2;
    }
    return code;
}

// Reads up to the empty line that ends the reply head. The stream must outlive the awaitable. On
// success it stands at the first byte after the head, ready for tunnel data.
asio::awaitable<ProxyResult<std::monostate>> read_connect_reply(ByteStream& stream)
{
    std::string reply;
    for (;;) {
        std::string line;
        bool got_any = false;
        for (;;) {
            std::uint8_t byte = 0;
            // Reading one byte at a time is deliberate: a larger read could swallow tunnel bytes
            // that follow the head, and there is no way here to hand them back.
            auto n = co_await stream.read_some(&byte, 1);
            if (!n) {
                co_return io(n.error());
            }
            if (n.value() == 0) {
                break;
            }
            got_any = true;
            line.push_back(static_cast<char>(byte));
            // The unfinished line counts too, so a peer that never sends a line feed is stopped as
            // well. The size grows by one per byte, so the reported number is the limit plus one.
            if (reply.size() + line.size() > max_connect_reply) {
                co_return make(ProxyErrorKind::MaximumResponseHeaderLengthExceeded, {}, reply.size() + line.size());
            }
            if (byte == '\n') {
                break;
            }
        }
        // If the stream ends in the middle of a line, that part is appended first, and the next
        // pass reads nothing and reports the end here.
        if (!got_any) {
            co_return make(ProxyErrorKind::EndOfFile);
        }
        // Checking line by line cuts no character in half, because a line feed byte never occurs
        // inside a multi-byte UTF-8 sequence.
        if (!is_valid_utf8(line)) {
            co_return io(Error{ErrorKind::InvalidData, "stream did not contain valid UTF-8"});
        }
        reply += line;
        if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) {
            break;
        }
    }
    auto parsed = parse_response_head(reply);
    if (auto* description = std::get_if<std::string>(&parsed)) {
        co_return make(ProxyErrorKind::HttpParseError, *description);
    }
    const auto code = std::get<std::uint16_t>(parsed);
    // Only 200 opens the tunnel; other success codes such as 204 are reported as errors with their
    // number.
    if (code != 200) {
        co_return make(ProxyErrorKind::HttpCode200, {}, code);
    }
    co_return std::monostate{};
}

} // namespace vesk_common
