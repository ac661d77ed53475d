/*
 * Lists running processes by reading the exe link below each numeric folder of the process file
 * system. ProcessTable::refresh_processes scans the root and calls refresh_process for each pid,
 * which reads the link, trims the kernel's mark for a removed file and derives the name. That
 * name, not the full path, is what same_program compares.
 */
#include "procscan/procscan.h"
#include "vesk_common/utf8.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <vector>

namespace procscan {
namespace {

// The kernel appends this to the link of an executable whose file has been
// removed or replaced since the process started (an upgrade in place).
constexpr std::string_view deleted_suffix = " (deleted)";

// readlink cuts off long targets without an error and adds no terminator. A result that fills the
// buffer may therefore be incomplete and is read again with twice the room: a 300-byte target
// fills 256 bytes first, then fits into 512.
std::optional<std::string> read_link(const std::string& path)
{
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<std::size_t>(n));
        }
        if (buf.size() >= PATH_MAX * 4) {
            return std::nullopt;
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

std::string process_name_from_path(std::string_view path)
{
    // Trailing slashes go first, so "/usr/bin/" gives "bin", while "/" becomes empty and gives no
    // name.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !vesk_common::is_valid_utf8(last)) {
        return {};
    }
    return std::string(last);
}

bool same_program(const ProcessEntry& a, const ProcessEntry& b)
{
    return !a.name.empty() && a.name == b.name;
}

std::optional<ProcessEntry> refresh_process(std::int32_t pid, std::string_view proc_root)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    std::string link = std::string(proc_root) + "/" + std::to_string(pid) + "/exe";
    auto target = read_link(link);
    if (!target || target->empty()) {
        return std::nullopt;
    }
    std::string path = std::move(*target);
    // "/usr/bin/tool (deleted)" becomes "/usr/bin/tool", so a process still matches after its file
    // was replaced.
    if (path.size() > deleted_suffix.size() &&
        std::string_view(path).substr(path.size() - deleted_suffix.size()) == deleted_suffix) {
        path.resize(path.size() - deleted_suffix.size());
    }
    ProcessEntry entry;
    entry.pid = pid;
    // Must come before the move on the next line, which empties path.
    entry.name = process_name_from_path(path);
    entry.exe_path = std::move(path);
    return entry;
}

ProcessTable::ProcessTable(std::string proc_root) : proc_root_(std::move(proc_root)) {}

void ProcessTable::refresh_processes()
{
    std::map<std::int32_t, ProcessEntry> fresh;
    DIR* dir = ::opendir(proc_root_.c_str());
    if (dir == nullptr) {
        // Old entries are dropped too, so a failed refresh never shows stale processes.
        entries_.clear();
        return;
    }
    while (dirent* ent = ::readdir(dir)) {
        std::string_view name(ent->d_name);
        std::int32_t pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a positive number; this skips entries such as "self".
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        // A process may end between the listing and this read, and is then left out.
        if (auto entry = refresh_process(pid, proc_root_)) {
            fresh.emplace(pid, std::move(*entry));
        }
    }
    ::closedir(dir);
    entries_ = std::move(fresh);
}

std::optional<ProcessEntry> ProcessTable::process(std::int32_t pid) const
{
    const auto it = entries_.find(pid);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after a later refresh.
    return it->second;
}

ProcessTable system_info_new()
{
    return ProcessTable();
}

void refresh_processes(ProcessTable& table)
{
    table.refresh_processes();
}

} // namespace procscan
