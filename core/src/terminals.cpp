#include "terminals.h"

#include "call_args.h"
#include "test_answers.h"
#include "test_peer.h"
#include "sessions.h"

#include <vesk_common/base64.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace core::terminals {
namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;
// What a kept shell may print while no session shows it; the oldest goes first.
constexpr size_t kKeptOutputLimit = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
// A shell's output goes out at most once a frame and at most this much at a
// time. While that much waits, the shell's pseudo-terminal is not read, so a
// program that floods it waits for its writes instead of filling memory. A
// window that takes the output more slowly holds the relay further: its
// post of the next frame returns only once there is room for it.
constexpr size_t kFrameOutputLimit = 512 * 1024;
constexpr auto kFrame = std::chrono::milliseconds(16);

struct Shell {
    int id = 0;
    pid_t pid = -1;
    int master = -1;
    std::mutex mutex;
    // The session that shows it; empty while its peer keeps it.
    std::string sessionId;
    std::string keptOutput;
};

struct SessionRecord {
    std::string peer;
    answers::Terminal script;
    bool listedKept = false;
    std::map<int, std::shared_ptr<Shell>> shells;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, SessionRecord> sessions;
    // Shells left running by closed sessions, by peer and terminal id.
    std::map<std::string, std::map<int, std::shared_ptr<Shell>>> kept;
};

// Never destroyed: shell threads may still end while the process exits.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// False when the event did not go out: the session or its stream is gone.
bool send(const std::string& sessionId, const nlohmann::json& event)
{
    try {
        return sessions::require(sessionId)->postEvent(event.dump());
    } catch (const CoreError&) {
        // The session went; nobody reads its terminals any more.
        return false;
    }
}

nlohmann::json response(const char* type, int terminalId)
{
    return {{"name", "terminal_response"}, {"type", type}, {"terminal_id", terminalId}};
}

bool sendData(const std::string& sessionId, int terminalId, std::string_view bytes)
{
    // Written out, not through the JSON writer: Base64 needs no escaping,
    // and a flood is made of these.
    const std::string data =
        vesk_common::to_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string event = R"({"name":"terminal_response","type":"data","terminal_id":)" + std::to_string(terminalId) +
                        R"(,"data":")";
    event.reserve(event.size() + data.size() + 2);
    event += data;
    event += "\"}";
    try {
        return sessions::require(sessionId)->postEvent(event);
    } catch (const CoreError&) {
        return false;
    }
}

void sendError(const std::string& sessionId, int terminalId, const std::string& message)
{
    nlohmann::json e = response("error", terminalId);
    e["message"] = message;
    send(sessionId, e);
}

std::string userShell()
{
    if (const char* s = std::getenv("SHELL"); s && *s && ::access(s, X_OK) == 0) {
        return s;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && ::access(pw->pw_shell, X_OK) == 0) {
        return pw->pw_shell;
    }
    return "/bin/sh";
}

// Forgets the shell wherever it is held; answers the session it was shown in.
std::string forget(const std::shared_ptr<Shell>& shell)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::string sessionId;
    {
        std::lock_guard shellLock(shell->mutex);
        sessionId = shell->sessionId;
    }
    if (auto it = r.sessions.find(sessionId); it != r.sessions.end()) {
        auto& shells = it->second.shells;
        if (auto s = shells.find(shell->id); s != shells.end() && s->second == shell) {
            shells.erase(s);
        }
    }
    for (auto& [peer, shells] : r.kept) {
        if (auto s = shells.find(shell->id); s != shells.end() && s->second == shell) {
            shells.erase(s);
        }
    }
    return sessionId;
}

// Keeps the newest of what a shell prints while no session shows it.
void keep(Shell& shell, std::string_view bytes)
{
    shell.keptOutput.append(bytes);
    if (shell.keptOutput.size() > kKeptOutputLimit) {
        shell.keptOutput.erase(0, shell.keptOutput.size() - kKeptOutputLimit);
    }
}

// Hands output read from the shell to the session that shows it, or keeps
// the newest of it while none does. The post may wait for the window to
// take earlier output, so the shell's lock is not held meanwhile; output
// that found the session closed by then is kept like any other, or goes to
// the session that took the shell over.
void deliver(Shell& shell, std::string_view bytes)
{
    std::string tried;
    for (;;) {
        std::string sessionId;
        {
            std::lock_guard lock(shell.mutex);
            if (shell.sessionId.empty()) {
                keep(shell, bytes);
                return;
            }
            if (shell.sessionId == tried) {
                return; // its stream is gone, and nobody else shows the shell
            }
            sessionId = shell.sessionId;
        }
        if (sendData(sessionId, shell.id, bytes)) {
            return;
        }
        tried = std::move(sessionId);
    }
}

// The shell's output until it ends, then its exit code. What arrives within
// a frame goes out together, as one "data" event of at most
// kFrameOutputLimit bytes.
void relayOutput(const std::shared_ptr<Shell>& shell)
{
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(kReadChunk);
    std::string pending;
    auto nextSend = Clock::now();
    bool ended = false;
    while (!ended) {
        const auto now = Clock::now();
        const int untilDue = static_cast<int>(
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(nextSend - now).count()));
        if (pending.size() >= kFrameOutputLimit) {
            // Full: the shell waits until this frame went out.
            ::poll(nullptr, 0, untilDue);
        } else {
            pollfd p{shell->master, POLLIN, 0};
            const int ready = ::poll(&p, 1, pending.empty() ? -1 : untilDue);
            if (ready < 0 && errno != EINTR) {
                ended = true;
            } else if (ready > 0) {
                const size_t room = std::min(buffer.size(), kFrameOutputLimit - pending.size());
                const ssize_t n = ::read(shell->master, buffer.data(), room);
                if (n > 0) {
                    pending.append(buffer.data(), static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ended = true; // EIO: the shell's side is gone
                }
            }
        }
        if (!pending.empty() && (ended || Clock::now() >= nextSend)) {
            deliver(*shell, pending);
            pending.clear();
            nextSend = Clock::now() + kFrame;
        }
    }
    int status = 0;
    while (::waitpid(shell->pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    ::close(shell->master);
    const std::string sessionId = forget(shell);
    if (!sessionId.empty()) {
        nlohmann::json e = response("closed", shell->id);
        e["exit_code"] = code;
        send(sessionId, e);
    }
}

// The user's shell on a new pseudo-terminal; what went wrong when it can't start.
std::shared_ptr<Shell> spawn(int terminalId, int rows, int columns, std::string& error)
{
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls may run.
    const std::string shellPath = userShell();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TERM=", 5) != 0) {
            env.emplace_back(*e);
        }
    }
    env.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string argv0 = shellPath;
    char* argv[] = {argv0.data(), nullptr};
    const char* home = std::getenv("HOME");
    const std::string dir = home ? home : "/";

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : kDefaultRows);
    size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : kDefaultColumns);
    // The shell gets every signal's default and none blocked, as a login
    // would: what this process ignores (SIGPIPE for its sockets, SIGINT and
    // SIGQUIT when a script started it in the background) would otherwise
    // pass on to every program the user runs, and Ctrl-C would stop nothing.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    sigset_t noneBlocked;
    ::sigemptyset(&noneBlocked);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        error = std::string("cannot start a shell: ") + std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        for (int number = 1; number < NSIG; ++number) {
            ::sigaction(number, &byDefault, nullptr); // fails, harmlessly, for those that cannot change
        }
        ::sigprocmask(SIG_SETMASK, &noneBlocked, nullptr);
        if (::chdir(dir.c_str()) != 0) {
            static_cast<void>(::chdir("/"));
        }
        ::execve(shellPath.c_str(), argv, envp.data());
        ::_exit(127);
    }
    auto shell = std::make_shared<Shell>();
    shell->id = terminalId;
    shell->pid = pid;
    shell->master = master;
    return shell;
}

void hangUp(const Shell& shell)
{
    ::kill(-shell.pid, SIGHUP);
    ::kill(shell.pid, SIGHUP);
}

void resize(const Shell& shell, int rows, int columns)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : kDefaultRows);
    size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : kDefaultColumns);
    ::ioctl(shell.master, TIOCSWINSZ, &size);
}

// The session's record, made on first use for a session this module was
// not told of (a stream started without `session_add_sync`).
SessionRecord& recordOf(const std::string& sessionId)
{
    Registry& r = registry();
    auto it = r.sessions.find(sessionId);
    if (it == r.sessions.end()) {
        SessionRecord record;
        record.peer = sessions::require(sessionId)->peer();
        record.script = answers::current()->terminal;
        it = r.sessions.emplace(sessionId, std::move(record)).first;
    }
    return it->second;
}

std::shared_ptr<Shell> shellOf(const std::string& sessionId, int terminalId)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.sessions.find(sessionId);
    if (it == r.sessions.end()) {
        return nullptr;
    }
    const auto s = it->second.shells.find(terminalId);
    return s == it->second.shells.end() ? nullptr : s->second;
}

void open(const args::session_open_terminal& a)
{
    const int id = a.terminalId;
    const int rows = static_cast<int>(a.rows);
    const int columns = static_cast<int>(a.cols);
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    SessionRecord& record = recordOf(a.sessionId);
    if (record.script.openSilent) {
        throw NoAnswer{};
    }
    nlohmann::json opened = response("opened", id);
    if (!record.script.openError.empty()) {
        opened["success"] = false;
        opened["message"] = record.script.openError;
        lock.unlock();
        send(a.sessionId, opened);
        return;
    }
    auto& kept = r.kept[record.peer];
    std::shared_ptr<Shell> shell;
    bool attach = false;
    if (const auto k = kept.find(id); k != kept.end()) {
        shell = k->second;
        kept.erase(k);
        attach = true;
    } else if (const auto s = record.shells.find(id); s != record.shells.end()) {
        shell = s->second;
    }
    nlohmann::json persistent = nlohmann::json::array();
    if (!record.listedKept) {
        record.listedKept = true;
        for (const auto& [keptId, keptShell] : kept) {
            persistent.push_back(keptId);
        }
    }
    opened["success"] = true;
    opened["message"] = "";
    opened["service_id"] = "test-peer-terminal";
    opened["persistent_sessions"] = persistent;
    if (shell) {
        record.shells[id] = shell;
        resize(*shell, rows, columns);
        std::lock_guard shellLock(shell->mutex);
        send(a.sessionId, opened);
        if (attach) {
            shell->sessionId = a.sessionId;
            if (!shell->keptOutput.empty()) {
                sendData(a.sessionId, id, shell->keptOutput);
                shell->keptOutput.clear();
            }
        }
        return;
    }
    std::string error;
    shell = spawn(id, rows, columns, error);
    if (!shell) {
        opened["success"] = false;
        opened["message"] = error;
        send(a.sessionId, opened);
        return;
    }
    shell->sessionId = a.sessionId;
    record.shells[id] = shell;
    send(a.sessionId, opened);
    std::thread([shell] {
        try {
            relayOutput(shell);
        } catch (...) {
        }
    }).detach();
}

void writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw CoreError{"TERMINAL", std::string("write failed: ") + std::strerror(errno)};
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

void registerHandlers(Handlers& h)
{
    h.on<args::session_open_terminal>([](const auto& a) {
        open(a);
        return Value::null();
    });
    h.on<args::session_send_terminal_input>([](const auto& a) {
        const auto shell = shellOf(a.sessionId, a.terminalId);
        if (!shell) {
            sendError(a.sessionId, a.terminalId, "Terminal " + std::to_string(a.terminalId) + " is not open");
            return Value::null();
        }
        writeAll(shell->master, a.data);
        return Value::null();
    });
    h.on<args::session_resize_terminal>([](const auto& a) {
        if (const auto shell = shellOf(a.sessionId, a.terminalId)) {
            resize(*shell, static_cast<int>(a.rows), static_cast<int>(a.cols));
        }
        return Value::null();
    });
    h.on<args::session_close_terminal>([](const auto& a) {
        if (const auto shell = shellOf(a.sessionId, a.terminalId)) {
            hangUp(*shell);
        }
        return Value::null();
    });
}

void sessionAdded(const std::string& sessionId, const std::string& peer)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    SessionRecord record;
    record.peer = peer;
    record.script = answers::current()->terminal;
    r.sessions[sessionId] = std::move(record);
}

void sessionClosing(const std::string& sessionId, bool keep)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.sessions.find(sessionId);
    if (it == r.sessions.end()) {
        return;
    }
    for (auto& [id, shell] : it->second.shells) {
        if (keep) {
            std::lock_guard shellLock(shell->mutex);
            shell->sessionId.clear();
            r.kept[it->second.peer][id] = shell;
        } else {
            hangUp(*shell);
        }
    }
    r.sessions.erase(it);
}

} // namespace core::terminals
