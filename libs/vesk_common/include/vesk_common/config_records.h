#pragma once

// The stored records of the configuration store as plain values. The IPC
// layer serialises these directly, so field names and order are part of the
// wire form and of the TOML files: do not reorder.
//
// The static members are the store's operations on the process-wide
// instances (defined in the config sources); the records themselves stay
// plain aggregates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk_common::config {

struct TrustedDevice;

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

    // Paths (nothing is cached; each call reads HOME and the names again).
    static std::filesystem::path path(const std::filesystem::path& name);
    static std::filesystem::path file_path(const std::string& suffix);
    static std::filesystem::path add_toml_extension(std::filesystem::path path);
    static std::filesystem::path log_path();
    static std::string ipc_path(const std::string& postfix);

    // The identity record.
    static Config get();
    static bool set(Config record);
    static void store(const Config& record);
    static void drop(Config record);
    static std::string get_id();
    static void set_id(std::string id);
    static std::optional<std::string> generate_id();
    static std::optional<std::string> numeric_id();
    static std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> get_key_pair();
    static bool get_key_confirmed();
    static void set_key_confirmed(bool value);
    static std::string get_salt();
    static void set_salt(std::string salt);
    static std::string get_permanent_password();
    static void set_permanent_password(std::string password);

    // Fields of Config2 and the option layers, reached through Config as the
    // rest of the service expects.
    static std::int32_t get_nat_type();
    static void set_nat_type(std::int32_t value);
    static std::int32_t get_serial();
    static void set_serial(std::int32_t value);
    static std::string get_unlock_pin();
    static void set_unlock_pin(std::string pin);
    static std::optional<Socks5Server> get_socks();
    static void set_socks(std::optional<Socks5Server> socks);
    static std::unordered_map<std::string, std::string> get_options();
    static void set_option(std::string key, std::string value);
    static void set_options(std::unordered_map<std::string, std::string> options);

    // Rendezvous-server choice.
    static std::vector<std::string> get_rendezvous_servers();
    static std::string get_rendezvous_server();
    static void update_latency(const std::string& server, std::int64_t latency);

    // Trusted devices.
    static std::vector<TrustedDevice> get_trusted_devices();
    static std::string get_trusted_devices_json();
    static void set_trusted_devices(std::vector<TrustedDevice> devices);
    static void remove_trusted_devices(const std::vector<std::vector<std::uint8_t>>& hwids);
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

    static Config2 get();
    static bool set(Config2 record);
    static void store(const Config2& record);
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

    static LocalPrefs load();
    static void store(const LocalPrefs& record);
    static std::string get_option(const std::string& key);
    static void set_option(std::string key, std::string value);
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
