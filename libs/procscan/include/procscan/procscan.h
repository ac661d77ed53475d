#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace procscan {

// One running process as the instance check sees it.
struct ProcessEntry {
    std::int32_t pid = 0;
    std::string exe_path;
    // Last component of exe_path; empty when there is none or it is not UTF-8.
    std::string name;

    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// A snapshot of the processes running at the last refresh. Built, filled
// once, consulted and dropped by one caller; it has no lock of its own.
class ProcessTable {
public:
    // proc_root is where the process file system is mounted; tests may point
    // it at a prepared tree.
    explicit ProcessTable(std::string proc_root = "/proc");

    // Replaces the content with the processes running now. Processes whose
    // executable cannot be read (kernel threads, other users' processes when
    // we are not privileged, processes that end meanwhile) are left out.
    void refresh_processes();

    std::optional<ProcessEntry> process(std::int32_t pid) const;
    const std::map<std::int32_t, ProcessEntry>& processes() const { return entries_; }

private:
    std::string proc_root_;
    std::map<std::int32_t, ProcessEntry> entries_;
};

// A new, empty table over /proc.
ProcessTable system_info_new();
void refresh_processes(ProcessTable& table);

// Reads one process's entry from <proc_root>/<pid>/exe, or none when it
// cannot be read.
std::optional<ProcessEntry> refresh_process(std::int32_t pid, std::string_view proc_root = "/proc");

// The name of the executable at path: its last component, or empty when
// that is missing or not valid UTF-8.
std::string process_name_from_path(std::string_view path);

// True when both processes run an executable of the same file name. An empty
// name never matches: two processes whose names could not be read are not
// taken for the same program.
bool same_program(const ProcessEntry& a, const ProcessEntry& b);

} // namespace procscan
