// Start of file logging: level filter, line format and the daily
// rotated files of the service.

#include "vesk_common/config.h"
#include "vesk_common/logging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <stdexcept>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace vesk_common {

spdlog::level::level_enum to_spdlog(LogLevel level);
void mark_logging_started(const LevelSpec& spec);

namespace {

// Counts retired files only; the one being written comes on top.
constexpr std::size_t KEPT_ROTATED_FILES = 31;

// Matches whole words in any letter case, so "WARN" works and "warning" does not. "off" is no
// level here; parse_level_spec() handles it.
std::optional<LogLevel> level_word(std::string_view word)
{
    std::string lower(word);
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "error") return LogLevel::Error;
    if (lower == "warn") return LogLevel::Warn;
    if (lower == "info") return LogLevel::Info;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "trace") return LogLevel::Trace;
    return std::nullopt;
}

const char* level_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    // Critical has no name of its own and is written as ERROR.
    default: return "ERROR";
    }
}

// Source paths as seen from the module's own folder ("src/config_files.cpp"),
// not the build machine's absolute path.
std::string package_relative(std::string_view path)
{
    if (path.empty() || path.front() != '/') {
        return std::string(path);
    }
    // The last "/src/" wins, and "/tests/" is tried only when there is none: "/a/src/b/src/x.cpp"
    // becomes "src/x.cpp". Adding one to the position drops the leading slash.
    for (std::string_view root : {"/src/", "/tests/"}) {
        const auto at = path.rfind(root);
        if (at != std::string_view::npos) {
            return std::string(path.substr(at + 1));
        }
    }
    return std::string(path);
}

// "[" time "] " LEVEL " [" file ":" line "] " message
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override
    {
        const auto since = msg.time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        // Only the part of the time past the whole second, printed with six digits after the
        // stamp.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
        const std::time_t t = seconds.count();
        std::tm local {};
        localtime_r(&t, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        const long offset = local.tm_gmtoff;
        // The sign is printed separately, so hours and minutes come from the absolute value. An
        // offset of -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes, written as -03:30.
        const long abs_offset = offset < 0 ? -offset : offset;
        const std::string source = msg.source.filename ? package_relative(msg.source.filename) : "<unnamed>";
        const int line = msg.source.filename ? msg.source.line : 0;
        fmt::format_to(std::back_inserter(dest), "[{}.{:06} {}{:02}:{:02}] {} [{}:{}] {}\n", stamp, micros,
                       offset < 0 ? '-' : '+', abs_offset / 3600, (abs_offset % 3600) / 60, level_name(msg.level),
                       source, line, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Birth time of the file if the file system reports one, otherwise its last modification, and the
// present time if statx fails. retire_current() builds the file name from it.
std::time_t creation_time(const std::filesystem::path& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // statx can succeed without filling in the birth time; the mask says whether the field is
        // valid.
        if ((sx.stx_mask & STATX_BTIME) != 0) {
            return static_cast<std::time_t>(sx.stx_btime.tv_sec);
        }
        return static_cast<std::time_t>(sx.stx_mtime.tv_sec);
    }
    return std::time(nullptr);
}

// A number that differs for each local calendar day. The day of the year is at most 365, so it
// never reaches the year's digits: tm_year 100 with tm_yday 365 gives 2000365, and the following
// day gives 2001000.
int local_day(std::time_t t)
{
    std::tm local {};
    localtime_r(&t, &local);
    return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

// Files: <base>_rCURRENT.log while written, <base>_r<created>.log after.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the folder, sets aside a current file left by an earlier run and opens a fresh one.
    // A failed mkdir is not reported by itself; it shows when the file cannot be opened, and the
    // constructor throws.
    DailyFileSink(std::filesystem::path folder, std::string base) : folder_(std::move(folder)), base_(std::move(base))
    {
        std::error_code ec;
        // Logs may hold peer ids and addresses: folders we create are
        // private.
        std::filesystem::path partial;
        // Walks the path from its root and creates one missing level at a time, because mkdir
        // makes only the last component.
        for (const auto& part : folder_) {
            partial /= part;
            if (!std::filesystem::exists(partial, ec)) {
                ::mkdir(partial.c_str(), 0700);
            }
        }
        // Has to happen before open_current(), which truncates whatever carries the current name.
        if (std::filesystem::exists(current_path(), ec)) {
            retire_current();
        }
        open_current();
        if (!file_) {
            throw std::runtime_error("cannot open the log file");
        }
    }
    ~DailyFileSink() override
    {
        if (file_) {
            std::fclose(file_);
        }
    }

protected:
    // base_sink calls this with its mutex held, so the file members need no lock of their own.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Rotation is checked as each record arrives, by the record's own time; without records
        // the file stays as it is past midnight.
        if (local_day(std::chrono::system_clock::to_time_t(msg.time)) != local_day(created_)) {
            std::fclose(file_);
            file_ = nullptr;
            retire_current();
            open_current();
        }
        if (!file_) {
            return;
        }
        spdlog::memory_buf_t line;
        // The formatter supplies the line end, so the buffer is written unchanged.
        formatter_->format(msg, line);
        std::fwrite(line.data(), 1, line.size(), file_);
    }
    void flush_() override
    {
        if (file_) {
            std::fflush(file_);
        }
    }

private:
    std::filesystem::path current_path() const { return folder_ / (base_ + "_rCURRENT.log"); }

    void open_current()
    {
        // Mode 0600 applies only when the file is created, and O_CLOEXEC keeps the descriptor out
        // of programs the process executes.
        const int fd = ::open(current_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        // Start of the day that sink_it_() compares against, set anew with each file.
        created_ = std::time(nullptr);
    }

    // Renames the current file after its creation time, then trims the old ones. The caller has to
    // open a new current file afterwards.
    void retire_current()
    {
        const std::time_t created = creation_time(current_path());
        std::tm local {};
        localtime_r(&created, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
        std::filesystem::path target = folder_ / (base_ + "_r" + stamp + ".log");
        std::error_code ec;
        // Two files can share a creation second, so a taken name gets a counter:
        // <base>_r<stamp>.log is followed by <base>_r<stamp>.restart-0001.log.
        for (int n = 1; std::filesystem::exists(target, ec) && n < 10000; ++n) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".restart-%04d", n);
            target = folder_ / (base_ + "_r" + stamp + suffix + ".log");
        }
        std::filesystem::rename(current_path(), target, ec);
        clean_up();
    }

    void clean_up()
    {
        std::vector<std::filesystem::path> rotated;
        std::error_code ec;
        const std::string prefix = base_ + "_r";
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename().string();
            // Only retired logs of this base name count; the file in use has the same prefix and
            // suffix and must be excluded by name.
            if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log" &&
                name != base_ + "_rCURRENT.log") {
                rotated.push_back(entry.path());
            }
        }
        if (rotated.size() <= KEPT_ROTATED_FILES) {
            return;
        }
        // Text order is age order: the stamp has fixed width and starts with the year. Within one
        // second, ".log" sorts before ".restart-0001.log", so the first file also comes first.
        std::sort(rotated.begin(), rotated.end());
        // Removes from the old end until the limit is met. With 33 files, indexes 0 and 1 go and
        // 31 remain.
        for (std::size_t i = 0; i + KEPT_ROTATED_FILES < rotated.size(); ++i) {
            std::filesystem::remove(rotated[i], ec);
        }
    }

    std::filesystem::path folder_;
    std::string base_;
    std::FILE* file_ = nullptr;
    std::time_t created_ = 0;
};

// Hands records to a background writer, so logging threads never wait for
// the disk. Bounded: past the capacity the oldest waiting records go.
class BackgroundSink final : public spdlog::sinks::sink {
public:
    explicit BackgroundSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner))
    {
        // Started in the constructor body, when the members that run() uses are already
        // initialised.
        worker_ = std::thread([this] { run(); });
    }
    // Waits until the worker has written what is still queued, since run() leaves only when the
    // queue is empty. No other thread may still be logging to the sink by then.
    ~BackgroundSink() override
    {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    void log(const spdlog::details::log_msg& msg) override
    {
        {
            std::lock_guard guard(lock_);
            // With 8192 records waiting, the next one pushes out the oldest, so the queue never
            // grows further and the caller does not wait for room.
            if (queue_.size() == CAPACITY) {
                queue_.pop_front();
            }
            // log_msg only refers to the caller's text, which may be gone when the worker gets to
            // it; the buffer type of the queue keeps its own copy.
            queue_.emplace_back(msg);
        }
        wake_.notify_one();
    }
    // Returns once the records queued so far are handed to the inner sink and that sink is
    // flushed. An empty queue is not enough: the worker takes a record out before writing it, and
    // writing_ covers that gap.
    void flush() override
    {
        std::unique_lock lock(lock_);
        drained_.wait(lock, [this] { return queue_.empty() && !writing_; });
        inner_->flush();
    }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    // Lines are formatted by the inner sink on the worker thread, so the formatter belongs there.
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override
    {
        inner_->set_formatter(std::move(formatter));
    }

private:
    static constexpr std::size_t CAPACITY = 8192;

    void run()
    {
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping counts only with an empty queue, so records accepted before the destructor
            // ran are still written.
            if (queue_.empty() && stopping_) {
                return;
            }
            auto record = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            // Released during the write, so log() can add records while the disk is busy.
            lock.unlock();
            inner_->log(record);
            lock.lock();
            // Cleared under the lock and before the notification, because flush() tests both the
            // queue and this flag when it wakes.
            writing_ = false;
            if (queue_.empty()) {
                drained_.notify_all();
            }
        }
    }

    std::shared_ptr<spdlog::sinks::sink> inner_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<spdlog::details::log_msg_buffer> queue_;
    bool stopping_ = false;
    bool writing_ = false;
    std::thread worker_;
};

// One flag for the whole process, shared by all calls of start_logging().
std::once_flag& start_guard()
{
    static std::once_flag flag;
    return flag;
}

} // namespace

// The longest matching prefix decides, and of two equally long ones the later entry. With
// net=debug and net::tcp=trace, "net::tcp::x" gets trace. The match is plain text, so "network"
// also falls under net. Without a match the fallback applies, or nullopt when off is set.
std::optional<LogLevel> LevelSpec::level_for(const std::string& target) const
{
    std::optional<LogLevel> best = off ? std::nullopt : std::optional<LogLevel>(fallback);
    std::size_t best_length = 0;
    for (const auto& [prefix, level] : targets) {
        if (target.rfind(prefix, 0) == 0 && prefix.size() >= best_length) {
            best = level;
            best_length = prefix.size();
        }
    }
    return best;
}

// Reads a comma-separated list: "info, net=debug" sets the fallback to Info and adds Debug for
// net. Later plain words override earlier ones, so "off,info" ends with logging on. Empty items
// are skipped, but one bad item, or no item at all, rejects the whole text.
std::optional<LevelSpec> parse_level_spec(const std::string& text)
{
    LevelSpec spec;
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        // An item of spaces only is erased whole here; the next line then gets npos + 1, which is
        // 0, and leaves it empty.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            if (item == "off") {
                spec.off = true;
            } else if (auto level = level_word(item)) {
                spec.fallback = *level;
                spec.off = false;
            } else {
                return std::nullopt;
            }
        } else {
            // Only the outer spaces were trimmed, so "net = debug" fails on the word " debug". An
            // empty prefix, as in "=debug", is refused too.
            auto level = level_word(item.substr(eq + 1));
            if (!level || eq == 0) {
                return std::nullopt;
            }
            spec.targets.emplace_back(item.substr(0, eq), *level);
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return spec;
}

// The handle exists for this flush, so its owner should keep it until the program has finished
// logging.
LoggerHandle::~LoggerHandle()
{
    target_logger("vesk_common")->flush();
}

std::shared_ptr<spdlog::sinks::sink> make_background_sink(std::shared_ptr<spdlog::sinks::sink> inner)
{
    return std::make_shared<BackgroundSink>(std::move(inner));
}

// Passes on the exception of DailyFileSink when the file cannot be opened; start_logging() catches
// it.
std::shared_ptr<spdlog::sinks::sink> make_daily_file_sink(const std::filesystem::path& folder, const std::string& base)
{
    auto sink = std::make_shared<DailyFileSink>(folder, base);
    sink->set_formatter(std::make_unique<LineFormatter>());
    return sink;
}

// Sets up file logging at most once per process. The handle goes to the call that succeeded; later
// calls get null, as does a call that finds no log folder or cannot open the file.
std::unique_ptr<LoggerHandle> start_logging(bool is_async, const std::string& name, const std::string& program)
{
    std::unique_ptr<LoggerHandle> handle;
    std::call_once(start_guard(), [&] {
        const auto log_folder = config::Config::log_path();
        if (log_folder.empty()) {
            // A plain return still uses up the once flag, here and in the catch below, so a later
            // call does not try again.
            return;
        }
        const auto folder = log_folder / name;
        LevelSpec spec;
        if (const char* env = std::getenv(LOG_LEVEL_ENV)) {
            // A text that does not parse is ignored as a whole and the default LevelSpec stays.
            if (auto parsed = parse_level_spec(env)) {
                spec = *parsed;
            }
        }
        // The file name comes from the program without folder and extension: "/opt/app/tool.bin"
        // gives "tool".
        std::string base = std::filesystem::path(program).stem().string();
        if (base.empty()) {
            base = name;
        }
        try {
            auto files = make_daily_file_sink(folder, base);
            if (is_async) {
                files = std::make_shared<BackgroundSink>(std::move(files));
            }
            add_log_sink(std::move(files));
        } catch (const std::exception&) {
            return;
        }
        // Reached only after the sink was added, so a failed start is never marked as started.
        mark_logging_started(spec);
        handle = std::make_unique<LoggerHandle>();
    });
    return handle;
}

} // namespace vesk_common
