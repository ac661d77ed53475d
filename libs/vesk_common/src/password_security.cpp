/*
 * Seals configuration secrets with a key tied to the machine, and keeps the temporary password in
 * memory. Sealing runs from seal_config_string through seal_bytes_base64 to machine_key_seal,
 * which takes its key from key_sources; open_config_string goes the other way and picks the
 * current or the legacy path by a two-character prefix. Key material is copied into short-lived
 * buffers that are wiped after use. The machine id provider and the temporary password are shared
 * between threads, each behind its own lock. A different provider result means a different key, so
 * values sealed before the change no longer open.
 */
#include "vesk_common/password_security.h"

#include "vesk_common/base64.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/logging_macros.h"

#include "hostmark/hostmark.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <sodium.h>
#include <spdlog/spdlog.h>

namespace vesk_common::password_security {
namespace {

// The nonce of the first stored form ("00"). Kept only to open values that
// older versions wrote; nothing is sealed with it any more.
constexpr unsigned char LEGACY_NONCE[crypto_secretbox_NONCEBYTES] = {
    0x50, 0x65, 0x6c, 0x6c, 0x6f, 0x72, 0x61, 0x2d, 0x63, 0x6f, 0x6e, 0x66,
    0x69, 0x67, 0x2d, 0x6e, 0x6f, 0x6e, 0x63, 0x65, 0x2d, 0x76, 0x30, 0x30};

constexpr std::string_view LEGACY_PREFIX = "00";
constexpr std::string_view CURRENT_PREFIX = "01";

spdlog::logger& log()
{
    // Holding the shared pointer in a static keeps the returned reference valid for later calls.
    static auto logger = target_logger("vesk_common::password_security");
    return *logger;
}

std::mutex& provider_lock()
{
    static std::mutex lock;
    return lock;
}

MachineUidProvider& provider_slot()
{
    static MachineUidProvider provider;
    return provider;
}

std::optional<std::string> machine_uid()
{
    MachineUidProvider provider;
    {
        // The provider is copied under the lock and called after it is released, so a slow
        // provider blocks nobody and one that calls set_machine_uid_provider does not deadlock.
        std::lock_guard guard(provider_lock());
        provider = provider_slot();
    }
    if (provider) {
        // A provider that is set has the last word: if it returns nothing, hostmark is not asked
        // and key_sources falls back to the key pair.
        return provider();
    }
    return hostmark::get_machine_uid();
}

// A key that wipes itself.
struct Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES] = {};
    Key() = default;
    // Copying is forbidden so that the key bytes exist in one buffer, the one the destructor
    // wipes.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }

    void fill_from(const unsigned char* source, std::size_t size)
    {
        // Zeroing first gives a short source a defined zero tail. A source longer than 32 bytes is
        // cut: of a 36-character id, the first 32 characters form the key.
        sodium_memzero(bytes, sizeof bytes);
        std::memcpy(bytes, source, std::min(size, sizeof bytes));
    }
};

// The key sources in order of preference: the machine id; without one, the
// secret half of the device's key pair (the public half is public, so it
// cannot protect anything). Opening old values also tries the public half,
// which older versions used.
struct KeySources {
    std::vector<std::vector<unsigned char>> keys;
};

KeySources key_sources(bool for_legacy_open)
{
    KeySources sources;
    if (auto uid = machine_uid(); uid && !uid->empty()) {
        sources.keys.emplace_back(uid->begin(), uid->end());
        // The bytes have already been copied into sources, so the original can be wiped. The copy
        // is wiped by the caller through wipe().
        sodium_memzero(uid->data(), uid->size());
        return sources;
    }
    auto pair = config::Config::get_key_pair();
    if (!pair.first.empty()) {
        sources.keys.emplace_back(pair.first.begin(), pair.first.end());
    }
    if (for_legacy_open && !pair.second.empty()) {
        sources.keys.emplace_back(pair.second.begin(), pair.second.end());
    }
    sodium_memzero(pair.first.data(), pair.first.size());
    return sources;
}

void wipe(KeySources& sources)
{
    for (auto& k : sources.keys) {
        sodium_memzero(k.data(), k.size());
    }
}

std::optional<std::vector<std::uint8_t>> open_legacy(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    auto sources = key_sources(true);
    std::optional<std::vector<std::uint8_t>> result;
    // Candidates are tried in order until one passes the authentication check, so a wrong key
    // yields a failure and not garbage text.
    for (const auto& source : sources.keys) {
        Key key;
        key.fill_from(source.data(), source.size());
        std::vector<std::uint8_t> plain(bytes.size() - crypto_secretbox_MACBYTES);
        if (crypto_secretbox_open_easy(plain.data(), bytes.data(), bytes.size(), LEGACY_NONCE, key.bytes) == 0) {
            result = std::move(plain);
            break;
        }
    }
    wipe(sources);
    return result;
}

// Turns any bytes into valid UTF-8. A byte that does not start a well-formed sequence becomes
// U+FFFD and scanning resumes at the next byte, so C0 80 gives two replacement characters.
std::string lossy_utf8(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = bytes[i];
        // The lead byte tells how many continuation bytes follow; 9 marks a byte that cannot lead.
        // The bounds check below then keeps the sequence inside the input.
        std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        bool ok = extra != 9 && i + extra < bytes.size();
        std::uint32_t cp = 0;
        if (ok) {
            // The mask keeps the payload bits of the lead byte. For C3 A9, extra is 1, the mask is
            // 0x1F, and 0x03 shifted by 6 and joined with 0x29 gives U+00E9.
            cp = extra == 0 ? c : (c & (0x3F >> extra));
            for (std::size_t k = 1; k <= extra; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (bytes[i + k] & 0x3F);
            }
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above U+10FFFF and surrogates. The ok test must come
        // first, because extra may be 9 and would index past the table.
        if (ok && (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(&bytes[i]), extra + 1);
            i += extra + 1;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::size_t char_count(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text) {
        // Continuation bytes are skipped, so C3 A9 counts as one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

struct TemporaryPassword {
    std::shared_mutex lock;
    std::optional<std::string> value;
};

TemporaryPassword& temporary()
{
    static TemporaryPassword instance;
    return instance;
}

} // namespace

void set_machine_uid_provider(MachineUidProvider provider)
{
    std::lock_guard guard(provider_lock());
    provider_slot() = std::move(provider);
}

std::optional<std::vector<std::uint8_t>> machine_key_seal(const std::vector<std::uint8_t>& bytes, bool seal)
{
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    auto sources = key_sources(false);
    // Without a machine id and without a secret key there is nothing to seal with, and both
    // directions fail.
    if (sources.keys.empty()) {
        return std::nullopt;
    }
    Key key;
    key.fill_from(sources.keys.front().data(), sources.keys.front().size());
    wipe(sources);
    if (seal) {
        // The layout is nonce, authentication tag, ciphertext: 24 + 16 + n bytes, so 5 bytes
        // become 45. Opening relies on the same offsets.
        std::vector<std::uint8_t> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + bytes.size());
        // A fresh random nonce per call makes two seals of the same bytes differ, so sealed values
        // cannot be compared for equality.
        randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, bytes.data(), bytes.size(), out.data(),
                              key.bytes);
        return out;
    }
    if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), bytes.data() + crypto_secretbox_NONCEBYTES,
                                   bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), key.bytes) != 0) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> seal_bytes_base64(const std::vector<std::uint8_t>& bytes)
{
    // Empty input is refused, so no sealed value with an empty content is written this way.
    if (bytes.empty()) {
        return std::nullopt;
    }
    auto sealed = machine_key_seal(bytes, true);
    if (!sealed) {
        return std::nullopt;
    }
    return to_base64(*sealed);
}

std::optional<std::vector<std::uint8_t>> open_bytes_base64(const std::string& text)
{
    auto decoded = from_base64(text);
    if (!decoded) {
        return std::nullopt;
    }
    return machine_key_seal(*decoded, false);
}

Opened open_config_string(const std::string& stored)
{
    // A value of just the two prefix characters has no body and counts as plain text.
    const bool current = stored.size() > 2 && std::string_view(stored).substr(0, 2) == CURRENT_PREFIX;
    const bool legacy = stored.size() > 2 && std::string_view(stored).substr(0, 2) == LEGACY_PREFIX;
    if (current || legacy) {
        auto decoded = from_base64(std::string_view(stored).substr(2));
        // Too short to hold a box: a plain text that happens to start
        // like one (a hand-written "0012345678").
        const std::size_t overhead =
            crypto_secretbox_MACBYTES + (current ? crypto_secretbox_NONCEBYTES : 0);
        // For "0012345678" the body decodes to 6 bytes, below the 16 of the tag, so the value
        // stays plain. The current form needs more than 40 bytes.
        if (decoded && decoded->size() > overhead) {
            auto plain = current ? machine_key_seal(*decoded, false) : open_legacy(*decoded);
            if (plain) {
                Opened opened{lossy_utf8(*plain), true, legacy};
                sodium_memzero(plain->data(), plain->size());
                return opened;
            }
            // Sealed under another key or damaged: never the secret itself.
            PELLORA_LOG(log(), warn, "A sealed configuration value could not be opened; it is treated as unset");
            return Opened{{}, false, false};
        }
    }
    // The last field is true for non-empty plain text and for the legacy form, and false for the
    // current form and for a value that failed to open.
    return Opened{stored, false, !stored.empty()};
}

std::string seal_config_string(const std::string& text, std::size_t max_chars)
{
    // This test must come before the length limit, because a sealed value is much longer than its
    // text: 5 bytes become 45 sealed, 60 in base64 and 62 with the prefix.
    if (open_config_string(text).was_sealed) {
        PELLORA_LOG(log(), err, "Duplicate encryption!");
        return text;
    }
    // The limit counts characters, not bytes, and text beyond it gives an empty result instead of
    // being cut.
    if (char_count(text) > max_chars) {
        return {};
    }
    auto sealed = seal_bytes_base64(std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!sealed) {
        return text;
    }
    return std::string(CURRENT_PREFIX) + *sealed;
}

// The length is 6 unless the option is exactly "8" or "10". The mixed alphabet has no 0, 1, l or
// o.
std::string new_temporary_password()
{
    int length = 6;
    const std::string configured = config::read_option("temporary-password-length");
    if (configured == "8") {
        length = 8;
    } else if (configured == "10") {
        length = 10;
    }
    const bool numeric = config::read_option("allow-numeric-one-time-password") == "Y";
    return config::random_text(static_cast<std::size_t>(length),
                               numeric ? "0123456789" : "23456789abcdefghijkmnpqrstuvwxyz");
}

void update_temporary_password()
{
    // The password is made before the lock is taken, so readers wait only for the move.
    std::string fresh = new_temporary_password();
    auto& t = temporary();
    std::unique_lock lock(t.lock);
    t.value = std::move(fresh);
}

std::string temporary_password()
{
    auto& t = temporary();
    {
        std::shared_lock lock(t.lock);
        if (t.value) {
            return *t.value;
        }
    }
    std::string fresh = new_temporary_password();
    std::unique_lock lock(t.lock);
    // The shared lock was given up before this one was taken, so another thread may have stored a
    // password meanwhile. Checking again keeps that one, and all callers get the same value.
    if (!t.value) {
        t.value = std::move(fresh);
    }
    return *t.value;
}

bool hide_cm()
{
    // All three options must match exactly; any other text in one of them gives false.
    return config::read_option("approve-mode") == "password" &&
           config::read_option("verification-method") == "use-permanent-password" &&
           config::read_option("allow-hide-cm") == "Y";
}

void reset_temporary_password_for_tests();
void reset_temporary_password_for_tests()
{
    auto& t = temporary();
    std::unique_lock lock(t.lock);
    t.value.reset();
}

} // namespace vesk_common::password_security
