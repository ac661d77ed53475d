/*
 * Finds the public IPv6 address of this machine and keeps it in a process-wide cache as
 * "[address]:port" text. A detection run first asks the kernel which source address it would use,
 * then queries the STUN servers in parallel, and the first good answer replaces the local finding.
 * Runs are held at least a minute apart by a start time kept in the same cache. One mutex guards
 * the address, the start time and the replaceable clock, and it is released before any network
 * work. An eventfd lets the winning query or a stop request wake the others.
 */
#include "common/public_ipv6.h"

#include "vesk_common/logging.h"
#include "vesk_common/logging_macros.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sodium.h>
#include <spdlog/spdlog.h>

namespace common {
namespace {

// STUN protocol values in host byte order; put16 and get16 convert to and from the big-endian form
// on the wire.
constexpr std::uint32_t MAGIC_COOKIE = 0x2112A442;
constexpr std::uint16_t BINDING_REQUEST = 0x0001;
constexpr std::uint16_t BINDING_SUCCESS = 0x0101;
constexpr std::uint16_t ATTR_MAPPED_ADDRESS = 0x0001;
constexpr std::uint16_t ATTR_XOR_MAPPED_ADDRESS = 0x0020;
constexpr std::uint16_t ATTR_SOFTWARE = 0x8022;
constexpr std::size_t HEADER = 20;
// A longer datagram is cut off by recvfrom, and the parser then rejects it because its stated
// length exceeds the bytes received.
constexpr std::size_t MAX_DATAGRAM = 1500;
constexpr auto DETECTION_INTERVAL = std::chrono::seconds(60);

spdlog::logger& log()
{
    static auto logger = vesk_common::target_logger("libpellora::common");
    return *logger;
}

struct Cache {
    std::mutex lock;
    std::optional<std::string> address;
    std::optional<std::chrono::steady_clock::time_point> last_start;
    MonotonicClock clock;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

// Takes the cache lock itself, so it must not be called with that lock held: std::mutex is not
// recursive. The clock is copied and called after the lock is released, which lets it use the
// cache functions.
std::chrono::steady_clock::time_point now()
{
    MonotonicClock clock;
    {
        std::lock_guard guard(cache().lock);
        clock = cache().clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

// High byte first: 0x2112 is appended as 0x21, 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Does no bounds check; the caller must know that at + 1 lies inside the buffer.
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The brackets separate the colons of the address from the one before the port, as in
// "[2001:db8::1]:3478". The port is expected in host order.
std::string format_v6(const std::uint8_t (&address)[16], std::uint16_t port)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address, text, sizeof text);
    // Appended piece by piece: "[" + string trips a false GCC 12 warning at -O3.
    std::string out = "[";
    out.append(text);
    out.append("]:");
    out.append(std::to_string(port));
    return out;
}

std::string format_sockaddr(const sockaddr_in6& address)
{
    std::uint8_t bytes[16];
    std::memcpy(bytes, &address.sin6_addr, 16);
    return format_v6(bytes, ntohs(address.sin6_port));
}

// "host:port", "[v6]:port" -> the first IPv6 address of the host.
vesk_common::Result<sockaddr_in6> resolve_ipv6(const std::string& server)
{
    const vesk_common::Error failure{vesk_common::ErrorKind::NotFound,
                                     "Failed to resolve STUN ipv6 server address: " + server};
    std::string host;
    std::string port;
    if (!server.empty() && server.front() == '[') {
        const auto close = server.find(']');
        // Requires a colon right behind the bracket, and tests the length before indexing. For
        // "[2001:db8::1]:3478" the bracket is at 12, so the host is the 11 characters from 1 and
        // the port starts at 14.
        if (close == std::string::npos || close + 1 >= server.size() || server[close + 1] != ':') {
            return failure;
        }
        host = server.substr(1, close - 1);
        port = server.substr(close + 2);
    } else {
        // The last colon splits host and port. An IPv6 literal therefore needs brackets: a bare
        // "2001:db8::1" would be read as host "2001:db8:" and port "1".
        const auto colon = server.rfind(':');
        if (colon == std::string::npos) {
            return failure;
        }
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    addrinfo hints {};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // The first try accepts numeric addresses only, so a literal needs no name lookup. If it
    // fails, the flag is dropped and the name is resolved.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        hints.ai_flags = AI_NUMERICSERV;
        found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
            return failure;
        }
    }
    std::optional<sockaddr_in6> address;
    for (auto* entry = found; entry != nullptr && !address; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            // Copied out because the list it points into is freed below.
            address = *reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        }
    }
    ::freeaddrinfo(found);
    if (!address) {
        return failure;
    }
    return *address;
}

// Owns one descriptor and closes it on every way out. Copying is off because two owners would
// close the same number twice. A failed open leaves -1, which bound_socket reports.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so call it straight after the failed system call, before anything else can change
// the value.
vesk_common::Error io_error(const std::string& what)
{
    return {vesk_common::ErrorKind::Other, what + ": " + std::strerror(errno)};
}

// Binds to the wildcard address with port 0, so the kernel picks a free port. The returned
// descriptor still belongs to the Socket and must not outlive it.
vesk_common::Result<int> bound_socket(Socket& socket)
{
    if (socket.fd() < 0) {
        return io_error("socket");
    }
    sockaddr_in6 any {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        return io_error("bind");
    }
    return socket.fd();
}

// Tests the top three bits for 001, the range 2000::/3. A first byte of 0x2A gives 0x20 and
// passes; 0xFE (link-local) and 0xFD (unique local) both give 0xE0 and fail.
bool global_unicast(const in6_addr& address)
{
    return (address.s6_addr[0] & 0xE0) == 0x20;
}

// Any failure is logged as a warning and leaves the cache alone; the STUN queries run afterwards
// regardless.
void local_check(const std::string& server)
{
    Socket socket;
    auto fail = [](const std::string& text) { PELLORA_LOG(log(), warn, "Failed to bind IPv6 socket: {}", text); };
    auto bound = bound_socket(socket);
    if (!bound) {
        fail(bound.error().text);
        return;
    }
    auto target = resolve_ipv6(server);
    if (!target) {
        fail(target.error().text);
        return;
    }
    // Connecting a UDP socket sends no packet. It makes the kernel choose a route and a source
    // address, which getsockname then reads.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target.value()), sizeof(sockaddr_in6)) != 0) {
        fail(io_error("connect").text);
        return;
    }
    sockaddr_in6 local {};
    socklen_t length = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        fail(io_error("getsockname").text);
        return;
    }
    if (local.sin6_family == AF_INET6 && global_unicast(local.sin6_addr)) {
        const std::string text = format_sockaddr(local);
        {
            // The inner block releases the lock before logging.
            std::lock_guard guard(cache().lock);
            cache().address = text;
        }
        PELLORA_LOG(log(), debug, "Found public IPv6 address locally: {}", text);
    }
}

// One query that the race can stop early through `cancel` (an eventfd).
vesk_common::Result<std::pair<std::string, std::string>> query(const std::string& server,
                                                               const Ipv6DetectionSettings& settings, int cancel)
{
    Socket socket;
    auto bound = bound_socket(socket);
    if (!bound) {
        return bound.error();
    }
    auto target = resolve_ipv6(server);
    if (!target) {
        return target.error();
    }
    std::uint8_t transaction[12];
    // One random identifier serves all resends of this query, so a late answer to an earlier send
    // is still recognised.
    randombytes_buf(transaction, sizeof transaction);
    const auto request = stun::binding_request(transaction);
    const auto deadline = std::chrono::steady_clock::now() + settings.give_up_after;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::sendto(socket.fd(), request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&target.value()), sizeof(sockaddr_in6)) < 0) {
            return io_error("send");
        }
        // Capping at the deadline keeps the last wait from overrunning it. With a retry of 500 ms
        // and a limit of 1200 ms, requests go out at about 0, 500 and 1000 ms and waiting ends at
        // 1200.
        const auto resend_at = std::min(deadline, std::chrono::steady_clock::now() + settings.retry_interval);
        for (;;) {
            // The remaining time is computed anew on each turn, so stray packets or signals do not
            // extend the wait. Less than a millisecond rounds down to 0 and leads to the next
            // send.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                resend_at - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {cancel, POLLIN, 0}};
            // Without a cancel descriptor just the first entry is polled, and the second keeps its
            // zero revents.
            const int ready = ::poll(fds, cancel >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                return io_error("poll");
            }
            // Looked at before the socket, so cancellation wins when both are readable.
            if (cancel >= 0 && (fds[1].revents & POLLIN) != 0) {
                return vesk_common::Error{vesk_common::ErrorKind::Interrupted, "cancelled"};
            }
            if (ready <= 0 || (fds[0].revents & POLLIN) == 0) {
                continue;
            }
            std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
            sockaddr_in6 from {};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n <= 0) {
                continue;
            }
            buffer.resize(static_cast<std::size_t>(n));
            auto mapped = stun::parse_binding_response(buffer, transaction);
            // Unrelated or malformed packets are skipped and the wait goes on with the time left.
            if (!mapped) {
                continue;  // not our answer
            }
            // A matching answer with an IPv4 address ends the query at once, since asking the same
            // server again would not help here.
            if (!mapped->ipv6) {
                return vesk_common::Error{vesk_common::ErrorKind::InvalidData,
                                          "STUN server returned non-IPv6 address: " + mapped->text};
            }
            return std::make_pair(mapped->text, server);
        }
    }
    return vesk_common::Error{vesk_common::ErrorKind::TimedOut, "STUN request to " + server + " timed out"};
}

// Adds 1 to the eventfd counter. The queries poll it without reading, so it stays readable and a
// single write reaches every one of them, including one that starts polling later.
void signal_cancel(int cancel)
{
    const std::uint64_t one = 1;
    if (cancel >= 0) {
        (void)!::write(cancel, &one, sizeof one);
    }
}

// Runs one query per server at once; the first success wins and stops the
// rest, otherwise the error of the last to fail. A stop ends them all.
void query_stun_servers_ipv6(const Ipv6DetectionSettings& settings, std::stop_token stop)
{
    // If this fails the value is -1: the queries then cannot be cut short and run until an answer,
    // an error or their own time limit.
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    std::mutex lock;
    std::optional<std::pair<std::string, std::string>> winner;
    std::optional<vesk_common::Error> last_error;
    std::vector<std::thread> workers;
    for (const auto& server : settings.servers) {
        // The workers refer to locals of this function, which holds because all are joined before
        // it returns.
        workers.emplace_back([&, server] {
            auto result = query(server, settings, cancel);
            // Taken after the query has finished; locking earlier would make the servers wait for
            // one another.
            std::lock_guard guard(lock);
            if (result) {
                if (!winner) {
                    winner = result.value();
                    signal_cancel(cancel);
                }
            } else if (!winner && result.error().kind != vesk_common::ErrorKind::Interrupted) {
                // Cancelled queries and failures after a win are left out, so the logged error is
                // a real cause and not a side effect of stopping.
                last_error = result.error();
            }
        });
    }
    {
        // The block ends the callback before the descriptor is closed: its destructor waits for a
        // running callback, so no write can hit a closed or reused number. If a stop was already
        // requested, it fires immediately.
        std::stop_callback on_stop(stop, [cancel] { signal_cancel(cancel); });
        for (auto& worker : workers) {
            worker.join();
        }
    }
    if (cancel >= 0) {
        ::close(cancel);
    }
    // A stop without a result is not logged as a failure. An address found before the stop is
    // still stored below.
    if (!winner && stop.stop_requested()) {
        return;
    }
    if (winner) {
        {
            std::lock_guard guard(cache().lock);
            // On failure this line is not reached, so an address from local_check or from an
            // earlier run stays in the cache.
            cache().address = winner->first;
        }
        PELLORA_LOG(log(), debug, "Found public IPv6 address via STUN server {}: {}", winner->second, winner->first);
    } else {
        PELLORA_LOG(log(), err, "Failed to get public IPv6 address: {}",
                    last_error ? last_error->text : std::string("no STUN server configured"));
    }
}

} // namespace

namespace stun {

std::vector<std::uint8_t> binding_request(const std::uint8_t (&transaction)[12])
{
    static constexpr std::string_view software = "Pellora";
    // Attributes are padded to a multiple of four: 7 characters become (7 + 3) / 4 * 4 = 8.
    const std::size_t padded = (software.size() + 3) / 4 * 4;
    std::vector<std::uint8_t> out;
    put16(out, BINDING_REQUEST);
    // Counts what follows the 20-byte header: 4 bytes of attribute header plus 8 of padded text
    // make 12, for a request of 32 bytes.
    put16(out, static_cast<std::uint16_t>(4 + padded));
    put16(out, static_cast<std::uint16_t>(MAGIC_COOKIE >> 16));
    put16(out, static_cast<std::uint16_t>(MAGIC_COOKIE));
    out.insert(out.end(), transaction, transaction + 12);
    put16(out, ATTR_SOFTWARE);
    // The attribute states its unpadded length, 7, while the message length above includes the
    // padding.
    put16(out, static_cast<std::uint16_t>(software.size()));
    out.insert(out.end(), software.begin(), software.end());
    out.resize(out.size() + padded - software.size(), 0);
    return out;
}

// Returns nothing for a packet that is not a well-formed success answer to this transaction. The
// XOR form of the address is preferred; the plain form is a fallback.
std::optional<Mapped> parse_binding_response(const std::vector<std::uint8_t>& b, const std::uint8_t (&transaction)[12])
{
    if (b.size() < HEADER || get16(b, 0) != BINDING_SUCCESS) {
        return std::nullopt;
    }
    const std::size_t length = get16(b, 2);
    // Checked before any attribute is read, so end cannot lie beyond the buffer. Extra bytes after
    // the stated length are ignored.
    if (length % 4 != 0 || HEADER + length > b.size()) {
        return std::nullopt;
    }
    const std::uint32_t cookie = (std::uint32_t(get16(b, 4)) << 16) | get16(b, 6);
    // Ties the answer to our request; a reply carrying another identifier is refused.
    if (cookie != MAGIC_COOKIE || std::memcmp(&b[8], transaction, 12) != 0) {
        return std::nullopt;
    }
    std::optional<Mapped> plain;
    std::size_t at = HEADER;
    const std::size_t end = HEADER + length;
    while (at + 4 <= end) {
        const std::uint16_t type = get16(b, at);
        const std::size_t size = get16(b, at + 2);
        const std::size_t value = at + 4;
        // An attribute that claims to run past the message makes the whole answer invalid.
        if (value + size > end) {
            return std::nullopt;
        }
        // Eight bytes cover the family, the port and an IPv4 address, so the reads below stay
        // inside the attribute. IPv6 needs 20 and is tested separately.
        if ((type == ATTR_XOR_MAPPED_ADDRESS || type == ATTR_MAPPED_ADDRESS) && size >= 8) {
            const bool xored = type == ATTR_XOR_MAPPED_ADDRESS;
            const std::uint8_t family = b[value + 1];
            std::uint16_t port = get16(b, value + 2);
            if (xored) {
                // The port is masked with the upper half of the cookie: 3478 is 0x0D96 and travels
                // as 0x2C84.
                port ^= static_cast<std::uint16_t>(MAGIC_COOKIE >> 16);
            }
            std::uint8_t mask[16];
            for (int i = 0; i < 4; ++i) {
                mask[i] = static_cast<std::uint8_t>(MAGIC_COOKIE >> (24 - 8 * i));
            }
            std::memcpy(mask + 4, transaction, 12);
            Mapped mapped;
            if (family == 0x01 && size >= 8) {
                std::uint8_t a[4];
                for (int i = 0; i < 4; ++i) {
                    a[i] = static_cast<std::uint8_t>(b[value + 4 + i] ^ (xored ? mask[i] : 0));
                }
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, a, text, sizeof text);
                mapped.text = std::string(text) + ":" + std::to_string(port);
            } else if (family == 0x02 && size >= 20) {
                std::uint8_t a[16];
                for (int i = 0; i < 16; ++i) {
                    a[i] = static_cast<std::uint8_t>(b[value + 4 + i] ^ (xored ? mask[i] : 0));
                }
                mapped.ipv6 = true;
                mapped.text = format_v6(a, port);
            } else {
                return std::nullopt;
            }
            if (xored) {
                return mapped;
            }
            // Kept while the scan goes on, because an XOR form may follow. If there are several
            // plain ones, the last is returned.
            plain = mapped;
        }
        // Steps over the padding as well: a 7-byte value moves the position by 8.
        at = value + (size + 3) / 4 * 4;
    }
    return plain;
}

} // namespace stun

Ipv6DetectionSettings default_ipv6_detection_settings()
{
    Ipv6DetectionSettings settings;
    settings.servers = {"stun1.pellora.com:3478", "stun2.pellora.com:3478", "stun3.pellora.com:3478"};
    return settings;
}

// Passing -1 means no cancellation, so the call blocks until an answer, an error or the time
// limit.
vesk_common::Result<std::pair<std::string, std::string>> stun_query_ipv6(const std::string& server,
                                                                         const Ipv6DetectionSettings& settings)
{
    return query(server, settings, -1);
}

// True says that a detection was carried out, not that an address was found; read the cache for
// that.
bool run_ipv6_detection_with(const Ipv6DetectionSettings& settings, std::stop_token stop)
{
    // Read before the lock is taken, because now() locks the same mutex.
    const auto started = now();
    {
        auto& c = cache();
        std::lock_guard guard(c.lock);
        // With a last start at 100 s, a call at 159 s is refused and one at 160 s goes ahead. A
        // time before the last start, possible when another thread got the lock first, also counts
        // as too early.
        if (c.last_start && (started < *c.last_start || started - *c.last_start < DETECTION_INTERVAL)) {
            return false;
        }
        // Set before the work begins, so a second caller is turned away while this run is in
        // progress. A run that fails uses up the interval too.
        c.last_start = started;
    }
    if (sodium_init() < 0) {
        return false;
    }
    if (!settings.servers.empty()) {
        // Must come before the STUN queries: in the other order the local address would overwrite
        // the one a server reported.
        local_check(settings.servers.front());
    }
    query_stun_servers_ipv6(settings, std::move(stop));
    return true;
}

void run_ipv6_detection(std::stop_token stop)
{
    run_ipv6_detection_with(default_ipv6_detection_settings(), std::move(stop));
}

// Empty until a run has found something. The text includes the port seen in that run, not just the
// address.
std::optional<std::string> public_ipv6_address()
{
    std::lock_guard guard(cache().lock);
    return cache().address;
}

void set_ipv6_clock_for_tests(MonotonicClock clock)
{
    std::lock_guard guard(cache().lock);
    cache().clock = std::move(clock);
}

// Forgets the address and the start time, so the next run is not held back. A clock that was set
// stays in place.
void reset_public_ipv6_cache_for_tests()
{
    std::lock_guard guard(cache().lock);
    cache().address.reset();
    cache().last_start.reset();
}

} // namespace common
