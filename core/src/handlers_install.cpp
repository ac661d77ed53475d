#include "handlers_install.h"

#include "call_args.h"
#include "state_paths.h"
#include "store.h"
#include "test_answers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace core::install {
namespace {

namespace fs = std::filesystem;

const char* const kRecord = "install";
const char* const kEntryName = "pellora.desktop";

[[noreturn]] void fail(const std::string& reason)
{
    throw CoreError{"INSTALL", reason};
}

std::string defaultPath()
{
    const std::string scripted = answers::current()->install.path;
    return scripted.empty() ? currentHome() + "/.local/opt/Pellora" : scripted;
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : fallback;
}

// The desktop folder as xdg-user-dirs names it ("$HOME/..." or an absolute
// path), else ~/Desktop.
fs::path desktopFolder()
{
    const std::string home = currentHome();
    std::ifstream in(fs::path(envOr("XDG_CONFIG_HOME", home + "/.config")) / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            return fs::path(home + value.substr(5));
        }
        if (!value.empty() && value.front() == '/') {
            return fs::path(value);
        }
    }
    return fs::path(home) / "Desktop";
}

fs::path applicationsFolder()
{
    return fs::path(envOr("XDG_DATA_HOME", currentHome() + "/.local/share")) / "applications";
}

// The Exec value of a desktop entry that runs `program`: quoted by the
// desktop-entry rules, then escaped as a string value of the file.
std::string desktopExec(const std::string& program)
{
    // Arguments with reserved characters are quoted, and inside the quotes
    // '"', '`', '$' and '\' take a backslash; '%' is a field code unless
    // doubled. The value is then a string of the file, whose own escape
    // doubles every backslash.
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    bool needsQuotes = false;
    for (const char c : program) {
        if (reserved.find(c) != std::string::npos) {
            needsQuotes = true;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    if (needsQuotes) {
        quoted = '"' + quoted + '"';
    }
    std::string value;
    for (const char c : quoted) {
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return value;
}

void writeEntry(const fs::path& folder, const std::string& program)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / kEntryName;
    const fs::path temp = folder / (std::string(kEntryName) + ".tmp");
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=Pellora\nExec=" << desktopExec(program)
            << "\nTerminal=false\n";
        if (!out.flush()) {
            fail("cannot write " + file.string());
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fail("cannot write " + file.string() + ": " + ec.message());
    }
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The program that takes over from the installer, after an installation or
// in place of one: the scripted
// one, else what the application relaunches itself with
// ($PELLORA_RELAUNCH_COMMAND, else Harrowin beside the running program).
std::string relaunchCommand()
{
    const std::string scripted = answers::current()->install.relaunch;
    if (!scripted.empty()) {
        return scripted;
    }
    if (const char* command = std::getenv("PELLORA_RELAUNCH_COMMAND"); command && *command) {
        return command;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("Harrowin") : (self.parent_path() / "Harrowin").string();
}

// The installer's way out, after an installation or in place of one: the
// application is started and this process goes, which is the only end the
// install page waits for. A program that cannot start fails the call instead
// (with `failure` and the reason), so the installer stays rather than leaving
// nothing running.
void handOverAndQuit(const std::string& failure)
{
    const std::string command = relaunchCommand();
    char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = 0;
    if (const int err = ::posix_spawn(&pid, command.c_str(), nullptr, nullptr, argv, environ); err != 0) {
        fail(failure + command + " could not be started: " + std::strerror(err));
    }
    // Whatever the user interface still holds is not ours to tear down from
    // this thread; what the stand-in keeps is already on disk.
    std::fflush(nullptr);
    ::_exit(0);
}

void installMe(const std::string& options, const std::string& path)
{
    if (path.find('\0') != std::string::npos || path.find('\n') != std::string::npos ||
        path.find('\r') != std::string::npos) {
        fail("The installation path may not hold a line break or a NUL character");
    }
    if (path.empty() || path.front() != '/') {
        fail("The installation path must be absolute: " + path);
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path) || ::access(path.c_str(), W_OK | X_OK) != 0) {
        fail("Cannot write to " + path + (ec ? ": " + ec.message() : std::string()));
    }
    const std::vector<std::string> asked = words(options);
    const auto wants = [&asked](const char* word) { return std::find(asked.begin(), asked.end(), word) != asked.end(); };
    const std::string program = (fs::path(path) / "Harrowin").string();
    if (wants("startmenu")) {
        writeEntry(applicationsFolder(), program);
    }
    if (wants("desktopicon")) {
        writeEntry(desktopFolder(), program);
    }
    // No virtual printer on this platform: the choice is only recorded.
    store::setBlob(kRecord, nlohmann::json{{"path", path}, {"options", asked}}.dump());
    handOverAndQuit("Installed, but ");
}

} // namespace

bool installed()
{
    return !store::blob(kRecord).empty();
}

void registerHandlers(Handlers& h)
{
    h.on<args::install_install_path>([](const auto&) { return Value::of(defaultPath()); });
    h.on<args::install_install_options>(
        [](const auto&) { return Value::of(answers::current()->install.options.dump()); });
    h.on<args::install_show_run_without_install>(
        [](const auto&) { return Value::of(answers::current()->install.showRunWithoutInstall); });
    h.on<args::install_install_me>([](const auto& a) {
        installMe(a.options, a.path);
        return Value::null();
    });
    // Running without installing hands over like an installation, with
    // nothing written: the application starts from where it is.
    h.on<args::install_run_without_install>([](const auto&) {
        handOverAndQuit("Not installed: ");
        return Value::null();
    });
}

} // namespace core::install
