// The identity record (Config): id, permanent password, salt, key pair.

#include "vesk_common/config.h"
#include "vesk_common/password_security.h"

#include "config_internal.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <sodium.h>

namespace vesk_common::config {
namespace {

// Sizes libsodium uses for an Ed25519 pair. usable_key_pair() compares against them, so a stored
// pair of any other length is replaced by a new one.
constexpr std::size_t SECRET_KEY_BYTES = 64;
constexpr std::size_t PUBLIC_KEY_BYTES = 32;
// 32 characters, leaving out 0, 1, l and o, which are easily misread. A six-character salt
// therefore has 32^6, about 1.07 billion, possible values.
constexpr std::string_view SALT_ALPHABET = "23456789abcdefghijkmnpqrstuvwxyz";

Config first_load();

// Building the cell does not load the record. The load waits for the first slot() call, so
// key_pair_stores() can call this merely to fix the order of construction, even while a load is
// running.
RecordCell<Config>& config_record()
{
    static RecordCell<Config> cell(&first_load);
    return cell;
}

RecordCell<Config>::Slot& cell()
{
    return config_record().slot();
}

using KeyPair = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// The process-wide copy of the pair. An empty optional means it has not been obtained since start
// or the last reset. It has its own mutex, apart from the record's lock, so the pair can be read
// while a store holds that lock.
struct KeyPairCache {
    std::mutex lock;
    std::optional<KeyPair> pair;
};

KeyPairCache& key_pair_cache()
{
    static KeyPairCache cache;
    return cache;
}

bool usable_key_pair(const KeyPair& pair)
{
    return pair.first.size() == SECRET_KEY_BYTES && pair.second.size() == PUBLIC_KEY_BYTES;
}

// Runs on a KeyPairStores thread. It waits here until whoever holds the record's lock, or is still
// loading the record, has finished, then puts the pair into the live record so that later stores
// write it too.
void store_key_pair(KeyPair pair)
{
    auto& c = cell();
    std::unique_lock lock(c.lock);
    c.record.key_pair = std::move(pair);
    Config::store(c.record);
}

// Stores of a new pair, each on a thread of its own: the pair may be asked
// for while a store of the record holds the record's lock (the sealing
// fallback asks for it), so the asking thread cannot store it. The threads
// are joined before a reset and at exit.
class KeyPairStores {
public:
    // A std::thread that is still joinable when destroyed ends the process, so the threads must be
    // joined before the vector goes.
    ~KeyPairStores() { join(); }

    void start(KeyPair pair)
    {
        std::lock_guard guard(lock_);
        threads_.emplace_back(store_key_pair, std::move(pair));
    }

    void join()
    {
        // The threads are moved out under the lock but joined without it, so a store that takes
        // long does not block start().
        std::vector<std::thread> running;
        {
            std::lock_guard guard(lock_);
            running.swap(threads_);
        }
        for (auto& thread : running) {
            thread.join();
        }
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

KeyPairStores& key_pair_stores()
{
    // Made after the record it writes to, so that at exit it is destroyed,
    // and its threads joined, while the record is still there.
    config_record();
    static KeyPairStores stores;
    return stores;
}

// Loads the record and brings its secrets into plain form. It runs inside RecordCell::slot() with
// the load mutex held, so nothing called from here on this thread may use cell(), which would lock
// that mutex again. That is why it passes the local record to Config::store().
Config first_load()
{
    using password_security::open_config_string;
    Config record = read_record_file<Config>("");
    PELLORA_LOG(log(), trace, "Config {{ id: \"{}\", enc_id: \"{}\", salt: \"{}\", key_confirmed: {}, keys_confirmed: {} entries }}",
                record.id, record.enc_id, record.salt, record.key_confirmed, record.keys_confirmed.size());
    auto password = open_config_string(record.password);
    record.password = password.text;
    bool store = password.needs_store;

    auto enc_id = open_config_string(record.enc_id);
    // A sealed enc_id that opens wins over the plain id field. If it does not open, the id is
    // taken from the plain field only when enc_id is empty; otherwise a new id is made.
    if (enc_id.was_sealed) {
        record.id = enc_id.text;
        store = store || enc_id.needs_store;
    } else {
        bool done = false;
        if (record.enc_id.empty() && !record.id.empty()) {
            auto id = open_config_string(record.id);
            // A plain id in the file is kept and written back at once, which moves it into enc_id.
            // That write also covers a password that needed storing, so the flag is cleared to
            // avoid a second write.
            if (!id.was_sealed && !id.text.empty()) {
                record.id = id.text;
                Config::store(record);
                done = true;
                store = false;
            }
        }
        if (!done) {
            record.id.clear();
            // After three failures the id stays empty and the load still succeeds; get_id() then
            // tries again whenever it is called.
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (auto id = Config::generate_id()) {
                    record.id = *id;
                    Config::store(record);
                    store = false;
                    break;
                }
                PELLORA_LOG(log(), err, "Failed to generate new id");
            }
        }
    }
    if (store) {
        Config::store(record);
    }
    return record;
}

} // namespace

// Seals a copy, so the record in memory keeps its plain text. The id goes to the file only as
// enc_id, with the plain field cleared. It takes no lock itself: callers that pass the shared
// record must hold its write lock.
void Config::store(const Config& record)
{
    using password_security::seal_config_string;
    Config copy = record;
    copy.password = seal_config_string(record.password, MAX_SECRET_CHARS);
    copy.enc_id = seal_config_string(record.id, MAX_SECRET_CHARS);
    copy.id.clear();
    write_record_file(copy, "");
}

Config Config::get()
{
    return config_record().get();
}

bool Config::set(Config record)
{
    return config_record().set(std::move(record));
}

void Config::drop(Config record)
{
    // Secrets leave memory with the record.
    sodium_memzero(record.password.data(), record.password.size());
    sodium_memzero(record.key_pair.first.data(), record.key_pair.first.size());
}

std::string Config::get_id()
{
    std::string id;
    {
        // The read lock ends with this block because set_id() below takes the write lock on the
        // same mutex, and a thread that still held the read lock would block itself.
        auto& c = cell();
        std::shared_lock lock(c.lock);
        id = c.record.id;
    }
    if (!id.empty()) {
        return id;
    }
    auto fresh = generate_id();
    if (!fresh) {
        return {};
    }
    set_id(*fresh);
    return *fresh;
}

void Config::set_id(std::string id)
{
    auto& c = cell();
    std::unique_lock lock(c.lock);
    if (id != c.record.id) {
        c.record.id = std::move(id);
        store(c.record);
    }
}

// Uses the host name when the built-in setting allows it, otherwise a number from the network
// hardware. Empty only when that number cannot be made either.
std::optional<std::string> Config::generate_id()
{
    if (builtin_settings().get("allow-hostname-as-id") != std::optional<std::string>("Y")) {
        return numeric_id();
    }
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if
    // the name is cut short.
    char name[256] = {};
    std::string error;
    if (::gethostname(name, sizeof name - 1) == 0) {
        std::string host(name);
        if (is_valid_utf8(host)) {
            // Spaces become dashes, so "my pc" gives "my-pc".
            for (char& ch : host) {
                if (ch == ' ') {
                    ch = '-';
                }
            }
            return host;
        }
        error = "Hostname not valid UTF-8";
    } else {
        error = std::strerror(errno);
    }
    PELLORA_LOG(log(), warn, "Failed to get hostname, \"{}\", fallback to auto id", error);
    return numeric_id();
}

// Returns the first six-byte, non-zero address of a non-loopback interface, in the order the
// system lists them. The bytes are copied out because freeifaddrs() releases the list they sit in.
std::optional<std::vector<std::uint8_t>> first_hardware_address()
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> found;
    for (auto* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An entry may have no address at all, so the null test must come before the family is
        // read. Only AF_PACKET entries carry a link-layer address, which makes the cast below
        // valid.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) {
            continue;
        }
        std::vector<std::uint8_t> address(link->sll_addr, link->sll_addr + 6);
        bool zero = true;
        for (auto b : address) {
            zero = zero && b == 0;
        }
        if (!zero) {
            found = std::move(address);
        }
    }
    ::freeifaddrs(list);
    return found;
}

// Takes the last four address bytes as a big-endian number and keeps the low 29 bits, so the id is
// at most 536870911. For 00:11:22:33:44:55 the value is 0x22334455, masked to 0x02334455, giving
// "36914261". The same interface gives the same id each time.
std::optional<std::string> Config::numeric_id()
{
    auto address = first_hardware_address();
    if (!address) {
        return std::nullopt;
    }
    const std::uint32_t value = (std::uint32_t((*address)[2]) << 24) | (std::uint32_t((*address)[3]) << 16) |
                                (std::uint32_t((*address)[4]) << 8) | std::uint32_t((*address)[5]);
    return std::to_string(value & 0x1FFFFFFFu);
}

// The cache lock is held throughout, so callers arriving together get one pair instead of each
// generating their own. The record's lock must not be taken here, as the calling thread may
// already hold it.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> Config::get_key_pair()
{
    auto& cache = key_pair_cache();
    std::lock_guard guard(cache.lock);
    if (cache.pair) {
        return *cache.pair;
    }
    // Read from the file, never from the instance: this runs while a store
    // of the instance holds its lock (the sealing fallback asks for it).
    Config record = read_record_file<Config>("");
    KeyPair pair = record.key_pair;
    if (!usable_key_pair(pair)) {
        PELLORA_LOG(log(), info, "Generated new keypair for id: {}", record.id);
        if (sodium_init() < 0) {
            // Nothing is cached on this path, so the next call tries again.
            return {};
        }
        pair.first.assign(SECRET_KEY_BYTES, 0);
        pair.second.assign(PUBLIC_KEY_BYTES, 0);
        unsigned char seed[crypto_sign_SEEDBYTES];
        randombytes_buf(seed, sizeof seed);
        crypto_sign_seed_keypair(pair.second.data(), pair.first.data(), seed);
        sodium_memzero(seed, sizeof seed);
        // The pair is cached right after this, before the file is sure to hold it; callers in this
        // process use the same pair meanwhile.
        key_pair_stores().start(pair);
    }
    cache.pair = pair;
    return pair;
}

bool Config::get_key_confirmed()
{
    auto& c = cell();
    std::shared_lock lock(c.lock);
    return c.record.key_confirmed;
}

void Config::set_key_confirmed(bool value)
{
    auto& c = cell();
    std::unique_lock lock(c.lock);
    if (c.record.key_confirmed == value) {
        return;
    }
    c.record.key_confirmed = value;
    // Withdrawing the general confirmation also drops the per-key entries, and both changes reach
    // the file in one store.
    if (!value) {
        c.record.keys_confirmed.clear();
    }
    store(c.record);
}

// Creates the salt on first need. The common case takes only the read lock.
std::string Config::get_salt()
{
    auto& c = cell();
    {
        std::shared_lock lock(c.lock);
        if (!c.record.salt.empty()) {
            return c.record.salt;
        }
    }
    std::unique_lock lock(c.lock);
    // A shared_mutex cannot be upgraded, so the read lock was given up first and another thread
    // may have set a salt in between. Without this second test, that salt would be overwritten
    // after its caller had received it.
    if (c.record.salt.empty()) {
        c.record.salt = random_text(6, SALT_ALPHABET);
        store(c.record);
    }
    return c.record.salt;
}

void Config::set_salt(std::string salt)
{
    auto& c = cell();
    std::unique_lock lock(c.lock);
    if (salt != c.record.salt) {
        c.record.salt = std::move(salt);
        store(c.record);
    }
}

std::string Config::get_permanent_password()
{
    {
        auto& c = cell();
        std::shared_lock lock(c.lock);
        if (!c.record.password.empty()) {
            return c.record.password;
        }
    }
    // The preset password serves only while the record has none of its own; with neither, the
    // result is empty.
    return preset_settings().get("password").value_or("");
}

void Config::set_permanent_password(std::string password)
{
    if (preset_settings().get("password") == std::optional<std::string>(password)) {
        return;
    }
    auto& c = cell();
    std::unique_lock lock(c.lock);
    // Setting the same password again neither writes the file nor drops the trusted devices.
    if (password == c.record.password) {
        return;
    }
    c.record.password = std::move(password);
    store(c.record);
    // A new password revokes every trust given under the old one.
    set_trusted_devices({});
}

// Returns an empty string, not a shorter one, when the alphabet is empty or libsodium cannot
// start. randombytes_uniform() picks each character without the bias a plain remainder would give.
std::string random_text(std::size_t length, std::string_view alphabet)
{
    std::string text;
    if (alphabet.empty() || sodium_init() < 0) {
        return text;
    }
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        text += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    }
    return text;
}

void wait_for_key_pair_store()
{
    key_pair_stores().join();
}

// The joins come first because a pending store uses the slot that reset() deletes. The cached pair
// goes too, or get_key_pair() would keep returning it instead of reading the file again. No other
// thread may be using the record during the reset.
void reset_config_state()
{
    wait_for_key_pair_store();
    {
        std::lock_guard guard(key_pair_cache().lock);
        key_pair_cache().pair.reset();
    }
    config_record().reset();
}

} // namespace vesk_common::config
