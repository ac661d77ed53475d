/*
 * Loads and saves the configuration records as TOML files. Reading collects the file's bytes,
 * checks that they are UTF-8 and fills a record field by field; if that fails, the problem is
 * logged and a default record is returned. Writing renders the record to text, puts it in a
 * temporary file beside the target and renames it into place. Parsing signals failure with an
 * internal exception that parse_record_toml turns into an empty result. The templates are defined
 * here, so the instantiations at the end are what other sources link against.
 */
#include "vesk_common/config.h"

#include "config_internal.h"
#include "config_toml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <toml++/toml.h>

namespace vesk_common::config {
namespace {

std::string errno_text(int error)
{
    return std::strerror(error);
}

// Escapes quotes and backslashes and nothing else: a"b becomes "a\"b" with its surrounding quotes.
std::string debug_quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string_view strip_bom(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    return text;
}

// --- lenient field readers -------------------------------------------------

std::string text_or_empty(const toml::node& node)
{
    if (auto v = node.as_string()) {
        return v->get();
    }
    return {};
}

// A value outside the range of Int becomes 0 instead of wrapping: 3000000000 read as a 32-bit
// integer gives 0.
template <class Int>
Int int_or_zero(const toml::node& node)
{
    if (auto v = node.as_integer()) {
        const std::int64_t value = v->get();
        if (value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max()) {
            return static_cast<Int>(value);
        }
    }
    return 0;
}

std::unordered_map<std::string, std::string> string_map_or_empty(const toml::node& node)
{
    std::unordered_map<std::string, std::string> map;
    auto table = node.as_table();
    if (!table) {
        return map;
    }
    for (const auto& [k, v] : *table) {
        // One value that is not a string empties the whole map, so no partly read map is returned.
        auto s = v.as_string();
        if (!s) {
            return {};
        }
        map.emplace(std::string(k.str()), s->get());
    }
    return map;
}

// All or nothing: a single element that is not an integer from 0 to 255 gives nullopt. An empty
// array is valid and gives an empty list, which callers can tell from a failure.
std::optional<std::vector<std::uint8_t>> byte_list(const toml::node& node)
{
    auto array = node.as_array();
    if (!array) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array->size());
    for (const auto& element : *array) {
        auto v = element.as_integer();
        if (!v || v->get() < 0 || v->get() > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(v->get()));
    }
    return bytes;
}

// Thrown by the parsers when the whole document has to be rejected, and caught in
// parse_record_toml.
struct ParseFailure {
    std::string text;
};

// Translates the library's exception into ParseFailure, keeping its description but not the
// position in the text.
toml::table parse_toml(std::string_view text)
{
    try {
        return toml::parse(strip_bom(text));
    } catch (const toml::parse_error& error) {
        throw ParseFailure{std::string(error.description())};
    }
}

Config config_from_toml(std::string_view text)
{
    const toml::table table = parse_toml(text);
    Config record;
    // Unknown keys are skipped and missing keys leave the field at its default. A key of the wrong
    // type costs that one field and not the record.
    for (const auto& [k, node] : table) {
        const std::string_view key = k.str();
        if (key == "id") {
            record.id = text_or_empty(node);
        } else if (key == "enc_id") {
            record.enc_id = text_or_empty(node);
        } else if (key == "password") {
            record.password = text_or_empty(node);
        } else if (key == "salt") {
            record.salt = text_or_empty(node);
        } else if (key == "key_pair") {
            auto array = node.as_array();
            if (array && array->size() == 2) {
                auto secret = byte_list(*array->get(0));
                auto pub = byte_list(*array->get(1));
                // The pair is replaced only when both halves decode, so a new half never sits
                // beside an old one.
                if (secret && pub) {
                    record.key_pair = {std::move(*secret), std::move(*pub)};
                }
            }
        } else if (key == "key_confirmed") {
            if (auto v = node.as_boolean()) {
                record.key_confirmed = v->get();
            }
        } else if (key == "keys_confirmed") {
            if (auto t = node.as_table()) {
                std::unordered_map<std::string, bool> map;
                // Entries are gathered in a local map, and one value that is not a boolean leaves
                // the record's own map untouched.
                bool ok = true;
                for (const auto& [mk, mv] : *t) {
                    auto b = mv.as_boolean();
                    if (!b) {
                        ok = false;
                        break;
                    }
                    map.emplace(std::string(mk.str()), b->get());
                }
                if (ok) {
                    record.keys_confirmed = std::move(map);
                }
            }
        }
    }
    return record;
}

// Accepts a table with named fields or an array read by position as proxy, username, password. A
// shorter array leaves the remaining fields empty. Unlike the lenient readers above, a longer
// array or another type throws, which rejects the whole record and not just the proxy.
Socks5Server socks_from_node(const toml::node& node)
{
    Socks5Server socks;
    if (auto t = node.as_table()) {
        socks.proxy = t->get("proxy") ? text_or_empty(*t->get("proxy")) : "";
        socks.username = t->get("username") ? text_or_empty(*t->get("username")) : "";
        socks.password = t->get("password") ? text_or_empty(*t->get("password")) : "";
        return socks;
    }
    if (auto a = node.as_array()) {
        if (a->size() > 3) {
            throw ParseFailure{"invalid length for struct Socks5Server"};
        }
        std::string* fields[] = {&socks.proxy, &socks.username, &socks.password};
        for (std::size_t i = 0; i < a->size(); ++i) {
            *fields[i] = text_or_empty(*a->get(i));
        }
        return socks;
    }
    throw ParseFailure{"invalid type for struct Socks5Server"};
}

Config2 config2_from_toml(std::string_view text)
{
    const toml::table table = parse_toml(text);
    Config2 record;
    for (const auto& [k, node] : table) {
        const std::string_view key = k.str();
        if (key == "rendezvous_server") {
            record.rendezvous_server = text_or_empty(node);
        } else if (key == "nat_type") {
            record.nat_type = int_or_zero<std::int32_t>(node);
        } else if (key == "serial") {
            record.serial = int_or_zero<std::int32_t>(node);
        } else if (key == "unlock_pin") {
            record.unlock_pin = text_or_empty(node);
        } else if (key == "trusted_devices") {
            record.trusted_devices = text_or_empty(node);
        } else if (key == "socks") {
            record.socks = socks_from_node(node);
        } else if (key == "options") {
            record.options = string_map_or_empty(node);
        }
    }
    return record;
}

LocalPrefs local_from_toml(std::string_view text)
{
    const toml::table table = parse_toml(text);
    LocalPrefs record;
    for (const auto& [k, node] : table) {
        const std::string_view key = k.str();
        if (key == "remote_id") {
            record.remote_id = text_or_empty(node);
        } else if (key == "kb_layout_type") {
            record.kb_layout_type = text_or_empty(node);
        } else if (key == "size") {
            auto a = node.as_array();
            // The four numbers are taken together or not at all. Each must fit 32 bits, and the
            // local array keeps a failure halfway from changing the record.
            if (a && a->size() == 4) {
                std::int32_t size[4] = {0, 0, 0, 0};
                bool ok = true;
                for (std::size_t i = 0; i < 4; ++i) {
                    auto v = a->get(i)->as_integer();
                    if (!v || v->get() < std::numeric_limits<std::int32_t>::min() ||
                        v->get() > std::numeric_limits<std::int32_t>::max()) {
                        ok = false;
                        break;
                    }
                    size[i] = static_cast<std::int32_t>(v->get());
                }
                if (ok) {
                    std::copy(std::begin(size), std::end(size), std::begin(record.size));
                }
            }
        } else if (key == "fav") {
            if (auto a = node.as_array()) {
                std::vector<std::string> fav;
                bool ok = true;
                for (const auto& e : *a) {
                    auto s = e.as_string();
                    if (!s) {
                        ok = false;
                        break;
                    }
                    fav.push_back(s->get());
                }
                // A list with one entry that is not a string is ignored as a whole.
                if (ok) {
                    record.fav = std::move(fav);
                }
            }
        } else if (key == "options") {
            record.options = string_map_or_empty(node);
        } else if (key == "ui_gui") {
            record.ui_gui = string_map_or_empty(node);
        }
    }
    return record;
}

std::optional<std::string> render(const Config& r)
{
    TomlWriter w;
    // The id is written only when set; reading a file without it leaves the field at its default.
    if (!r.id.empty()) {
        w.string("id", r.id);
    }
    w.string("enc_id", r.enc_id);
    w.string("password", r.password);
    w.string("salt", r.salt);
    w.byte_arrays("key_pair", {&r.key_pair.first, &r.key_pair.second});
    w.boolean("key_confirmed", r.key_confirmed);
    w.bool_table("keys_confirmed", r.keys_confirmed);
    // The writer is asked once, after the last field, whether it accepted everything. On nullopt,
    // write_record_file does not touch the file.
    if (!w.ok()) {
        return std::nullopt;
    }
    return w.take();
}

std::optional<std::string> render(const Config2& r)
{
    TomlWriter w;
    w.string("rendezvous_server", r.rendezvous_server);
    w.integer("nat_type", r.nat_type);
    w.integer("serial", r.serial);
    w.string("unlock_pin", r.unlock_pin);
    w.string("trusted_devices", r.trusted_devices);
    if (r.socks) {
        // In TOML, keys after a table header belong to that table. The record's plain keys must
        // therefore come before this point, and a new one added below it would be read back as
        // part of socks or options.
        w.table_header("socks");
        w.string("proxy", r.socks->proxy);
        w.string("username", r.socks->username);
        w.string("password", r.socks->password);
    }
    w.string_table("options", r.options);
    if (!w.ok()) {
        return std::nullopt;
    }
    return w.take();
}

std::optional<std::string> render(const LocalPrefs& r)
{
    TomlWriter w;
    w.string("remote_id", r.remote_id);
    w.string("kb_layout_type", r.kb_layout_type);
    // Plain keys and arrays come first here as well, ahead of the two tables.
    w.int_array("size", {r.size[0], r.size[1], r.size[2], r.size[3]});
    w.string_array("fav", r.fav);
    w.string_table("options", r.options);
    w.string_table("ui_gui", r.ui_gui);
    if (!w.ok()) {
        return std::nullopt;
    }
    return w.take();
}

// The parsers differ only in their return type, which C++ cannot overload on, so specializations
// pick the right one for a record. The primary template has no body, and a new record type needs
// its own specialization.
template <class Record>
Record from_toml(std::string_view text);
template <>
Config from_toml<Config>(std::string_view text) { return config_from_toml(text); }
template <>
Config2 from_toml<Config2>(std::string_view text) { return config2_from_toml(text); }
template <>
LocalPrefs from_toml<LocalPrefs>(std::string_view text) { return local_from_toml(text); }

std::string thread_number()
{
    return std::to_string(static_cast<long>(::syscall(SYS_gettid)));
}

// Swaps the extension for process id, thread id and time, so "a.toml" becomes something like
// "a.70_ThreadId(71)_5". The name stays in the target's folder, which keeps the later rename
// within one directory. The attempt number is used only when the clock gives no positive time.
std::filesystem::path temporary_name(const std::filesystem::path& path, unsigned attempt)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::string stamp = nanos > 0 ? std::to_string(nanos) : std::to_string(attempt);
    std::filesystem::path temp = path;
    temp.replace_extension(std::to_string(::getpid()) + "_ThreadId(" + thread_number() + ")_" + stamp);
    return temp;
}

// Creates missing folders one level at a time with owner-only access.
bool create_private_dirs(const std::filesystem::path& dir, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return true;
    }
    // Parents are made first. The recursion ends at a folder that exists, at a path without a
    // parent, or at a root, which is its own parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (!create_private_dirs(dir.parent_path(), error)) {
            return false;
        }
    }
    // EEXIST is accepted because another process may create the same folder between the check
    // above and this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno_text(errno);
        return false;
    }
    return true;
}

// write may take fewer bytes than offered, so the view is advanced by what was accepted until it
// is empty. An interrupted call is repeated with the same data, and empty text succeeds without a
// write.
bool write_all(int fd, std::string_view text, std::string& error)
{
    while (!text.empty()) {
        const std::size_t piece = std::min<std::size_t>(text.size(), 2147483646u);
        const ssize_t n = ::write(fd, text.data(), piece);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno_text(errno);
            return false;
        }
        if (n == 0) {
            error = "failed to write whole buffer";
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Leaves out the cause except for a bad directory; debug() gives it for each kind.
std::string ConfigFileError::display() const
{
    switch (kind) {
    case ConfigFileErrorKind::BadTomlData: return "Bad TOML data";
    case ConfigFileErrorKind::DirectoryCreationFailed: return "Failed to create directory";
    case ConfigFileErrorKind::GeneralLoadError: return "Failed to load configuration file";
    case ConfigFileErrorKind::BadConfigDirectory: return "Bad configuration directory: " + cause;
    case ConfigFileErrorKind::SerializeTomlError: return "Failed to serialize configuration data into TOML";
    case ConfigFileErrorKind::WriteConfigurationFileError: return "Failed to write configuration file";
    case ConfigFileErrorKind::ReadConfigurationFileError: return "Failed to read configuration file";
    case ConfigFileErrorKind::OpenConfigurationFileError: return "Failed to open configuration file";
    case ConfigFileErrorKind::SetPermissionsFileError: return "Failed to set configuration file permissions";
    }
    return "Unknown configuration error";
}

std::string ConfigFileError::debug() const
{
    // Indexed by the numeric value of the kind, so the order must match the declaration of
    // ConfigFileErrorKind. A kind added there needs its name at the same position here.
    static const char* names[] = {"BadTomlData", "DirectoryCreationFailed", "GeneralLoadError",
                                  "BadConfigDirectory", "SerializeTomlError", "WriteConfigurationFileError",
                                  "ReadConfigurationFileError", "OpenConfigurationFileError",
                                  "SetPermissionsFileError"};
    return std::string(names[static_cast<int>(kind)]) + "(" + cause + ")";
}

// Returns nullopt on success. Other readers of the path see either the old content or the complete
// new content, because the target changes only through the rename, and earlier failures leave it
// as it was.
std::optional<ConfigFileError> write_file_atomically(const std::filesystem::path& path, std::string_view text)
{
    if (path.empty() || !path.has_parent_path() || path.parent_path() == path) {
        return ConfigFileError{ConfigFileErrorKind::BadConfigDirectory,
                               debug_quoted(path.string()) + " is a root or prefix"};
    }
    const auto dir = path.parent_path();
    std::string error;
    if (!create_private_dirs(dir, error)) {
        return ConfigFileError{ConfigFileErrorKind::DirectoryCreationFailed, error};
    }
    std::filesystem::path temp;
    for (unsigned attempt = 1;; ++attempt) {
        temp = temporary_name(path, attempt);
        struct stat st {};
        // lstat does not follow links, so a dangling symbolic link also counts as a name in use.
        // Any lstat error ends the search, and the open that follows reports a real problem such
        // as a folder without access.
        if (::lstat(temp.c_str(), &st) != 0) {
            break;
        }
    }
    // O_EXCL makes the open fail if the name has appeared since the check, so an existing file is
    // never written into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return ConfigFileError{ConfigFileErrorKind::OpenConfigurationFileError, errno_text(errno)};
    }
    // Drops the half-made file for failures while the descriptor is open. The cause arrives as
    // finished text, built from errno before close and unlink can change it.
    auto fail = [&](ConfigFileErrorKind kind, std::string cause) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ConfigFileError{kind, std::move(cause)};
    };
    // The mode passed to open is reduced by the process's umask; this sets exactly 0600
    // regardless.
    if (::fchmod(fd, 0600) != 0) {
        return fail(ConfigFileErrorKind::SetPermissionsFileError, errno_text(errno));
    }
    if (!write_all(fd, text, error)) {
        return fail(ConfigFileErrorKind::WriteConfigurationFileError, error);
    }
    // The data must reach the disk before the rename. Otherwise a crash could leave the final name
    // pointing at an incomplete file.
    if (::fsync(fd) != 0) {
        return fail(ConfigFileErrorKind::WriteConfigurationFileError, errno_text(errno));
    }
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return ConfigFileError{ConfigFileErrorKind::WriteConfigurationFileError, errno_text(errno)};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int saved = errno;
        ::unlink(temp.c_str());
        return ConfigFileError{ConfigFileErrorKind::WriteConfigurationFileError, errno_text(saved)};
    }
    // Make the rename itself durable.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures here are ignored, since the new file is already in place and only its survival of a
    // crash is at stake.
    if (dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

// Gives nullopt when the text is rejected and puts the reason in `error`, which may be null. Only
// ParseFailure is caught; other exceptions, such as a failed allocation, pass through to the
// caller.
template <class Record>
std::optional<Record> parse_record_toml(std::string_view text, std::string* error)
{
    try {
        return from_toml<Record>(text);
    } catch (const ParseFailure& failure) {
        if (error) {
            *error = failure.text;
        }
        return std::nullopt;
    }
}

template <class Record>
std::optional<std::string> render_record_toml(const Record& record)
{
    return render(record);
}

// Always yields a usable record. An empty path or a file that does not exist gives the defaults
// silently, as on a first start; other failures are logged and give the defaults too, so the
// caller cannot tell these cases apart.
template <class Record>
Record read_record_file(const std::string& suffix)
{
    const auto path = Config::file_path(suffix);
    std::optional<ConfigFileError> failure;
    std::string text;
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is consulted only if open was really called and failed; with an empty path it would be
    // left over from something else.
    if (path.empty() || (fd < 0 && errno == ENOENT)) {
        return Record{};
    }
    if (fd < 0) {
        failure = ConfigFileError{ConfigFileErrorKind::GeneralLoadError, errno_text(errno)};
    } else {
        char buffer[16384];
        // Reads until 0 marks the end of the file. With full reads, a file of 40000 bytes arrives
        // as 16384, 16384 and 7232.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failure = ConfigFileError{ConfigFileErrorKind::ReadConfigurationFileError, errno_text(errno)};
                break;
            }
            if (n == 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // Checked on the complete text, since a multi-byte character may be split between two
        // reads.
        if (!failure && !is_valid_utf8(text)) {
            failure = ConfigFileError{ConfigFileErrorKind::ReadConfigurationFileError,
                                      "stream did not contain valid UTF-8"};
        }
    }
    if (!failure) {
        std::string error;
        if (auto record = parse_record_toml<Record>(text, &error)) {
            return std::move(*record);
        }
        failure = ConfigFileError{ConfigFileErrorKind::BadTomlData, error};
    }
    PELLORA_LOG(log(), err, "Failed to load config '{}': {}", path.string(), failure->display());
    return Record{};
}

// Returns nothing, so a failed save shows up only in the log and the caller's record in memory
// stays ahead of the file.
template <class Record>
void write_record_file(const Record& record, const std::string& suffix)
{
    const auto path = Config::file_path(suffix);
    std::optional<ConfigFileError> failure;
    if (path.empty() || !path.has_parent_path()) {
        failure = ConfigFileError{ConfigFileErrorKind::BadConfigDirectory,
                                  debug_quoted(path.string()) + " is a root or prefix"};
    } else if (auto text = render(record)) {
        failure = write_file_atomically(path, *text);
    } else {
        failure = ConfigFileError{ConfigFileErrorKind::SerializeTomlError, "text is not UTF-8"};
    }
    if (failure) {
        PELLORA_LOG(log(), err, "Failed to store {} config: {}", suffix, failure->display());
    }
}

// Instantiates the four templates for one record type. A new type needs a from_toml
// specialization, a render overload and a line below; without that line, other sources using it
// fail at link time.
#define PELLORA_RECORD_IO(Record)                                                                   \
    template Record read_record_file<Record>(const std::string&);                                  \
    template void write_record_file<Record>(const Record&, const std::string&);                    \
    template std::optional<Record> parse_record_toml<Record>(std::string_view, std::string*);      \
    template std::optional<std::string> render_record_toml<Record>(const Record&);
PELLORA_RECORD_IO(Config)
PELLORA_RECORD_IO(Config2)
PELLORA_RECORD_IO(LocalPrefs)
#undef PELLORA_RECORD_IO

} // namespace vesk_common::config
