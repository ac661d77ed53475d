/*
 * Keeps the program's settings, peer records, favourites and similar state as one JSON document in
 * memory, backed by state.json. The functions of the store namespace share a single State: they
 * take its mutex, get the document through doc(), which first checks whether HOME moved, and then
 * read or edit it. Readers turn missing or mistyped values into empty results, while writers
 * change the document first and then call save(), which replaces the whole file. Changes to peers
 * are also queued by id until takeChangedPeers() collects them, and secrets live beside the
 * document, in memory only.
 */
#include "store.h"

#include "bounded_json.h"
#include "core/stand_in.h"
#include "secrets.h"
#include "state_paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

std::string currentHome()
{
    // An unset HOME falls back to /tmp, but one set to the empty text is returned as it is.
    const char* home = std::getenv("HOME");
    return home ? home : "/tmp";
}

namespace store {
namespace {

// These names are the top-level keys of the state file, so renaming one would leave the values
// already stored under the old key unread.
const char* sectionName(Section s)
{
    switch (s) {
    case Section::Options:
        return "options";
    case Section::Local:
        return "local_options";
    case Section::UserDefault:
        return "user_default_options";
    case Section::Gui:
        return "gui_options";
    }
    return "options";
}

// Holds the document and what belongs to it for one HOME at a time. Its methods take no lock
// themselves: callers hold `mutex` across the whole read or edit, including any use of references
// into the document. The mutex is not recursive, so a store function must not call another one
// while holding it.
class State {
public:
    // Answers the document of the current HOME, loading it on a change.
    nlohmann::json& doc()
    {
        const std::string home = currentHome();
        // A new HOME means a different state: besides the document, the secrets and the queued
        // peer ids are dropped, so nothing carries over from one HOME to the next.
        if (home != home_) {
            home_ = home;
            doc_ = load();
            secrets_.clear();
            changedPeers_.clear();
        } else if (std::error_code ec; !seeded_ && std::filesystem::exists(stateDirectory() / "state.json", ec)) {
            // A call that came early under this HOME, before the file was
            // seeded (one still on its way from an earlier HOME's session),
            // found nothing: the seeded file is still the state to start from.
            doc_ = load();
        }
        return doc_;
    }

    // Ids whose record changed since the last take, in the order of their
    // first change.
    void peerChanged(const std::string& peer)
    {
        // A peer already queued keeps its place: changes to A, B and A again leave A, B.
        if (std::find(changedPeers_.begin(), changedPeers_.end(), peer) == changedPeers_.end()) {
            changedPeers_.push_back(peer);
        }
    }
    // The exchange hands over the list and leaves an empty one, so each queued change is reported
    // once.
    std::vector<std::string> takeChangedPeers() { return std::exchange(changedPeers_, {}); }

    // Writes the document to a temporary file and renames it over state.json, so a reader finds
    // either the old or the new content. Failures are not reported to the caller; the change then
    // stays in memory and goes out with the next save that succeeds.
    void save()
    {
        // From the first change on, the memory holds the state.
        seeded_ = true;
        const std::filesystem::path dir = stateDirectory();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::filesystem::path target = dir / "state.json";
        // The temporary file is in the target's own directory because a rename replaces a file
        // only within one filesystem. The process id keeps two processes from writing into the
        // same temporary file.
        const std::filesystem::path temp = dir / ("state.json.tmp" + std::to_string(::getpid()));
        {
            // The file holds the account's access token: only its owner may
            // read it, from the first byte written.
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) {
                return;
            }
            ::fchmod(fd, 0600);
            // Compact: an indented file grows with the square of its depth.
            const std::string text = doc_.dump();
            std::size_t written = 0;
            while (written < text.size()) {
                // write() may take only part of the text, so each round goes on from the bytes
                // already written. With 10000 bytes of which 4096 were taken, the next call offers
                // the remaining 5904.
                const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
                if (n <= 0) {
                    ::close(fd);
                    // A half-written file is discarded before the rename, so the previous
                    // state.json stays as it was.
                    std::filesystem::remove(temp, ec);
                    return;
                }
                written += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
        std::filesystem::rename(temp, target, ec);
    }

    std::map<std::string, std::string>& secrets() { return secrets_; }
    std::mutex mutex;

private:
    // Reads the state file of the current HOME and falls back to an empty object when there is
    // nothing usable, so the document is an object whenever loading ends. It also sets seeded_,
    // which decides whether doc() looks for the file again.
    nlohmann::json load()
    {
        const std::filesystem::path path = stateDirectory() / "state.json";
        std::ifstream in(path, std::ios::binary);
        // Without a file this is false, and doc() keeps checking for one until it appears or a
        // save happens.
        seeded_ = static_cast<bool>(in);
        if (!in) {
            return nlohmann::json::object();
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().empty()) {
            // Being written this moment: looked at again on the next call.
            seeded_ = false;
            return nlohmann::json::object();
        }
        auto reading = readBoundedJson(text.str());
        if (reading.fault != JsonFault::None) {
            // seeded_ is still true here, so an unreadable document is reported once rather than
            // read again on each call.
            std::fprintf(stderr, "stand-in core: %s: %s; starting from an empty state\n", path.c_str(),
                         describe(reading.fault).c_str());
            return nlohmann::json::object();
        }
        // Valid JSON of another kind, such as an array, is replaced as well, because the callers
        // look up sections by key.
        return reading.doc.is_object() ? std::move(reading.doc) : nlohmann::json::object();
    }

    std::string home_;
    // Whether the document came from a file or was changed since: until
    // then a file that appears is read.
    bool seeded_ = false;
    nlohmann::json doc_ = nlohmann::json::object();
    std::map<std::string, std::string> secrets_;
    std::vector<std::string> changedPeers_;
};

// Never destroyed: the core thread may still be answering a call while the
// process runs its exit handlers.
State& state()
{
    static auto* s = new State;
    return *s;
}

// A missing key, a value that is not a string and a parent that is not an object all read as the
// empty text, which callers treat as unset.
std::string textAt(const nlohmann::json& obj, const std::string& key)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

// The object under `key`, or an empty one; reading a peer never stores it.
const nlohmann::json& childAt(const nlohmann::json& parent, const std::string& key)
{
    // The fallback is static because a reference is returned; a local object would be gone by the
    // time the caller used it. It also lets lookups be chained through levels that don't exist.
    static const nlohmann::json none = nlohmann::json::object();
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : none;
}

// The writing counterpart of childAt: it creates the missing level, and replaces a value of
// another type with an empty object. The returned reference points into the document, so it may be
// used only under the lock.
nlohmann::json& objectAt(nlohmann::json& parent, const std::string& key)
{
    nlohmann::json& v = parent[key];
    if (!v.is_object()) {
        v = nlohmann::json::object();
    }
    return v;
}

// Whether the stored value changed: an unchanged value needs no rewrite of
// the state file, which start-up would otherwise pay for on every launch.
bool setText(nlohmann::json& obj, const std::string& key, const std::string& value)
{
    // The empty text means unset, as it does in the real store.
    if (value.empty()) {
        // Clearing a key that was never stored counts as no change, so the caller skips the save.
        return obj.erase(key) > 0;
    }
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == value) {
        return false;
    }
    obj[key] = value;
    return true;
}

} // namespace

std::string get(Section section, const std::string& key)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // objectAt may add an empty section to the document in memory, but a read doesn't write the
    // file.
    return textAt(objectAt(s.doc(), sectionName(section)), key);
}

void set(Section section, const std::string& key, const std::string& value)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (setText(objectAt(s.doc(), sectionName(section)), key, value)) {
        s.save();
    }
}

std::string userDefault(const std::string& key)
{
    // Every choice of the defaults shows a current value from the first
    // start; these are what a session uses while nothing is stored.
    static const std::map<std::string, std::string> initial{
        {"view_style", "original"},   {"scroll_style", "scrollauto"}, {"image_quality", "balanced"},
        {"codec-preference", "auto"}, {"custom_image_quality", "50"}, {"custom-fps", "30"},
        {"trackpad-speed", "100"},
    };
    // get() takes the lock itself, so it must not be held here. The initial value is only
    // returned, never stored: with nothing saved, "custom-fps" gives "30", and a key outside the
    // table gives the empty text.
    std::string value = get(Section::UserDefault, key);
    if (value.empty()) {
        const auto it = initial.find(key);
        if (it != initial.end()) {
            value = it->second;
        }
    }
    return value;
}

std::string allOptionsJson()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return objectAt(s.doc(), "options").dump();
}

namespace {

// A peer's OS password reaches the file only sealed.
bool isSealedPeerOption(const std::string& key)
{
    return key == "os-password";
}

} // namespace

std::string peerOption(const std::string& peer, const std::string& key)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Walks peers, the peer and its options without creating any of them, so asking about an
    // unknown peer doesn't make it exist.
    const std::string stored = textAt(childAt(childAt(childAt(s.doc(), "peers"), peer), "options"), key);
    return isSealedPeerOption(key) ? secrets::open(stored) : stored;
}

void setPeerOption(const std::string& peer, const std::string& key, const std::string& plain)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Sealing comes before the comparison in setText, so the sealed form is what gets compared and
    // stored; peerOption opens it again.
    const std::string value = isSealedPeerOption(key) ? secrets::seal(plain) : plain;
    if (setText(objectAt(objectAt(objectAt(s.doc(), "peers"), peer), "options"), key, value)) {
        s.peerChanged(peer);
        s.save();
    }
}

std::string peerGuiOption(const std::string& peer, const std::string& key)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return textAt(childAt(childAt(childAt(s.doc(), "peers"), peer), "gui_options"), key);
}

void setPeerGuiOption(const std::string& peer, const std::string& key, const std::string& value)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Unlike setPeerOption, this saves without queueing the peer, so a change here doesn't show up
    // in takeChangedPeers().
    if (setText(objectAt(objectAt(objectAt(s.doc(), "peers"), peer), "gui_options"), key, value)) {
        s.save();
    }
}

bool peerExists(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const nlohmann::json& peers = objectAt(s.doc(), "peers");
    // Only the key counts: a peer whose record is an empty object exists.
    return peers.contains(peer);
}

void removePeer(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    objectAt(s.doc(), "peers").erase(peer);
    nlohmann::json& recent = s.doc()["recent"];
    if (recent.is_array()) {
        // Entries are compared as JSON values, so those that are not strings never match and stay
        // in the list.
        recent.erase(std::remove(recent.begin(), recent.end(), nlohmann::json(peer)), recent.end());
    }
    s.save();
}

// Builds a complete description even for an unknown peer, since each lookup falls back to an empty
// object or text.
std::string peerJson(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const nlohmann::json& p = childAt(childAt(s.doc(), "peers"), peer);
    const nlohmann::json& opts = childAt(p, "options");
    const nlohmann::json& info = childAt(p, "info");
    // A peer no session reached yet reads as the test peer's defaults...
    const auto infoText = [&](const char* key, const char* byDefault) {
        const std::string v = textAt(info, key);
        return v.empty() ? std::string(byDefault) : v;
    };
    // ...except in its "info", which holds only what a session reported.
    const nlohmann::json storedInfo{{"username", textAt(info, "username")},
                                    {"hostname", textAt(info, "hostname")},
                                    {"platform", textAt(info, "platform")}};
    const auto forwards = p.find("port_forwards");
    nlohmann::json out{{"id", peer},
                       {"username", infoText("username", "tester")},
                       {"hostname", infoText("hostname", "test-peer")},
                       {"platform", infoText("platform", "Linux")},
                       {"alias", textAt(opts, "alias")},
                       {"tags", nlohmann::json::array()},
                       {"hash", textAt(p, "hash")},
                       {"forceAlwaysRelay", textAt(opts, "force-always-relay") == "Y"},
                       {"rdpPort", textAt(opts, "rdp_port")},
                       {"rdpUsername", textAt(opts, "rdp_username")},
                       {"loginName", ""},
                       {"info", storedInfo},
                       {"port_forwards", forwards != p.end() && forwards->is_array() ? *forwards
                                                                                       : nlohmann::json::array()}};
    return out.dump();
}

void addRecentPeer(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    nlohmann::json& recent = s.doc()["recent"];
    if (!recent.is_array()) {
        recent = nlohmann::json::array();
    }
    // Removing the id before inserting it at the front keeps it unique: adding A to [B, A, C]
    // gives [A, B, C].
    recent.erase(std::remove(recent.begin(), recent.end(), nlohmann::json(peer)), recent.end());
    recent.insert(recent.begin(), peer);
    // Makes sure the peer has a record, since storedPeerIds() skips recent ids without one.
    objectAt(objectAt(s.doc(), "peers"), peer);
    s.peerChanged(peer);
    s.save();
}

void setPeerInfo(const std::string& peer, const std::string& username, const std::string& hostname,
                 const std::string& platform)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    nlohmann::json& info = objectAt(objectAt(objectAt(s.doc(), "peers"), peer), "info");
    bool changed = setText(info, "username", username);
    // setText stands before the `||` so that it runs even when an earlier field changed; the other
    // way round, short-circuiting would skip storing this one.
    changed = setText(info, "hostname", hostname) || changed;
    changed = setText(info, "platform", platform) || changed;
    if (changed) {
        s.peerChanged(peer);
        s.save();
    }
}

bool remembered(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return !textAt(childAt(childAt(s.doc(), "peers"), peer), "hash").empty();
}

void setRemembered(const std::string& peer, bool remember)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Forgetting passes the empty text, which makes setText erase the "hash" key, and remembered()
    // then finds nothing.
    if (setText(objectAt(objectAt(s.doc(), "peers"), peer), "hash", remember ? "remembered" : "")) {
        s.peerChanged(peer);
        s.save();
    }
}

namespace {

// The peer's tunnel list without the entry of that local port.
nlohmann::json& portForwardsWithout(nlohmann::json& record, int localPort)
{
    nlohmann::json& list = record["port_forwards"];
    if (!list.is_array()) {
        list = nlohmann::json::array();
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const nlohmann::json& e) {
                                  // Entries are arrays that begin with the local port. The type
                                  // checks come first because get() throws on a value that isn't a
                                  // number, and entries of another shape are kept. Comparing as
                                  // int64_t avoids narrowing: 4294967376 cut to 32 bits would
                                  // wrongly equal port 80.
                                  return e.is_array() && !e.empty() && e[0].is_number_integer() &&
                                         e[0].get<int64_t>() == localPort;
                              }),
               list.end());
    return list;
}

} // namespace

void setPeerPortForward(const std::string& peer, int localPort, const std::string& host, int remotePort)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Dropping the old entry first leaves one tunnel per local port, and the new one goes last:
    // setting 8080 in [[8080, "a", 80], [9090, "b", 90]] to "c", 81 gives [[9090, "b", 90], [8080,
    // "c", 81]].
    portForwardsWithout(objectAt(objectAt(s.doc(), "peers"), peer), localPort)
        .push_back(nlohmann::json::array({localPort, host, remotePort}));
    s.peerChanged(peer);
    s.save();
}

void removePeerPortForward(const std::string& peer, int localPort)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    portForwardsWithout(objectAt(objectAt(s.doc(), "peers"), peer), localPort);
    s.peerChanged(peer);
    s.save();
}

nlohmann::json peerRecord(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const nlohmann::json& peers = objectAt(s.doc(), "peers");
    const auto it = peers.find(peer);
    // Returns a copy, which the caller can keep using after the lock is released.
    return it != peers.end() && it->is_object() ? *it : nlohmann::json::object();
}

// Lists recently used peers first, then the remaining ones by id. With recent [c, a, x] and
// records for a, b and c the result is c, a, b; x is left out because it has no record.
std::vector<std::string> storedPeerIds()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> ids;
    // One look at the document: a test that moves HOME meanwhile would
    // reload it under the references taken from it.
    nlohmann::json& doc = s.doc();
    const nlohmann::json& peers = objectAt(doc, "peers");
    // This may insert a null "recent" into the document; `peers` stays valid, since nlohmann's
    // default object is a std::map, whose insertions don't move other elements.
    const nlohmann::json& recent = doc["recent"];
    if (recent.is_array()) {
        for (const auto& v : recent) {
            if (v.is_string() && peers.contains(v.get<std::string>()) &&
                std::find(ids.begin(), ids.end(), v.get<std::string>()) == ids.end()) {
                ids.push_back(v.get<std::string>());
            }
        }
    }
    // nlohmann's objects iterate in key order.
    for (const auto& [id, record] : peers.items()) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

void clearPeerHash(const std::string& peer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    nlohmann::json& peers = objectAt(s.doc(), "peers");
    const auto it = peers.find(peer);
    // Looks the peer up with find rather than objectAt, so an unknown peer gets no record, and a
    // record without a hash is neither queued nor saved.
    if (it != peers.end() && it->is_object() && it->erase("hash") > 0) {
        s.peerChanged(peer);
        s.save();
    }
}

std::vector<std::string> takeChangedPeers()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Called for its effect: if HOME moved, it drops the ids queued under the earlier one before
    // they are taken.
    s.doc();
    return s.takeChangedPeers();
}

std::string trustedDevicesJson()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const nlohmann::json& doc = s.doc();
    const auto it = doc.find("trusted_devices");
    // A missing, mistyped or empty list gives the empty text rather than "[]".
    return it == doc.end() || !it->is_array() || it->empty() ? std::string() : it->dump();
}

void setTrustedDevicesJson(const std::string& json)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // With exceptions turned off, malformed text yields a discarded value, which is not an array.
    // It therefore removes the stored list, just as "[]" does.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) {
        s.doc().erase("trusted_devices");
    } else {
        s.doc()["trusted_devices"] = std::move(parsed);
    }
    s.save();
}

std::vector<std::string> favourites()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> ids;
    const nlohmann::json& fav = s.doc()["fav"];
    if (fav.is_array()) {
        for (const auto& v : fav) {
            // Entries that are not strings are skipped, as get<std::string>() would throw on them.
            if (v.is_string()) {
                ids.push_back(v.get<std::string>());
            }
        }
    }
    return ids;
}

void setFavourites(const std::vector<std::string>& ids)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Replaces the whole list, keeping the given order and any duplicates.
    s.doc()["fav"] = ids;
    s.save();
}

std::string blob(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Blobs have a section of their own, so a blob and an option may share a name.
    return textAt(objectAt(s.doc(), "texts"), name);
}

void setBlob(const std::string& name, const std::string& value)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (setText(objectAt(s.doc(), "texts"), name, value)) {
        s.save();
    }
}

std::string secret(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Lets a moved HOME clear the secrets before the lookup, so one set under the earlier HOME
    // isn't returned.
    s.doc();
    auto it = s.secrets().find(name);
    return it == s.secrets().end() ? std::string() : it->second;
}

void setSecret(const std::string& name, const std::string& value)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Must come before the assignment: with HOME moved, the next doc() call would otherwise clear
    // the secret just stored. There is no save, because secrets are not part of the document.
    s.doc();
    s.secrets()[name] = value;
}

} // namespace store
} // namespace core
