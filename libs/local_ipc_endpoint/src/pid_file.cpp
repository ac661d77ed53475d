/*
 * Turns a small text file into a process id, or into nullopt. read_pid_file collects a bounded
 * number of bytes and parse_pid_text judges them, so a missing, unreadable, overlong or malformed
 * file looks the same to the caller.
 */
#include "local_ipc_endpoint/pid_file.h"

#include "local_ipc_endpoint/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace local_ipc_endpoint {
namespace {

constexpr std::size_t max_pid_file_size = 64;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<pid_t> parse_pid_text(std::string_view text)
{
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap to a wrong number
        // without any sign.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    const auto pid = static_cast<pid_t>(static_cast<std::uint32_t>(value));
    if (value == 0 || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<pid_t> read_pid_file(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO lies at this path, and O_NOFOLLOW makes a
    // symlink there fail.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return std::nullopt;
    }
    // One byte more than the limit: 64 bytes are accepted, and a 65th proves the file too long.
    char buf[max_pid_file_size + 1];
    std::size_t used = 0;
    while (used < sizeof(buf)) {
        const ssize_t n = ::read(fd.get(), buf + used, sizeof(buf) - used);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    if (used > max_pid_file_size) {
        return std::nullopt;
    }
    return parse_pid_text(std::string_view(buf, used));
}

} // namespace local_ipc_endpoint
