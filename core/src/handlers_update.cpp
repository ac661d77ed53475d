/*
 * Downloads an update package with its signature, checks and unpacks it, and records the version
 * it stands for. setCommon() starts each step and common() reports on a download by its id. A
 * fetched package is written to the update folder and entered under its URL; extraction and
 * installation look it up by that same URL, so the download must have finished first. The tables
 * are shared with the network thread and guarded by one mutex, while results reach the user
 * interface as broadcast events.
 */
#include "handlers_update.h"

#include "global_events.h"
#include "http_client.h"
#include "release_key.h"
#include "store.h"
#include "tar_unpack.h"

#include "core/stand_in.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace core::update {
namespace {

namespace fs = std::filesystem;

// Until finish() has stored the package, total stays unset and downloaded stays 0; then both
// become the body's size. There are no values in between.
struct Download {
    std::string url;
    std::optional<int64_t> total;
    int64_t downloaded = 0;
    std::string error;
};

// Running and finished downloads by id, and the finished packages by their
// download URL, which is how extraction and installation name them.
struct Downloads {
    std::mutex mutex;
    std::map<std::string, Download> byId;
    std::map<std::string, fs::path> packages;
    std::atomic<int64_t> nextId{1};
};

// Never destroyed: the network thread may still finish a download while the
// process exits.
Downloads& downloads()
{
    static auto* d = new Downloads;
    return *d;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool isHttpUrl(const std::string& url)
{
    return startsWith(url, "http://") || startsWith(url, "https://");
}

void tell(const nlohmann::json& event)
{
    events::broadcast(event.dump());
}

fs::path updateFolder()
{
    return stateDirectory() / "update";
}

// The package's own name: the last segment of its URL, never a path.
std::string packageName(const std::string& url)
{
    std::string name = url.substr(url.find_last_of('/') + 1);
    name = name.substr(0, name.find_first_of("?#"));
    if (name.empty() || name == "." || name == "..") {
        name = "package";
    }
    return name;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test lets a failed write, such as on a full disk, show in the result.
    return static_cast<bool>(out.flush());
}

std::optional<fs::path> packageOf(const std::string& url)
{
    std::lock_guard lock(downloads().mutex);
    const auto it = downloads().packages.find(url);
    return it == downloads().packages.end() ? std::nullopt : std::optional<fs::path>(it->second);
}

// Empty when the package at `file` carries a good signature.
std::optional<std::string> checkPackage(const fs::path& file)
{
    fs::path sig = file;
    sig += ".sig";
    // A missing signature file is passed on as an empty signature, so the check still runs and
    // decides.
    return release::checkSignature(readFile(file), fs::exists(sig) ? readFile(sig) : std::string());
}

void dropPackage(const std::string& url, const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
    fs::path sig = file;
    sig += ".sig";
    fs::remove(sig, ec);
    std::lock_guard lock(downloads().mutex);
    downloads().packages.erase(url);
}

// Runs when the fetch ends. Cancelling only erases the entry, it does not stop the request, so a
// result without an entry is dropped here before anything is written.
void finish(const std::string& id, const std::string& url, Fetched fetched)
{
    std::lock_guard lock(downloads().mutex);
    const auto it = downloads().byId.find(id);
    if (it == downloads().byId.end()) {
        return; // cancelled
    }
    Download& d = it->second;
    if (!fetched.error.empty()) {
        d.error = fetched.error;
        return;
    }
    std::error_code ec;
    fs::create_directories(updateFolder(), ec);
    const fs::path file = updateFolder() / packageName(url);
    fs::path sig = file;
    sig += ".sig";
    // An older package of the same name may have left its signature; without this it would be
    // paired with the new file when the server sends none.
    fs::remove(sig, ec);
    if (!writeFile(file, fetched.body) || (!fetched.signature.empty() && !writeFile(sig, fetched.signature))) {
        d.error = "cannot store " + file.string();
        return;
    }
    // Entered only after both writes succeeded, so extract() and updateMe() do not find a
    // half-stored package.
    downloads().packages[url] = file;
    d.total = static_cast<int64_t>(fetched.body.size());
    d.downloaded = static_cast<int64_t>(fetched.body.size());
}

void startDownload(const std::string& url)
{
    if (!isHttpUrl(url)) {
        tell({{"name", "download-new-version"}, {"error", "Only http and https downloads are allowed: " + url}});
        return;
    }
    const std::string id = std::to_string(downloads().nextId++);
    {
        // The entry must exist before the fetch starts, as finish() takes a missing one for a
        // cancelled download. The lock must be released before it too: a failing fetch can call
        // finish() at once on this thread, and that locks the same mutex.
        std::lock_guard lock(downloads().mutex);
        downloads().byId[id] = Download{url, std::nullopt, 0, {}};
    }
    tell({{"name", "download-new-version"}, {"id", id}});
    fetchSigned(url, [id, url](Fetched f) { finish(id, url, std::move(f)); });
}

// An unknown or removed id gives a plain text starting with "error:"; otherwise the answer is
// JSON, with null for a size or an error not there yet.
std::string downloadData(const std::string& id)
{
    std::lock_guard lock(downloads().mutex);
    const auto it = downloads().byId.find(id);
    if (it == downloads().byId.end()) {
        return "error:Downloader not found";
    }
    const Download& d = it->second;
    nlohmann::json out{{"total_size", d.total ? nlohmann::json(*d.total) : nlohmann::json(nullptr)},
                       {"downloaded_size", d.downloaded},
                       {"error", d.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.error)}};
    return out.dump();
}

// Checks the signature before unpacking. If either step fails, the package is deleted and
// forgotten, so it has to be downloaded again. An empty "err" in the event reports success.
void extract(const std::string& url)
{
    const auto file = packageOf(url);
    if (!file) {
        tell({{"name", "extract-update-dmg"}, {"err", "No downloaded package for " + url}});
        return;
    }
    if (const auto bad = checkPackage(*file)) {
        dropPackage(url, *file);
        tell({{"name", "extract-update-dmg"}, {"err", *bad}});
        return;
    }
    if (const auto bad = unpackTarGz(readFile(*file), updateFolder() / "unpacked")) {
        dropPackage(url, *file);
        tell({{"name", "extract-update-dmg"}, {"err", *bad}});
        return;
    }
    tell({{"name", "extract-update-dmg"}, {"err", ""}});
}

// Installs nothing: checks the package once more and records the version.
void updateMe(const std::string& url)
{
    const auto file = packageOf(url);
    // checkPackage() returns the reason for a refusal, so a value here means a bad package.
    // Nothing is recorded then, and no event is sent.
    if (!file || checkPackage(*file)) {
        return;
    }
    // The version is the folder above the package: ".../download/1.2.3/p.tar.gz" is first cut to
    // ".../download/1.2.3", then to "1.2.3".
    const std::string withoutName = url.substr(0, url.find_last_of('/'));
    store::setBlob("updated_to", withoutName.substr(withoutName.find_last_of('/') + 1));
}

} // namespace

// Two requests in a row, each with its own deadline; the signature is asked for only after the
// body came with status 200. A refused URL calls done at once on the caller's thread.
void fetchSigned(const std::string& url, std::function<void(Fetched)> done)
{
    if (!isHttpUrl(url)) {
        done({{}, {}, "Only http and https downloads are allowed: " + url});
        return;
    }
    auto get = [](const std::string& u) { return http::Request{u, "get", std::nullopt, {}}; };
    http::send(get(url), http::configuredProxy(), http::kDeadlineMs,
               [url, get, done = std::move(done)](http::Outcome body) mutable {
                   if (auto* why = std::get_if<std::string>(&body)) {
                       done({{}, {}, *why});
                       return;
                   }
                   auto& reply = std::get<http::Reply>(body);
                   if (reply.status != 200) {
                       done({{}, {}, "the server answered " + std::to_string(reply.status)});
                       return;
                   }
                   http::send(get(url + ".sig"), http::configuredProxy(), http::kDeadlineMs,
                              [data = std::move(reply.body), done = std::move(done)](http::Outcome sig) mutable {
                                  auto* r = std::get_if<http::Reply>(&sig);
                                  // A failed signature request is not an error: the body is
                                  // delivered with an empty signature, and judging that is left to
                                  // the receiver.
                                  done({std::move(data), r && r->status == 200 ? r->body : std::string(), {}});
                              });
               });
}

std::optional<std::string> common(const std::string& key)
{
    if (startsWith(key, "download-file-")) {
        // Both prefixes are 14 characters long, so "download-file-1.2.3" puts "1.2.3" into the
        // file name.
        return "Pellora-" + key.substr(14) + "-x86_64.tar.gz";
    }
    if (startsWith(key, "download-data-")) {
        return downloadData(key.substr(14));
    }
    return std::nullopt;
}

// True means the key belongs here, not that the step worked; failures show in the events or in
// downloadData().
bool setCommon(const std::string& key, const std::string& value)
{
    if (key == "download-new-version") {
        startDownload(value);
    } else if (key == "cancel-downloader" || key == "remove-downloader") {
        std::lock_guard lock(downloads().mutex);
        // Only the progress entry goes. A package already stored stays in the other table and can
        // still be extracted.
        downloads().byId.erase(value);
    } else if (key == "extract-update-dmg") {
        extract(value);
    } else if (key == "update-me") {
        updateMe(value);
    } else {
        return false;
    }
    return true;
}

} // namespace core::update
