#pragma once

// A release key of the test's own (Ed25519, libsodium): what it signs, the
// stand-in accepts once `update.release_key` names its public half.

#include <sodium.h>

#include <string>

namespace test_support {

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair()
    {
        if (sodium_init() >= 0) {
            crypto_sign_keypair(pk, sk);
        }
    }
    std::string publicBase64() const
    {
        char out[64];
        sodium_bin2base64(out, sizeof out, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
        return out;
    }
    std::string sign(const std::string& data) const
    {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        return sig;
    }
};

} // namespace test_support
