/*
 * Seals and opens messages with libsodium's secretbox under one key, with a separate counter for
 * each direction. No nonce is returned with the sealed bytes: each side derives it by counting, so
 * messages must be opened in the order they were sealed, with none left out.
 */
#include "vesk_common/stream_cipher.h"

#include <sodium.h>

namespace vesk_common {

namespace {

Error decryption_error()
{
    return Error{ErrorKind::Other, "decryption error"};
}

} // namespace

SessionCipher::SessionCipher(const Key& key, std::uint64_t send_counter,
                             std::uint64_t receive_counter)
    : key_(key), send_counter_(send_counter), receive_counter_(receive_counter)
{
    static_assert(key_size == crypto_secretbox_KEYBYTES);
    static_assert(tag_size == crypto_secretbox_MACBYTES);
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        std::abort();
    }
}

SessionCipher::~SessionCipher()
{
    // An ordinary memset before destruction could be optimized away.
    sodium_memzero(key_.data(), key_.size());
}

std::array<std::uint8_t, 24> SessionCipher::nonce_for(std::uint64_t counter)
{
    std::array<std::uint8_t, 24> nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Low byte first: counter 258 gives 2, 1 and then zeros.
        nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

Bytes SessionCipher::seal(const std::uint8_t* plain, std::size_t size)
{
    ++send_counter_;
    const auto nonce = nonce_for(send_counter_);
    Bytes out(size + tag_size);
    crypto_secretbox_easy(out.data(), plain, size, nonce.data(), key_.data());
    return out;
}

Result<void> SessionCipher::open(Bytes& payload)
{
    // Checked before the counter moves; a shorter payload would also make the subtraction below
    // wrap around.
    if (payload.size() < tag_size) {
        return decryption_error();
    }
    ++receive_counter_;
    const auto nonce = nonce_for(receive_counter_);
    Bytes plain(payload.size() - tag_size);
    if (crypto_secretbox_open_easy(plain.data(), payload.data(), payload.size(), nonce.data(),
                                   key_.data())
        != 0) {
        // The payload is left as it was, but the counter has already advanced.
        return decryption_error();
    }
    payload = std::move(plain);
    return {};
}

} // namespace vesk_common
