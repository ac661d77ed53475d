// Which rendezvous server to use, and the latencies measured to choose one.

#include "vesk_common/config.h"
#include "vesk_common/logging.h"

#include "config_internal.h"

#include <limits>
#include <map>
#include <mutex>

namespace vesk_common::config {
namespace {

// Last measured latency by server name, kept only in memory. update_latency() takes this lock
// while holding the Config2 lock, so code holding this one must not wait for the Config2 lock, or
// two threads could block each other.
struct LatencyTable {
    std::mutex lock;
    // Ordered so the debug form and ties are stable.
    std::map<std::string, std::int64_t> latencies;
};

LatencyTable& table()
{
    static LatencyTable instance;
    return instance;
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool bracketed_ipv6(const std::string& piece)
{
    return !piece.empty() && piece.front() == '[' && piece.find(']') != std::string::npos;
}

// host -> host:21116, [v6] -> [v6]:21116, bare v6 -> [v6]:21116.
std::string with_port(const std::string& server)
{
    if (server.empty()) {
        return server;
    }
    // In a bracketed address only a colon right after the closing bracket marks a port:
    // "[::1]:5000" is returned as it is, while "[::1]" gets the default port.
    if (server.front() == '[') {
        const auto close = server.find(']');
        if (close != std::string::npos && close + 1 < server.size() && server[close + 1] == ':') {
            return server;
        }
        return server + ":" + std::to_string(RENDEZVOUS_PORT);
    }
    const auto colons = std::count(server.begin(), server.end(), ':');
    if (colons == 0) {
        return server + ":" + std::to_string(RENDEZVOUS_PORT);
    }
    // More than one colon means a bare IPv6 address, which needs brackets so that its own colons
    // are not read as a port. Exactly one colon means the port is already there.
    if (colons > 1) {
        return "[" + server + "]:" + std::to_string(RENDEZVOUS_PORT);
    }
    return server;
}

} // namespace

std::string default_rendezvous_server()
{
    return "rs-ny.pellora.com";
}

// The result holds at least one entry, which get_rendezvous_server() relies on when it calls
// front(). A custom server replaces the whole list; the default is used when nothing else
// qualifies.
std::vector<std::string> Config::get_rendezvous_servers()
{
    const std::string custom = trim(read_option("custom-rendezvous-server"));
    if (!custom.empty()) {
        return {custom};
    }
    if (get_serial() > 3) {
        std::vector<std::string> servers;
        const std::string list = read_option("rendezvous-servers");
        std::size_t start = 0;
        // The bound includes list.size() so that the last piece, which has no comma after it, is
        // handled too; start then becomes size + 1 and the loop ends. From "a.example, b, [::1]"
        // the pieces "a.example" and "[::1]" are kept, while "b" is dropped for having neither a
        // dot nor brackets.
        while (start <= list.size()) {
            auto end = list.find(',', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            std::string piece = trim(std::string_view(list).substr(start, end - start));
            if (piece.find('.') != std::string::npos || bracketed_ipv6(piece)) {
                servers.push_back(std::move(piece));
            }
            start = end + 1;
        }
        if (!servers.empty()) {
            return servers;
        }
    }
    return {default_rendezvous_server()};
}

// Tries the custom server, then the one update_latency() chose, then the first of the list. The
// Config2 read lock covers only the copy of the name and is released before the list is built.
std::string Config::get_rendezvous_server()
{
    std::string server = trim(read_option("custom-rendezvous-server"));
    if (server.empty()) {
        auto& c = config2_cell();
        std::shared_lock lock(c.lock);
        server = c.record.rendezvous_server;
    }
    if (server.empty()) {
        server = get_rendezvous_servers().front();
    }
    return with_port(server);
}

// Records one measurement, then makes the server with the lowest positive latency the stored
// choice. The Config2 file is written only when that choice changes.
void Config::update_latency(const std::string& server, std::int64_t latency)
{
    auto& t = table();
    {
        std::lock_guard guard(t.lock);
        t.latencies[server] = latency;
    }
    std::string best;
    {
        std::lock_guard guard(t.lock);
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        for (const auto& [name, value] : t.latencies) {
            // Zero and negative values stay in the table but cannot win: with a=40, b=0 and c=25,
            // c is chosen. The strict comparison leaves a tie with the name that sorts first.
            if (value > 0 && value < lowest) {
                lowest = value;
                best = name;
            }
        }
        // No server has a usable latency, so the earlier choice stays in place.
        if (lowest == std::numeric_limits<std::int64_t>::max()) {
            return;
        }
    }
    auto& c = config2_cell();
    std::unique_lock lock(c.lock);
    if (best == c.record.rendezvous_server) {
        return;
    }
    PELLORA_LOG(log(), debug, "Update rendezvous_server in config to {}", best);
    {
        std::lock_guard guard(t.lock);
        std::string dump = "{";
        for (const auto& [name, value] : t.latencies) {
            if (dump.size() > 1) {
                dump += ", ";
            }
            dump += "\"" + name + "\": " + std::to_string(value);
        }
        // The format prints the dump and then, from the doubled brace, the single "}" that closes
        // it.
        PELLORA_LOG(log(), debug, "{}}}", dump);
    }
    c.record.rendezvous_server = best;
    Config2::store(c.record);
}

void clear_server_latencies()
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    t.latencies.clear();
}

// The flag lets a table of negative values report its true highest: a lone -1 gives -1, and only
// an empty table gives 0.
std::int64_t max_server_latency()
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    std::int64_t highest = 0;
    bool any = false;
    for (const auto& [name, value] : t.latencies) {
        if (!any || value > highest) {
            highest = value;
            any = true;
        }
    }
    return any ? highest : 0;
}

void reset_latencies()
{
    clear_server_latencies();
}

} // namespace vesk_common::config

namespace vesk_common::password_security {
void reset_temporary_password_for_tests();
} // namespace vesk_common::password_security

namespace vesk_common::config {

// Returns the process to its starting state for the next test. Pending key pair stores are waited
// for first, while the application name that decides their file is still the old one. No other
// thread may use the config meanwhile, as the records are deleted.
void reset_process_state_for_tests()
{
    wait_for_key_pair_store();
    reset_config_state();
    reset_config2_state();
    reset_local_state();
    reset_trusted_cache();
    reset_latencies();
    password_security::reset_temporary_password_for_tests();
    for (auto* map : {&default_settings(), &override_settings(), &default_display_settings(),
                      &override_display_settings(), &default_local_settings(), &override_local_settings(),
                      &preset_settings(), &builtin_settings()}) {
        map->clear();
    }
    {
        auto& cell = application_name_cell();
        std::unique_lock lock(cell.lock);
        // Must stay equal to INITIAL_APP_NAME in config_paths.cpp, or tests after a reset would
        // use other files than a fresh process.
        cell.value = "Pellora";
    }
    set_clock_for_tests({});
}

} // namespace vesk_common::config
