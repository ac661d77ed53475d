// custom.txt of a branded build. With the first byte odd, the rest is taken
// as the file's text as found; otherwise it is the configuration a build
// signs, signed here with a key the reader is told to trust, so the reader
// behind the signature check is reached.

#include "common/custom_client.h"
#include "vesk_common/base64.h"
#include "vesk_common/config.h"

#include <sodium.h>

#include <string>
#include <vector>

namespace {

struct SigningKey {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

    SigningKey()
    {
        if (sodium_init() < 0) {
            std::abort();
        }
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(public_key, secret_key, seed);
        common::set_custom_client_public_key(vesk_common::to_base64(public_key));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static SigningKey key;
    const bool as_found = (data[0] & 1) != 0;
    ++data;
    --size;
    std::string text;
    if (as_found) {
        text.assign(reinterpret_cast<const char*>(data), size);
    } else {
        std::vector<std::uint8_t> signed_message(size + crypto_sign_BYTES);
        unsigned long long length = 0;
        crypto_sign(signed_message.data(), &length, data, size, key.secret_key);
        text = vesk_common::to_base64(signed_message);
    }
    common::read_custom_client_config(text);
    // What one file set must not carry over to the next input.
    vesk_common::config::reset_process_state_for_tests();
    common::set_custom_client_public_key(vesk_common::to_base64(key.public_key));
    return 0;
}
