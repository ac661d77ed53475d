#pragma once

// Optional sealing of transport payloads with secretbox and per-direction
// counter nonces. Both ends derive each nonce from their own counters, so no
// nonce travels on the wire.

#include "vesk_common/bytes_codec.h"
#include "vesk_common/result.h"

#include <array>
#include <cstdint>

namespace vesk_common {

class SessionCipher {
public:
    static constexpr std::size_t key_size = 32;
    static constexpr std::size_t tag_size = 16;
    using Key = std::array<std::uint8_t, key_size>;

    explicit SessionCipher(const Key& key, std::uint64_t send_counter = 0,
                           std::uint64_t receive_counter = 0);
    ~SessionCipher();
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    Bytes seal(const std::uint8_t* plain, std::size_t size);
    Bytes seal(const Bytes& plain) { return seal(plain.data(), plain.size()); }

    // Replaces `payload` by its plaintext, or fails with "decryption error"
    // and leaves it as received. Payloads too short to hold the tag are
    // refused without using a counter value, since a sealing peer never
    // sends one.
    Result<void> open(Bytes& payload);

    std::uint64_t send_counter() const { return send_counter_; }
    std::uint64_t receive_counter() const { return receive_counter_; }
    const Key& key() const { return key_; }

    static std::array<std::uint8_t, 24> nonce_for(std::uint64_t counter);

private:
    Key key_;
    std::uint64_t send_counter_;
    std::uint64_t receive_counter_;
};

} // namespace vesk_common
