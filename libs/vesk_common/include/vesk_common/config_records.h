#pragma once

// The stored records of the configuration store as plain values. The IPC
// layer serialises these directly, so field names and order are part of the
// wire form and of the TOML files: do not reorder.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk_common::config {

// Proxy settings; an empty text means unset. `password` is plain in memory
// and sealed only in the file.
struct Socks5Server {
    std::string proxy;
    std::string username;
    std::string password;

    friend bool operator==(const Socks5Server&, const Socks5Server&) = default;
};

// The device's identity. `id` and `password` are plain in memory; the file
// keeps them sealed (`enc_id`, `password`).
struct Config {
    std::string id;
    std::string enc_id;
    std::string password;
    std::string salt;
    // Secret half (64 bytes: seed then public key), public half (32 bytes);
    // both empty while no key pair exists.
    std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> key_pair;
    bool key_confirmed = false;
    std::unordered_map<std::string, bool> keys_confirmed;

    friend bool operator==(const Config&, const Config&) = default;
};

// Network state and settings not tied to the identity.
struct Config2 {
    std::string rendezvous_server;
    std::int32_t nat_type = 0;
    std::int32_t serial = 0;
    std::string unlock_pin;       // plain in memory, sealed in the file
    std::string trusted_devices;  // sealed in memory as in the file
    std::optional<Socks5Server> socks;
    std::unordered_map<std::string, std::string> options;

    friend bool operator==(const Config2&, const Config2&) = default;
};

// The desktop-side preferences; the service only reads and writes `options`
// but keeps the rest intact.
struct LocalPrefs {
    std::string remote_id;
    std::string kb_layout_type;
    std::int32_t size[4] = {0, 0, 0, 0};
    std::vector<std::string> fav;
    std::unordered_map<std::string, std::string> options;
    std::unordered_map<std::string, std::string> ui_gui;

    friend bool operator==(const LocalPrefs&, const LocalPrefs&) = default;
};

// One remembered device of the two-factor login.
struct TrustedDevice {
    std::vector<std::uint8_t> hwid;
    std::int64_t time = 0;  // ms since the Unix epoch when it was trusted
    std::string id;
    std::string name;
    std::string platform;

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

} // namespace vesk_common::config
