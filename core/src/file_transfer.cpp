/*
 * Plays both ends of file transfers on one disk: the peer is a folder whose paths hostPath maps to
 * real ones, and this machine's paths are used as they are. The results of reads and copies leave
 * as session events, except for the local empty-folder read, which returns its text. Remote reads
 * go through answerRemoteWith, on a worker thread if a delay is scripted; copies are Jobs in a
 * shared map that startJob runs on a worker, steered by other handlers through each job's mutex
 * and condition variable. Where both locks are held, jobsMutex is taken before a job's own.
 */
#include "file_transfer.h"

#include "call_args.h"
#include "core/stand_in.h"
#include "dir_listing.h"
#include "sessions.h"
#include "test_answers.h"
#include "test_peer.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace core::files {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

Value text(std::string s)
{
    return Value::of(std::move(s));
}

// Names on disk need not be UTF-8: such bytes go out as U+FFFD rather than
// failing the whole answer.
std::string dumped(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void cancelAllJobs();

// Threads of copies and delayed answers; each is told to stop and joined when
// the library unloads, so none outlives the code it runs.
class Workers {
public:
    // The lock is let go before the joins, because a thread in sleep needs it to wake up. Delayed
    // answers end through stopping_, copies through cancelAllJobs; without the latter a copy
    // waiting for an overwrite answer would hold up its join for ever.
    ~Workers()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        cancelAllJobs();
        for (auto& w : workers_) {
            w.thread.join();
        }
    }
    template <class F>
    void spawn(F&& work)
    {
        std::lock_guard lock(mutex_);
        // Threads that are done are joined here, at the next spawn, so the list does not grow with
        // each transfer. The flag is set as a thread's last act, so this join hardly waits.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([done, w = std::forward<F>(work)]() mutable {
                                w();
                                done->store(true);
                            }),
                            done});
    }
    // Waits up to `delay`; false when the library is going away.
    bool sleep(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, delay, [&] { return stopping_; });
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::list<Worker> workers_;
};

Workers& workers()
{
    static Workers w;
    return w;
}

// The peer's file system as one session sees it.
struct PeerFs {
    fs::path root;
    bool windows = false;
    char separator() const { return windows ? '\\' : '/'; }
};

PeerFs peerFs(const std::string& sessionId)
{
    // A copy of the root and platform at this moment; a delayed answer that captured it still
    // reads the folder that was set when the call came in.
    PeerFs p;
    p.root = answers::current()->files.root;
    p.windows = sessions::require(sessionId)->platform() == "Windows";
    return p;
}

bool isSeparator(char c, bool windows)
{
    return c == '/' || (windows && c == '\\');
}

// Empty parts are dropped, so "/a//b/" gives a and b, and a path of separators alone gives an
// empty list, which stands for the root.
std::vector<std::string> splitPath(const std::string& path, bool windows)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (isSeparator(c, windows)) {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

bool isDrive(const std::string& part)
{
    return part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':';
}

// A name that may be created in a folder of that side: no separator, not
// "." or ".."; on Windows none of its reserved or control characters, and
// no device name, with an extension or without (Windows opens the device
// for "con.txt" as for "con").
bool validName(const std::string& name, bool windows)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos) {
        return false;
    }
    if (!windows) {
        return true;
    }
    if (name.find_first_of("<>:\"\\|?*") != std::string::npos || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return false;
    }
    std::string stem;
    // Only what stands before the first dot counts: "Con .tar.gz" becomes "con " and then "con",
    // and is refused. Without a dot the whole name is taken.
    for (char c : name.substr(0, name.find('.'))) {
        stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Spaces before the extension do not make it another name.
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return false;
    }
    // com1 to com9 and lpt1 to lpt9 are refused; "com0" fails the digit test and "com10" the
    // length test, so both are allowed.
    return !(stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1'
             && stem[3] <= '9');
}

// The host path of a peer path: ".." stops at the root, a Windows path starts
// with its drive (the root's sub-folder of that letter). None for a Windows
// path below the drive list that names no drive.
std::optional<fs::path> hostPath(const PeerFs& p, const std::string& peerPath)
{
    // Dots are resolved on the text before the root is put in front: "C:\a\..\b" leaves C: and b
    // and becomes root/C/b, while a ".." with nothing left to remove is dropped.
    std::vector<std::string> parts;
    for (const auto& part : splitPath(peerPath, p.windows)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    fs::path out = p.root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (p.windows && i == 0) {
            // Tested after the dots are resolved, so "C:\..\x" is refused as well: x has then
            // become the first part.
            if (!isDrive(parts[0])) {
                return std::nullopt;
            }
            out /= parts[0].substr(0, 1);
        } else {
            out /= parts[i];
        }
    }
    return out;
}

// A path of either side: this machine's as it is, the peer's through its root.
std::optional<fs::path> sidePath(const PeerFs& p, const std::string& path, bool remote)
{
    return remote ? hostPath(p, path) : std::optional<fs::path>(fs::path(path));
}

std::string peerHome(const PeerFs& p)
{
    if (!p.windows) {
        return "/";
    }
    std::error_code ec;
    std::string first;
    // Directory order is unspecified, so the smallest letter is searched for: D and C give "C:\".
    for (const auto& e : fs::directory_iterator(p.root, ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0])) && e.is_directory(ec)
            && (first.empty() || n < first)) {
            first = n;
        }
    }
    return first.empty() ? "/" : first + ":\\";
}

std::string peerJoin(const std::string& base, const std::string& rel, char sep)
{
    // A drive root already ends in its separator: "C:\" and "a" give "C:\a", while "C:\b" and "a"
    // give "C:\b\a". An empty base leaves the name alone.
    if (base.empty() || isSeparator(base.back(), sep == '\\')) {
        return base + rel;
    }
    return base + sep + rel;
}

// The peer's listing of `peerPath` as the core's JSON text, with its path
// written as asked and the scripted made-up entries added.
std::string peerListing(const PeerFs& p, const std::string& requested, bool includeHidden,
                        std::vector<std::string>* unreadable)
{
    const std::string peerPath = requested.empty() ? peerHome(p) : requested;
    json entries = json::array();
    // On Windows a path without parts, such as "/", is no folder but the list of drives; each is
    // named by its letter and a colon, which isDrive accepts when the path comes back.
    if (p.windows && splitPath(peerPath, true).empty()) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(p.root, ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() == 1 && std::isalpha(static_cast<unsigned char>(n[0])) && e.is_directory(ec)) {
                entries.push_back({{"entry_type", 3}, {"modified_time", 0}, {"name", n + ":"}, {"size", 0}});
            }
        }
    } else {
        const auto host = hostPath(p, peerPath);
        if (!host) {
            throw CoreError{"IO", "no such folder: " + peerPath};
        }
        entries = json::parse(listDirectory(0, host->string(), includeHidden, unreadable))["entries"];
    }
    for (const auto& extra : answers::current()->files.extraEntries) {
        entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", extra}, {"size", 0}});
    }
    return dumped(json{{"id", 0}, {"path", peerPath}, {"entries", std::move(entries)}});
}

// Answers a remote read after the scripted delay, or never when answers are
// dropped: the events `events` makes then, in order.
void answerRemoteWith(const std::string& sessionId, std::function<std::vector<std::string>()> events)
{
    const auto& f = answers::current()->files;
    if (f.dropAnswers) {
        return;
    }
    // The session is looked up now and held by the lambda, so its object still exists when a
    // delayed answer is posted.
    auto session = sessions::require(sessionId);
    const auto delay = std::chrono::milliseconds(f.answerDelayMs);
    // events() runs at sending time, so a delayed listing shows the folder as it is then, not as
    // it was at the call.
    auto send = [session, events = std::move(events)] {
        for (const std::string& e : events()) {
            session->postEvent(e);
        }
    };
    if (delay.count() <= 0) {
        send();
        return;
    }
    workers().spawn([delay, send = std::move(send)] {
        if (workers().sleep(delay)) {
            send();
        }
    });
}

void answerRemote(const std::string& sessionId, std::function<std::string()> event)
{
    answerRemoteWith(sessionId, [event = std::move(event)] { return std::vector<std::string>{event()}; });
}

// A file found by collectFiles. For the top folder /a the file /a/b/c has rel {b, c}, from which
// the copy builds its target path and the listings their names.
struct FileItem {
    // Components below the job's source; empty for a single file.
    std::vector<std::string> rel;
    fs::path source;
    int64_t size = 0;
    int64_t modified = 0;
};

// Which entries below a folder a walk takes besides folders.
enum class Walk {
    // Regular files and links to them, with the size and time of the file
    // linked: what a copy can read to an end.
    copies,
    // Every entry that is no folder, links as themselves.
    everything
};

// For a copy: the entry's own status, or that of the file a link names;
// none for what is no regular file (a FIFO, a device, a socket, a dangling
// link, a link to a folder).
std::optional<struct stat> copiedFile(const fs::path& path, const struct stat& own)
{
    struct stat st = own;
    // The size in a link's own status is the length of the path it holds, which would make the
    // copy stop at the wrong place; stat gives the size of the file itself.
    if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return S_ISREG(st.st_mode) ? std::optional<struct stat>(st) : std::nullopt;
}

// Every file under `top` (or `top` itself when it is a file), never followed
// into a link.
std::vector<FileItem> collectFiles(const fs::path& top, bool includeHidden, Walk walk)
{
    std::vector<FileItem> out;
    struct stat st {};
    // The top is not followed if it is a link: a copy then takes the file it names, or throws if
    // it names a folder, and the other walk returns the link as a single item.
    if (::lstat(top.c_str(), &st) != 0) {
        throw CoreError{"IO", "cannot read " + top.string()};
    }
    if (!S_ISDIR(st.st_mode)) {
        if (walk == Walk::copies) {
            const auto file = copiedFile(top, st);
            if (!file) {
                throw CoreError{"IO", top.string() + " is no regular file"};
            }
            st = *file;
        }
        out.push_back({{}, top, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
        return out;
    }
    std::error_code ec;
    // Built without the option to follow folder links, so the walk stays in the real tree and
    // cannot run in circles.
    fs::recursive_directory_iterator it(top, ec);
    if (ec) {
        throw CoreError{"IO", "cannot read " + top.string() + ": " + ec.message()};
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            throw CoreError{"IO", "cannot read " + top.string() + ": " + ec.message()};
        }
        const std::string name = it->path().filename().string();
        if (!includeHidden && !name.empty() && name[0] == '.') {
            // Leaving out the folder alone is not enough: .git/config has a visible last name and
            // would be listed if the walk went in.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // Folders make no item of their own, so an empty one leaves no trace in the result. An
        // entry that vanished since it was read is passed over instead of failing the walk.
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        if (walk == Walk::copies) {
            const auto file = copiedFile(it->path(), st);
            if (!file) {
                continue;
            }
            st = *file;
        }
        FileItem item;
        for (const auto& part : it->path().lexically_relative(top)) {
            item.rel.push_back(part.string());
        }
        item.source = it->path();
        item.size = static_cast<int64_t>(st.st_size);
        item.modified = static_cast<int64_t>(st.st_mtime);
        out.push_back(std::move(item));
    }
    return out;
}

std::string joinRel(const std::vector<std::string>& rel, char sep)
{
    std::string out;
    for (const auto& part : rel) {
        out += (out.empty() ? "" : std::string(1, sep)) + part;
    }
    return out;
}

// Makes `dir` and the folders above it down from `base`, which must exist;
// a link on the way is refused, so nothing is made outside `base`.
void makeFolders(const fs::path& base, const std::vector<std::string>& parts)
{
    fs::path at = base;
    for (const auto& part : parts) {
        at /= part;
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder counts as no folder. Parts made
        // before a later one fails are left in place.
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw CoreError{"IO", at.string() + " is no folder"};
            }
            continue;
        }
        // Another job may have made the folder since the check, which is no failure.
        if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
            throw CoreError{"IO", "cannot make " + at.string()};
        }
    }
}

bool sameContent(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) {
        return false;
    }
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<ptrdiff_t>(na), bb.begin());
        if (na == 0) {
            break;
        }
    }
    if (fa) {
        std::fclose(fa);
    }
    if (fb) {
        std::fclose(fb);
    }
    return same;
}

// One copy, shared by the map, its worker thread and the handlers. What stands above the mutex is
// set before the job enters the map and only read afterwards; what stands below it changes while
// the copy runs and is read and written under the lock.
struct Job {
    int32_t id = 0;
    std::string sessionId;
    std::string path;
    std::string to;
    int32_t fileNum = 0;
    bool includeHidden = false;
    bool isRemote = false;

    std::mutex mutex;
    // The file the copy is at; where a restored job starts again.
    int32_t atFile = 0;
    // Covers the gap between the end of a copy and its removal from the map, when sessionClosing
    // must not take it for unfinished.
    bool finished = false;
    std::condition_variable wake;
    bool cancelled = false;
    // The answer to the question about file `answerFor`.
    std::optional<bool> answer;
    // -1 is no file's number, so an answer about a file that comes before the first question is
    // ignored.
    int32_t answerFor = -1;
    // "Do this for all conflicts": the rest of this job.
    std::optional<bool> remembered;
};

// Guards the job map and the table of last jobs. Code that also needs a job's own mutex takes this
// one first; the reverse order could deadlock.
std::mutex jobsMutex;
std::map<int32_t, std::shared_ptr<Job>>& jobs()
{
    static std::map<int32_t, std::shared_ptr<Job>> j;
    return j;
}

void cancelAllJobs()
{
    std::lock_guard lock(jobsMutex);
    for (auto& [id, job] : jobs()) {
        // The flag changes under the job's lock, so a copy that has just tested it in askOverwrite
        // cannot go to sleep and miss the wake-up.
        std::lock_guard jobLock(job->mutex);
        job->cancelled = true;
        job->wake.notify_all();
    }
}

// Per peer: the transfer a closed session left unfinished.
std::map<std::string, std::string>& lastJobs()
{
    static std::map<std::string, std::string> j;
    return j;
}

// A peer's entry there belongs to the HOME whose session left it, as the
// rest of the stand-in's state does: a process that serves another HOME
// (a test after another) does not find it.
std::string lastJobKey(const std::string& peer)
{
    return stateDirectory().string() + '\n' + peer;
}

std::shared_ptr<Job> findJob(int32_t id)
{
    std::lock_guard lock(jobsMutex);
    const auto it = jobs().find(id);
    // Shared ownership keeps the job valid for the caller even if its worker removes it from the
    // map right after.
    return it == jobs().end() ? nullptr : it->second;
}

void post(const std::shared_ptr<sessions::Session>& s, json event)
{
    s->postEvent(dumped(event));
}

void jobError(const std::shared_ptr<sessions::Session>& s, int32_t id, int32_t fileNum, const std::string& err)
{
    post(s, {{"name", "job_error"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}, {"err", err}});
}

void jobDone(const std::shared_ptr<sessions::Session>& s, int32_t id, int32_t fileNum)
{
    post(s, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}, {"speed", "0"}});
}

enum class Copied { done, skipped, cancelled };

// Asks the user about an existing target; none when the job was cancelled.
std::optional<bool> askOverwrite(Job& job, const std::shared_ptr<sessions::Session>& s, int32_t fileNum,
                                 const std::string& shownPath, bool identical)
{
    {
        std::lock_guard lock(job.mutex);
        if (job.remembered) {
            return job.remembered;
        }
        // The old answer is cleared and the file number set before the question goes out. The
        // other way round a quick answer would be refused for its number, or wiped, and the wait
        // would not end.
        job.answer.reset();
        job.answerFor = fileNum;
    }
    // Posted without the lock, which the handler that brings the answer needs.
    post(s, {{"name", "override_file_confirm"},
             {"id", std::to_string(job.id)},
             {"file_num", std::to_string(fileNum)},
             {"read_path", shownPath},
             {"is_upload", job.isRemote ? "false" : "true"},
             {"is_identical", identical ? "true" : "false"}});
    std::unique_lock lock(job.mutex);
    // There is no time limit: only an answer or a cancel ends the wait. If both came, the cancel
    // wins.
    job.wake.wait(lock, [&] { return job.cancelled || job.answer.has_value(); });
    if (job.cancelled || !job.answer) {
        return std::nullopt;
    }
    return job.answer;
}

// The file a copy writes before it is renamed over its target; removed
// when the copy does not get that far.
class PartFile {
public:
    // A short name beside the target, so a target name near the file-name
    // limit still leaves room for it.
    PartFile(const fs::path& target, int32_t jobId, int32_t fileNum, const std::string& shownTarget)
    {
        // Job 7, file 2 tries ".part-7-2", then ".part-7-2-1" and so on up to ".part-7-2-99".
        const std::string stem = ".part-" + std::to_string(jobId) + "-" + std::to_string(fileNum);
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            // In the target's own folder, because a rename does not work across file systems.
            path_ = target.parent_path() / (attempt ? stem + "-" + std::to_string(attempt) : stem);
            // O_EXCL refuses a name already taken, be it a leftover or another copy's file, and
            // the loop moves on to the next one.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            throw CoreError{"IO", "cannot write " + shownTarget};
        }
    }
    ~PartFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // Closes it; false when the last writes failed.
    bool close()
    {
        // The descriptor is forgotten even when close fails, since its number may already belong
        // to another file and the destructor must not close it again.
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    // Called after the rename. Until then a return or an exception makes the destructor delete the
    // file.
    void keep() { kept_ = true; }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// The source of one copy, opened only when it is a regular file: opening
// does not wait (as it would for a FIFO), and nothing else is read.
class SourceFile {
public:
    explicit SourceFile(const fs::path& path)
    {
        // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from
        // becoming the process's own; the first is taken off again once the file has proved
        // regular.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            throw CoreError{"IO", "cannot read " + path.string()};
        }
        struct stat st {};
        // Asked of the open descriptor, so it is about the file that will be read even if the path
        // changed meanwhile. The descriptor is closed by hand on failure, as no destructor runs
        // for a constructor that throws.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw CoreError{"IO", path.string() + " is no regular file"};
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~SourceFile() { ::close(fd_); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

Copied copyOne(Job& job, const std::shared_ptr<sessions::Session>& s, const FileItem& item, const fs::path& target,
               const std::string& shownTarget, int32_t fileNum, int64_t& finished, int64_t total)
{
    struct stat st {};
    bool replace = false;
    // lstat also finds a dangling link, so that too counts as an existing target and leads to the
    // question.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw CoreError{"IO", shownTarget + " is a folder"};
        }
        const auto answer = askOverwrite(job, s, fileNum, shownTarget, sameContent(item.source, target));
        if (!answer) {
            return Copied::cancelled;
        }
        if (!*answer) {
            // Counted as if copied, so the progress of the job can still reach its total.
            finished += item.size;
            return Copied::skipped;
        }
        replace = true;
    }
    const SourceFile in(item.source);
    PartFile part(target, job.id, fileNum, shownTarget);
    std::vector<char> buffer(1 << 20);
    auto lastReport = Clock::now();
    const auto started = Clock::now();
    // The size listed is what the job copies and counts: a file that grows
    // meanwhile is copied up to it.
    int64_t copied = 0;
    while (copied < item.size) {
        {
            // Looked at once per chunk, so a cancel takes effect after at most 1 MiB more; the
            // part file goes with the return.
            std::lock_guard lock(job.mutex);
            if (job.cancelled) {
                return Copied::cancelled;
            }
        }
        // For 2,500,000 bytes and the 1,048,576-byte buffer, full reads take two whole buffers and
        // then 402,848 bytes.
        const auto want =
            static_cast<size_t>(std::min<int64_t>(item.size - copied, static_cast<int64_t>(buffer.size())));
        const ssize_t n = ::read(in.fd(), buffer.data(), want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw CoreError{"IO", "cannot copy to " + shownTarget};
        }
        // The source got shorter than listed; the copy ends with what was there.
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(part.fd(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                throw CoreError{"IO", "cannot copy to " + shownTarget};
            }
            done += w;
        }
        copied += n;
        finished += n;
        // At most one report in 100 ms, so a small file can finish without one.
        if (Clock::now() - lastReport > std::chrono::milliseconds(100)) {
            lastReport = Clock::now();
            // The average since this file was started, not the pace since the last report:
            // 3,000,000 bytes after 1.5 s go out as "2000000.000000".
            const double secs = std::chrono::duration<double>(lastReport - started).count();
            post(s, {{"name", "job_progress"},
                     {"id", std::to_string(job.id)},
                     {"file_num", std::to_string(fileNum)},
                     {"finished_size", std::to_string(std::min(finished, total))},
                     {"speed", std::to_string(secs > 0 ? static_cast<double>(copied) / secs : 0.0)}});
        }
    }
    // Closed before the rename, because the error of a late write can show up only here and must
    // stop a broken copy from taking the target's place.
    if (!part.close()) {
        throw CoreError{"IO", "cannot copy to " + shownTarget};
    }
    // Replacing renames over the entry itself: a link there is replaced, not
    // followed; without the user's OK an entry that appeared meanwhile stays.
    const int r = replace ? ::rename(part.path().c_str(), target.c_str())
                          : ::renameat2(AT_FDCWD, part.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // An entry that appeared during an unasked copy ends here with an error, and the part file is
    // removed.
    if (r != 0) {
        throw CoreError{"IO", "cannot write " + shownTarget};
    }
    part.keep();
    return Copied::done;
}

// Runs one job from start to end on a worker: list the source, announce it, then copy file by
// file. It ends with one job_done or job_error, or with neither when the copy is cancelled.
void runTransfer(const std::shared_ptr<Job>& job)
{
    auto s = sessions::require(job->sessionId);
    const PeerFs p = peerFs(job->sessionId);
    int32_t fileNum = job->fileNum;
    if (const std::string refused = answers::current()->files.transferError; !refused.empty()) {
        jobError(s, job->id, fileNum, refused);
        return;
    }
    try {
        // isRemote means the source is the peer's: a download reads through the peer's root and
        // writes to this machine, an upload the reverse.
        const auto source = sidePath(p, job->path, job->isRemote);
        const auto target = sidePath(p, job->to, !job->isRemote);
        if (!source || !target) {
            throw CoreError{"IO", "no such path"};
        }
        const auto items = collectFiles(*source, job->includeHidden, Walk::copies);
        int64_t total = 0;
        for (const auto& item : items) {
            total += item.size;
        }
        const char sourceSep = job->isRemote ? p.separator() : '/';
        const char targetSep = job->isRemote ? '/' : p.separator();
        const bool targetWindows = !job->isRemote && p.windows;
        // The plan goes out before the first byte: a download sends the full list with names in
        // the peer's separator, an upload only the count and the total size.
        if (job->isRemote) {
            json entries = json::array();
            for (const auto& item : items) {
                entries.push_back({{"entry_type", 4},
                                   {"modified_time", item.modified},
                                   {"name", joinRel(item.rel, sourceSep)},
                                   {"size", item.size}});
            }
            post(s, {{"name", "file_dir"},
                     {"value", dumped(json{{"id", job->id}, {"path", job->path}, {"entries", entries}})},
                     {"is_local", "false"}});
        } else {
            post(s, {{"name", "update_folder_files"},
                     {"info", dumped(json{{"id", job->id},
                                          {"num_entries", items.size()},
                                          {"total_size", static_cast<double>(total)}})}});
        }
        // The folder the job writes into must be there; the job's own top
        // folder is made inside it.
        const fs::path base = target->parent_path();
        const std::string topName = target->filename().string();
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            throw CoreError{"IO", "no such folder: " + base.string()};
        }
        // A folder gets its target even if it holds no files, as the loop below makes folders only
        // on the way to a file.
        struct stat top {};
        if (::lstat(source->c_str(), &top) == 0 && S_ISDIR(top.st_mode)) {
            makeFolders(base, {topName});
        }
        int64_t finished = 0;
        // False for an empty list, so copying an empty folder ends in job_done.
        bool skippedAll = !items.empty();
        for (size_t i = static_cast<size_t>(std::max(fileNum, 0)); i < items.size(); ++i) {
            fileNum = static_cast<int32_t>(i);
            {
                std::lock_guard lock(job->mutex);
                job->atFile = fileNum;
            }
            const FileItem& item = items[i];
            // The rules of the receiving side apply: a file "a:b" may be written on this machine
            // but ends an upload to a Windows peer.
            for (const auto& part : item.rel) {
                if (!validName(part, targetWindows)) {
                    throw CoreError{"IO", "invalid name: " + part};
                }
            }
            // With topName src and rel {a, b.txt} the list becomes src, a after the file name is
            // taken off, and the file goes to a/b.txt below the target.
            std::vector<std::string> dirs{topName};
            dirs.insert(dirs.end(), item.rel.begin(), item.rel.end());
            dirs.pop_back();
            fs::path dest = *target;
            if (!item.rel.empty()) {
                makeFolders(base, dirs);
                for (const auto& part : item.rel) {
                    dest /= part;
                }
            }
            const std::string shown = item.rel.empty() ? job->to : peerJoin(job->to, joinRel(item.rel, targetSep), targetSep);
            const Copied c = copyOne(*job, s, item, dest, shown, fileNum, finished, total);
            if (c == Copied::cancelled) {
                return;
            }
            skippedAll = skippedAll && c == Copied::skipped;
        }
        // Only a job of one file reports its skip as an error; a folder with several files that
        // were all skipped still ends in job_done.
        if (skippedAll && items.size() == 1) {
            jobError(s, job->id, fileNum, "skipped");
        } else {
            jobDone(s, job->id, fileNum);
        }
    } catch (const CoreError& e) {
        // The first error ends the job; files after it are not tried and those already copied
        // stay.
        jobError(s, job->id, fileNum, e.message);
    } catch (const std::exception& e) {
        jobError(s, job->id, fileNum, e.what());
    }
}

void startJob(const std::shared_ptr<Job>& job)
{
    workers().spawn([job] {
        runTransfer(job);
        {
            std::lock_guard lock(job->mutex);
            job->finished = !job->cancelled;
        }
        // Taken after the job's lock is released: holding both here would reverse the order used
        // elsewhere.
        std::lock_guard lock(jobsMutex);
        jobs().erase(job->id);
    });
}

std::shared_ptr<Job> makeJob(const auto& a)
{
    auto job = std::make_shared<Job>();
    job->id = a.actId;
    job->sessionId = a.sessionId;
    job->path = a.path;
    job->to = a.to;
    job->fileNum = a.fileNum;
    job->atFile = a.fileNum;
    job->includeHidden = a.includeHidden;
    job->isRemote = a.isRemote;
    std::lock_guard lock(jobsMutex);
    jobs()[job->id] = job;
    return job;
}

// Every empty folder under `top`, as listings of their own.
json emptyDirs(const fs::path& top, const std::string& shownTop, char sep, bool includeHidden)
{
    json out = json::array();
    std::error_code ec;
    fs::recursive_directory_iterator it(top, ec);
    if (ec) {
        throw CoreError{"IO", "cannot read " + shownTop};
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            throw CoreError{"IO", "cannot read " + shownTop};
        }
        const std::string name = it->path().filename().string();
        const bool hidden = !name.empty() && name[0] == '.';
        // Links to folders are not listed, nor are hidden folders unless asked for; a hidden one
        // is then not entered either, so an empty .cache/tmp does not show up.
        if (!it->is_directory(ec) || it->is_symlink(ec) || (hidden && !includeHidden)) {
            if (hidden && it->is_directory(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // A folder that holds only an empty folder is not empty itself: of a/b with nothing in b,
        // just a/b is listed. Hidden files count as content even when they are not shown.
        if (fs::is_empty(it->path(), ec)) {
            std::vector<std::string> rel;
            for (const auto& part : it->path().lexically_relative(top)) {
                rel.push_back(part.string());
            }
            out.push_back({{"id", 0}, {"path", peerJoin(shownTop, joinRel(rel, sep), sep)}, {"entries", json::array()}});
        }
    }
    return out;
}

// Every file under a folder to delete, named relative to it.
std::string filesToRemove(int32_t id, const fs::path& top, const std::string& shownTop, char sep)
{
    json entries = json::array();
    // Hidden files are included and links are taken as themselves, so the list covers what must go
    // before the folders can be removed.
    for (const auto& item : collectFiles(top, true, Walk::everything)) {
        if (item.rel.empty()) {
            continue;
        }
        entries.push_back({{"entry_type", 4},
                           {"modified_time", item.modified},
                           {"name", joinRel(item.rel, sep)},
                           {"size", item.size}});
    }
    return dumped(json{{"id", id}, {"path", shownTop}, {"entries", entries}});
}

// A job act run at once: "job_done" when `act` succeeds, else "job_error".
template <class F>
void act(const std::string& sessionId, int32_t id, int32_t fileNum, F&& run)
{
    // Runs on the calling thread, and the event is posted before the handler returns. A failure
    // that is no CoreError is not caught here and goes to the dispatcher.
    auto s = sessions::require(sessionId);
    try {
        run(peerFs(sessionId));
        jobDone(s, id, fileNum);
    } catch (const CoreError& e) {
        jobError(s, id, fileNum, e.message);
    }
}

fs::path need(const std::optional<fs::path>& p)
{
    if (!p) {
        throw CoreError{"IO", "no such path"};
    }
    return *p;
}

} // namespace

void sessionClosing(const std::string& sessionId, const std::string& peer)
{
    std::lock_guard lock(jobsMutex);
    std::shared_ptr<Job> last;
    for (auto& [id, job] : jobs()) {
        std::lock_guard jobLock(job->mutex);
        if (job->sessionId != sessionId || job->finished) {
            continue;
        }
        job->cancelled = true;
        job->wake.notify_all();
        // With jobs 3 and 5 open, both are cancelled and 5 is the one remembered.
        if (!last || job->id > last->id) {
            last = job;
        }
    }
    if (!last) {
        return;
    }
    std::lock_guard jobLock(last->mutex);
    // "remote" holds the peer's path and "to" this machine's, whichever way the copy went: an
    // upload of /a to C:\a is stored as remote C:\a, to /a. An older entry of the peer is
    // replaced.
    lastJobs()[lastJobKey(peer)] = dumped(json{{"remote", last->isRemote ? last->path : last->to},
                                               {"to", last->isRemote ? last->to : last->path},
                                               {"show_hidden", last->includeHidden},
                                               {"file_num", last->atFile},
                                               {"is_remote", last->isRemote}});
}

std::optional<std::string> takeLastJob(const std::string& peer)
{
    std::lock_guard lock(jobsMutex);
    const auto it = lastJobs().find(lastJobKey(peer));
    if (it == lastJobs().end()) {
        return std::nullopt;
    }
    // Handed out once: the entry is erased, so a second call for the peer finds nothing until
    // another session leaves a job.
    std::string value = std::move(it->second);
    lastJobs().erase(it);
    return value;
}

void registerHandlers(Handlers& h)
{
    // The call itself answers null; the listing arrives as an event, and a failure as a message
    // box.
    h.on<args::session_read_remote_dir>([](const auto& a) {
        const PeerFs p = peerFs(a.sessionId);
        answerRemoteWith(a.sessionId, [p, path = a.path, hidden = a.includeHidden] {
            try {
                std::vector<std::string> unreadable;
                std::vector<std::string> events{dumped(json{{"name", "file_dir"},
                                                            {"value", peerListing(p, path, hidden, &unreadable)},
                                                            {"is_local", "false"}})};
                if (const std::string notice = unreadableNamesNotice(path, unreadable); !notice.empty()) {
                    events.push_back(
                        dumped(json{{"name", "toast"}, {"type", "error"}, {"text", notice}, {"dur_msec", 8000}}));
                }
                return events;
            } catch (const CoreError& e) {
                return std::vector<std::string>{dumped(json{{"name", "msgbox"},
                                                            {"type", "custom-nocancel-error"},
                                                            {"title", "Error"},
                                                            {"text", e.message},
                                                            {"link", ""}})};
            }
        });
        return Value::null();
    });
    h.on<args::session_read_local_empty_dirs_recursive_sync>([](const auto& a) {
        return text(dumped(emptyDirs(a.path, a.path, '/', a.includeHidden)));
    });
    h.on<args::session_read_remote_empty_dirs_recursive_sync>([](const auto& a) {
        const PeerFs p = peerFs(a.sessionId);
        answerRemote(a.sessionId, [p, path = a.path, hidden = a.includeHidden] {
            // Stays an empty list when the path has no drive or cannot be read, and the event is
            // sent in that case too.
            json dirs = json::array();
            if (const auto host = hostPath(p, path)) {
                try {
                    dirs = emptyDirs(*host, path, p.separator(), hidden);
                } catch (const CoreError&) {
                }
            }
            return dumped(json{{"name", "empty_dirs"},
                               {"value", dumped(json{{"path", path}, {"empty_dirs", dirs}})},
                               {"is_local", "false"}});
        });
        return Value::null();
    });
    h.on<args::session_read_dir_to_remove_recursive>([](const auto& a) {
        const PeerFs p = peerFs(a.sessionId);
        auto listing = [p, id = a.actId, path = a.path, remote = a.isRemote] {
            std::string value;
            try {
                // An unreadable or unknown path gives a list without entries instead of an error
                // event.
                value = filesToRemove(id, need(sidePath(p, path, remote)), path, remote ? p.separator() : '/');
            } catch (const CoreError&) {
                value = dumped(json{{"id", id}, {"path", path}, {"entries", json::array()}});
            }
            return dumped(json{{"name", "file_dir"}, {"value", value}, {"is_local", remote ? "false" : "true"}});
        };
        if (a.isRemote) {
            answerRemote(a.sessionId, std::move(listing));
        } else {
            sessions::require(a.sessionId)->postEvent(listing());
        }
        return Value::null();
    });
    h.on<args::session_send_files>([](const auto& a) {
        startJob(makeJob(a));
        return Value::null();
    });
    h.on<args::session_add_job>([](const auto& a) {
        // Only enters the job in the map; it is run when session_resume_job names its id.
        makeJob(a);
        return Value::null();
    });
    h.on<args::session_resume_job>([](const auto& a) {
        if (auto job = findJob(a.actId)) {
            startJob(job);
        }
        return Value::null();
    });
    h.on<args::session_cancel_job>([](const auto& a) {
        if (auto job = findJob(a.actId)) {
            std::lock_guard lock(job->mutex);
            // Takes effect at the copy's next chunk or ends its wait for an answer; no job event
            // is posted for it.
            job->cancelled = true;
            job->wake.notify_all();
        }
        return Value::null();
    });
    h.on<args::session_set_confirm_override_file>([](const auto& a) {
        if (auto job = findJob(a.actId)) {
            std::lock_guard lock(job->mutex);
            // A late answer to an earlier file must not decide the question now open.
            if (job->answerFor == a.fileNum) {
                job->answer = a.needOverride;
                if (a.remember) {
                    // Both choices can be remembered: true overwrites and false skips at the
                    // conflicts still to come.
                    job->remembered = a.needOverride;
                }
                job->wake.notify_all();
            }
        }
        return Value::null();
    });
    h.on<args::session_remove_file>([](const auto& a) {
        act(a.sessionId, a.actId, a.fileNum, [&](const PeerFs& p) {
            const fs::path target = need(sidePath(p, a.path, a.isRemote));
            struct stat st {};
            // A folder is refused, and a link is removed itself while the file it names stays.
            if (::lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(target.c_str()) != 0) {
                throw CoreError{"IO", "cannot remove " + a.path};
            }
        });
        return Value::null();
    });
    h.on<args::session_remove_all_empty_dirs>([](const auto& a) {
        act(a.sessionId, a.actId, 0, [&](const PeerFs& p) {
            const fs::path top = need(sidePath(p, a.path, a.isRemote));
            // The walk gives a folder before what is in it, so {top, a, a/b} read backwards is
            // a/b, a, top.
            std::vector<fs::path> dirs{top};
            std::error_code ec;
            for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_directory(ec) && !it->is_symlink(ec)) {
                    dirs.push_back(it->path());
                }
            }
            // Deepest first; a folder that still holds files stays.
            for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
                ::rmdir(it->c_str());
            }
            // Success is judged by the top folder alone: a file left anywhere below keeps it,
            // though the empty folders are gone by then.
            if (::access(top.c_str(), F_OK) == 0) {
                throw CoreError{"IO", "cannot remove " + a.path};
            }
        });
        return Value::null();
    });
    h.on<args::session_create_dir>([](const auto& a) {
        act(a.sessionId, a.actId, 0, [&](const PeerFs& p) {
            // Missing folders above it are made too: an empty sub-folder may
            // be asked for before the copy that makes its parent got there.
            const fs::path dir = need(sidePath(p, a.path, a.isRemote));
            std::error_code ec;
            // create_directories returns false when it made nothing, so a folder that already
            // exists is reported as an error.
            if (!fs::create_directories(dir, ec) || ec) {
                throw CoreError{"IO", "cannot make " + a.path};
            }
        });
        return Value::null();
    });
    h.on<args::session_rename_file>([](const auto& a) {
        act(a.sessionId, a.actId, 0, [&](const PeerFs& p) {
            // The name is held to the rules of the side it lives on, and without separators it
            // cannot move the entry to another folder.
            if (!validName(a.newName, a.isRemote && p.windows)) {
                throw CoreError{"IO", "invalid name: " + a.newName};
            }
            const fs::path from = need(sidePath(p, a.path, a.isRemote));
            const fs::path to = from.parent_path() / a.newName;
            // Never over an existing entry.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
                throw CoreError{"IO", "cannot rename " + a.path};
            }
        });
        return Value::null();
    });
}

} // namespace core::files
