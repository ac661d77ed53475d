#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace core {

// The stand-in's persisted state: core options, local options, user
// defaults, user-interface-only options, per-peer options and a few lists,
// in one JSON file under the user's home. Every change is written to a
// temporary file and renamed over the old one. Secrets (passwords, PINs)
// are kept in memory only and never reach the file.
namespace store {

enum class Section { Options, Local, UserDefault, Gui };

std::string get(Section section, const std::string& key);
void set(Section section, const std::string& key, const std::string& value);
std::string allOptionsJson();

// A user default for new sessions: the stored text, else the value a fresh
// installation starts from ("" for the on/off defaults, which start off).
std::string userDefault(const std::string& key);

std::string peerOption(const std::string& peer, const std::string& key);
void setPeerOption(const std::string& peer, const std::string& key, const std::string& value);
std::string peerGuiOption(const std::string& peer, const std::string& key);
void setPeerGuiOption(const std::string& peer, const std::string& key, const std::string& value);
bool peerExists(const std::string& peer);
void removePeer(const std::string& peer);
std::string peerJson(const std::string& peer);
void addRecentPeer(const std::string& peer);
// What a session learnt of the peer: its "info" ({username, hostname, platform}).
void setPeerInfo(const std::string& peer, const std::string& username, const std::string& hostname,
                 const std::string& platform);

// The peer's "port_forwards", [[local port, host, remote port]], at most one
// per local port: a tunnel on a port already listed replaces its entry.
void setPeerPortForward(const std::string& peer, int localPort, const std::string& host, int remotePort);
void removePeerPortForward(const std::string& peer, int localPort);

// Whether the peer's password is remembered: its "hash" is set, to a marker
// (the password itself never reaches the file).
bool remembered(const std::string& peer);
void setRemembered(const std::string& peer, bool remember);

// The trusted devices of state.json as a JSON array text ("" when none).
std::string trustedDevicesJson();
void setTrustedDevicesJson(const std::string& json);
// The stored record of a peer ("info", "options", "tags", "hash" ...); an
// empty object for an unknown peer.
nlohmann::json peerRecord(const std::string& peer);
// Every stored peer: the "recent" list's order, then the others by id.
std::vector<std::string> storedPeerIds();
// Forgets the remembered password ("hash") of a peer.
void clearPeerHash(const std::string& peer);
// Ids of the peers whose stored record changed since the last call (a
// session reached them, an option or the remembered password changed); each
// call starts a new interval.
std::vector<std::string> takeChangedPeers();

std::vector<std::string> favourites();
void setFavourites(const std::vector<std::string>& ids);

// Texts kept whole: "ab", "group", "my_id", "kb_layout".
std::string blob(const std::string& name);
void setBlob(const std::string& name, const std::string& value);

// Secrets: memory only.
std::string secret(const std::string& name);
void setSecret(const std::string& name, const std::string& value);

} // namespace store
} // namespace core
