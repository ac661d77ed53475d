/*
 * Turns hardware codec configurations between JSON text and structs, stores them on disk and keeps
 * the current one for the process. A request's text goes through HwCodecState::set_hwcodec_config,
 * which parses it, logs it, writes it as JSON inside a TOML file and then fills the cache. The
 * parsing helpers report bad input by throwing Invalid, which parse_hwcodec_config turns into an
 * error result. The setter fills the cache before it raises the flag, and the getter reads them in
 * the opposite order, each under its own mutex.
 */
#include "pixmill/common/hwcodec.h"

#include <nlohmann/json.hpp>
#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>

namespace pixmill::common::hwcodec {

using vesk_common::Error;
using vesk_common::ErrorKind;
using vesk_common::Result;

namespace {

constexpr const char* log_target = "pixmill::common::hwcodec";
constexpr const char* store_log_target = "vesk_common::config";
// Shared by the stored file's name and the message logged when storing fails.
constexpr const char* file_suffix = "_hwcodec";

// Indexed by the value of CodecFormat, so the order must match the enum: VP9 is 3 and names the
// fourth entry. A new format needs an entry at the same position.
constexpr std::array<const char*, 5> format_names = {"H264", "H265", "VP8", "VP9", "AV1"};
// Indexed by the value of HwDeviceType in the same way. These strings are also what the JSON
// carries, so changing one makes stored or sent configurations that use it unreadable.
constexpr std::array<const char*, 12> device_names = {
    "AV_HWDEVICE_TYPE_NONE",        "AV_HWDEVICE_TYPE_VDPAU",   "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",       "AV_HWDEVICE_TYPE_DXVA2",   "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA", "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",      "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN",
};

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Carries the reason for a refusal from any depth of the readers up to parse_hwcodec_config, the
// one place that catches it.
struct Invalid {
    std::string why;
};

// Being noreturn, it lets callers go on without an else branch: after a failed check, the code
// below it is not reached.
[[noreturn]] void invalid(std::string why)
{
    throw Invalid{std::move(why)};
}

// A member name given as "NAME" or as {"NAME": null}.
std::string enum_name(const json& value, const char* what)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // The size is checked before begin() is used, so an empty object is refused rather than
    // dereferenced.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        return value.begin().key();
    }
    invalid(std::string("bad ") + what);
}

// Finds the four fields first, by key or by position, then checks them in one shared pass. The
// pointers refer into value and are valid only while it lives. An "mc_name" key counts as unknown
// and is skipped, so that member stays empty.
CodecInfo read_codec_info(const json& value)
{
    const json* name = nullptr;
    const json* format = nullptr;
    const json* priority = nullptr;
    const json* hwdevice = nullptr;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "name") {
                name = &it.value();
            } else if (it.key() == "format") {
                format = &it.value();
            } else if (it.key() == "priority") {
                priority = &it.value();
            } else if (it.key() == "hwdevice") {
                hwdevice = &it.value();
            }
        }
        // A null pointer means the key was absent. A key that is present with a JSON null passes
        // here and is refused by the type checks below.
        if (!name || !format || !priority || !hwdevice) {
            invalid("CodecInfo lacks a field");
        }
    } else if (value.is_array()) {
        // All four elements are required here, unlike the outer configuration array, which may be
        // shorter.
        if (value.size() != 4) {
            invalid("CodecInfo array must have four elements");
        }
        name = &value[0];
        format = &value[1];
        priority = &value[2];
        hwdevice = &value[3];
    } else {
        invalid("CodecInfo must be an object or an array");
    }

    CodecInfo info;
    if (!name->is_string()) {
        invalid("name must be a string");
    }
    info.name = name->get<std::string>();
    const auto f = codec_format_from_name(enum_name(*format, "format"));
    if (!f) {
        invalid("unknown format");
    }
    info.format = *f;
    // The unsigned test must come first, because the library's is_number_integer is also true for
    // unsigned values. 2147483647 is accepted and 2147483648 refused.
    if (priority->is_number_unsigned()) {
        const auto p = priority->get<std::uint64_t>();
        if (p > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            invalid("priority out of range");
        }
        info.priority = static_cast<std::int32_t>(p);
    } else if (priority->is_number_integer()) {
        // Only integers the parser stored as signed, such as -5, get here. Numbers written as 1.0
        // or 1e3 are stored as floating point and end in the last branch.
        const auto p = priority->get<std::int64_t>();
        if (p < std::numeric_limits<std::int32_t>::min() || p > std::numeric_limits<std::int32_t>::max()) {
            invalid("priority out of range");
        }
        info.priority = static_cast<std::int32_t>(p);
    } else {
        invalid("priority must be an integer");
    }
    const auto d = hw_device_type_from_name(enum_name(*hwdevice, "hwdevice"));
    if (!d) {
        invalid("unknown hwdevice");
    }
    info.hwdevice = *d;
    return info;
}

// One bad element throws and so rejects the whole configuration; no partial list is returned. An
// empty array gives an empty list.
std::vector<CodecInfo> read_codec_list(const json& value)
{
    if (!value.is_array()) {
        invalid("codec list must be an array");
    }
    std::vector<CodecInfo> list;
    for (const auto& element : value) {
        list.push_back(read_codec_info(element));
    }
    return list;
}

// An integer too large for 64 bits is refused as well, since the parser stores it as floating
// point.
std::uint64_t read_signature(const json& value)
{
    if (!value.is_number_unsigned()) {
        // Negative numbers, fractions and exponents are not signatures.
        invalid("signature must be an unsigned integer");
    }
    return value.get<std::uint64_t>();
}

// The ordered JSON type keeps insertion order, so these assignments fix the order of the keys in
// the output.
ordered_json codec_to_json(const CodecInfo& info)
{
    ordered_json out = ordered_json::object();
    out["name"] = info.name;
    out["format"] = codec_format_name(info.format);
    out["priority"] = info.priority;
    out["hwdevice"] = hw_device_type_name(info.hwdevice);
    return out;
}

void debug_codec(std::ostream& out, const CodecInfo& info)
{
    // Dumping the name as JSON adds the quotes and escapes. The replace handler substitutes
    // invalid UTF-8, where the default one would throw and make logging fail.
    out << "CodecInfo { name: " << json(info.name).dump(-1, ' ', false, json::error_handler_t::replace)
        << ", mc_name: ";
    if (info.mc_name) {
        out << "Some(" << json(*info.mc_name).dump(-1, ' ', false, json::error_handler_t::replace) << ")";
    } else {
        out << "None";
    }
    out << ", format: " << codec_format_name(info.format) << ", priority: " << info.priority
        << ", hwdevice: " << hw_device_type_name(info.hwdevice) << " }";
}

void debug_list(std::ostream& out, const std::vector<CodecInfo>& list)
{
    out << "[";
    // The separator goes before every element but the first, so an empty list prints as "[]".
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        debug_codec(out, list[i]);
    }
    out << "]";
}

// Exactly the four characters JSON allows as blanks; isspace would also accept others, such as a
// form feed.
bool json_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Must run before another call can change errno.
Error errno_error(const std::string& what)
{
    // Copied at once because building the message below may itself change errno. ENOENT, for
    // example, gives NotFound and a text ending in "(os error 2)" on Linux.
    const int err = errno;
    return Error{err == EACCES || err == EPERM ? ErrorKind::PermissionDenied
                 : err == ENOENT              ? ErrorKind::NotFound
                                              : ErrorKind::Other,
                 what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")"};
}

} // namespace

// The checked at() throws std::out_of_range for a number cast to the enum that has no name,
// instead of reading past the table.
const char* codec_format_name(CodecFormat format)
{
    return format_names.at(static_cast<std::size_t>(format));
}

const char* hw_device_type_name(HwDeviceType type)
{
    return device_names.at(static_cast<std::size_t>(type));
}

// Matches exactly and with case, so "h264" finds nothing. The index found is the enum value, which
// relies on the table order.
std::optional<CodecFormat> codec_format_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < format_names.size(); ++i) {
        if (name == format_names[i]) {
            return static_cast<CodecFormat>(i);
        }
    }
    return std::nullopt;
}

std::optional<HwDeviceType> hw_device_type_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < device_names.size(); ++i) {
        if (name == device_names[i]) {
            return static_cast<HwDeviceType>(i);
        }
    }
    return std::nullopt;
}

std::string debug_text(const HwCodecConfig& config)
{
    std::ostringstream out;
    out << "HwCodecConfig { signature: " << config.signature << ", ram_encode: ";
    debug_list(out, config.ram_encode);
    out << ", ram_decode: ";
    debug_list(out, config.ram_decode);
    out << " }";
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const HwCodecConfig& config)
{
    return out << debug_text(config);
}

Result<HwCodecConfig> parse_hwcodec_config(std::string_view text)
{
    // The JSON reader would skip a byte-order mark; this format allows only blanks.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return Error{ErrorKind::InvalidData, "unexpected byte-order mark"};
    }
    // The parser would quietly let a later value replace an earlier one under the same key, so
    // repeats are noted while it runs and reported afterwards.
    bool duplicate = false;
    // One set of keys for each object still open, innermost last. Two codecs may both have "name",
    // but one codec may not have it twice.
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
        } else if (event == json::parse_event_t::key && !open_objects.empty()) {
            // insert reports false when the key is already in the set of the innermost object.
            // This covers objects under unknown keys too, so a repeat there also rejects the text.
            if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
        }
        // Returning true keeps the parsed element; false would drop it from the result.
        return true;
    };
    // The final false turns parse exceptions off; broken text gives a discarded value, which is
    // tested next.
    const json value = json::parse(text.begin(), text.end(), watch_keys, false);
    if (value.is_discarded()) {
        return Error{ErrorKind::InvalidData, "not a JSON value"};
    }
    if (duplicate) {
        return Error{ErrorKind::InvalidData, "a key is given twice"};
    }
    try {
        // Fields that are not given keep their defaults, so "{}" and "[]" both yield the default
        // configuration.
        HwCodecConfig config;
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it.key() == "signature") {
                    config.signature = read_signature(it.value());
                } else if (it.key() == "ram_encode") {
                    config.ram_encode = read_codec_list(it.value());
                } else if (it.key() == "ram_decode") {
                    config.ram_decode = read_codec_list(it.value());
                }
            }
        } else if (value.is_array()) {
            // Trailing elements may be left out: "[5]" sets the signature to 5 and leaves both
            // lists empty.
            if (value.size() > 3) {
                invalid("HwCodecConfig array has more than three elements");
            }
            if (value.size() > 0) {
                config.signature = read_signature(value[0]);
            }
            if (value.size() > 1) {
                config.ram_encode = read_codec_list(value[1]);
            }
            if (value.size() > 2) {
                config.ram_decode = read_codec_list(value[2]);
            }
        } else {
            invalid("HwCodecConfig must be an object or an array");
        }
        return config;
    } catch (const Invalid& e) {
        return Error{ErrorKind::InvalidData, e.why};
    }
}

std::string hwcodec_config_to_json(const HwCodecConfig& config, bool pretty)
{
    ordered_json out = ordered_json::object();
    out["signature"] = config.signature;
    // Set even when there are no codecs, so the key appears as an empty array instead of being
    // absent.
    out["ram_encode"] = ordered_json::array();
    for (const auto& info : config.ram_encode) {
        out["ram_encode"].push_back(codec_to_json(info));
    }
    out["ram_decode"] = ordered_json::array();
    for (const auto& info : config.ram_decode) {
        out["ram_decode"].push_back(codec_to_json(info));
    }
    // An indent of -1 selects the one-line form. Invalid UTF-8 in a name is replaced, so it does
    // not make dump throw.
    return out.dump(pretty ? 2 : -1, ' ', false, ordered_json::error_handler_t::replace);
}

std::filesystem::path hwcodec_file_path(const std::filesystem::path& config_dir,
                                        std::string_view app_name)
{
    return config_dir / (std::string(app_name) + file_suffix + ".toml");
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents)
{
    const auto dir = path.parent_path();
    std::error_code ec;
    // A folder that already exists is not an error here and leaves ec clear.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return Error{ErrorKind::Other, "cannot create folder " + dir.string() + ": " + ec.message()};
    }
    // Appended piece by piece: GCC 12 at -O3 flags "." + name with a false
    // -Wrestrict.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    // mkostemp overwrites the six X characters in place, so the string must be writable, and
    // afterwards it holds the real name used for the rename and clean-up.
    std::string tmp = (dir / name).string();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno_error("cannot create a temporary file in " + dir.string());
    }
    // For failures while fd is still open. The error is built first because close and unlink can
    // change errno.
    auto fail = [&](const std::string& what) -> Result<void> {
        auto error = errno_error(what);
        ::close(fd);
        ::unlink(tmp.c_str());
        return error;
    };
    // fchmod sets exactly this mode, unaffected by the umask.
    if (::fchmod(fd, 0600) != 0) {
        return fail("cannot set the mode of " + tmp);
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked. If 60 of 100 are taken, the next round starts at
    // offset 60 with 40 left. A call interrupted by a signal before writing anything is simply
    // repeated.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write " + tmp);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name pointing
    // at incomplete contents.
    if (::fsync(fd) != 0) {
        return fail("cannot flush " + tmp);
    }
    // From here on fail() must not be used: it would close the descriptor a second time, and that
    // number may by then belong to a file opened by another thread.
    if (::close(fd) != 0) {
        auto error = errno_error("cannot close " + tmp);
        ::unlink(tmp.c_str());
        return error;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto error = errno_error("cannot replace " + path.string());
        ::unlink(tmp.c_str());
        return error;
    }
    // The rename itself must reach the disk, or a crash can bring back the old file.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

void HwCodecState::set_hwcodec_config(std::string_view text, const std::filesystem::path& config_dir,
                                      std::string_view app_name)
{
    // The trimmed view serves only to recognise an empty text or "null", as in " null\n". The
    // parser gets the full text and skips blanks itself.
    std::string_view trimmed = text;
    while (!trimmed.empty() && json_blank(trimmed.front())) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && json_blank(trimmed.back())) {
        trimmed.remove_suffix(1);
    }
    auto logger = vesk_common::target_logger(log_target);
    HwCodecConfig config;
    if (!trimmed.empty() && trimmed != "null") {
        auto parsed = parse_hwcodec_config(text);
        if (!parsed) {
            // One bad request must not wipe a good configuration.
            logger->warn("Ignoring an unreadable hwcodec config ({}); keeping the previous one",
                         parsed.error().text);
            // Leaves before the file, the cache or the flag has been touched.
            return;
        }
        config = std::move(parsed.value());
    }

    logger->info("set hwcodec config");
    logger->debug("{}", debug_text(config));

    // The TOML file has a single key, "config", whose value is the whole pretty JSON text as one
    // string.
    toml::table file{{"config", hwcodec_config_to_json(config, true)}};
    std::ostringstream toml_text;
    toml_text << file << '\n';
    auto stored = write_file_atomically(hwcodec_file_path(config_dir, app_name), toml_text.str());
    // A failed write is logged but does not stop the update: the new configuration is still cached
    // and used by this process.
    if (!stored) {
        vesk_common::target_logger(store_log_target)->error("Failed to store {} config: {}", file_suffix, stored.error().text);
    }

    {
        // The cache is filled before the flag is raised, so a reader that sees the flag also finds
        // a value. The move makes this the last use of config.
        std::lock_guard lock(cache_mutex_);
        cache_ = std::move(config);
    }
    {
        std::lock_guard lock(set_mutex_);
        set_ = true;
    }
}

std::optional<HwCodecConfig> HwCodecState::get_hwcodec_config() const
{
    {
        // The inner block releases this lock before the cache lock is taken. Since the two are not
        // held together, no lock order has to be kept.
        std::lock_guard lock(set_mutex_);
        if (!set_) {
            return std::nullopt;
        }
    }
    // A setter may run between the two locks, in which case the newer configuration is returned.
    // The copy is made while the lock is held.
    std::lock_guard lock(cache_mutex_);
    return cache_;
}

bool HwCodecState::config_set() const
{
    std::lock_guard lock(set_mutex_);
    return set_;
}

HwCodecState& hwcodec_state()
{
    // Built on the first call; the language guarantees that this happens once even when several
    // threads arrive together.
    static HwCodecState state;
    return state;
}

void set_hwcodec_config(std::string_view text, const std::filesystem::path& config_dir,
                        std::string_view app_name)
{
    hwcodec_state().set_hwcodec_config(text, config_dir, app_name);
}

std::optional<HwCodecConfig> get_hwcodec_config()
{
    return hwcodec_state().get_hwcodec_config();
}

} // namespace pixmill::common::hwcodec
