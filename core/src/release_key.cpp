/*
 * Picks the public key for release signatures, a scripted one before the built-in one, and checks
 * a detached Ed25519 signature against it with libsodium. A failed check comes back as readable
 * text and a good one as an empty optional, so a caller must treat a filled result as refusal.
 */
#include "release_key.h"

#include "test_answers.h"

#include <sodium.h>

namespace core::release {
namespace {

// The public half of the release key; the signing half never leaves the
// release machine.
const char* const kBuiltInKey = "n/m7SEPfPilLLu5XQzOggrj//5i/jx29DZPhhHpun90=";

} // namespace

std::string publicKey()
{
    const std::string scripted = answers::current()->update.releaseKey;
    return scripted.empty() ? std::string(kBuiltInKey) : scripted;
}

std::optional<std::string> checkSignature(const std::string& data, const std::string& signature,
                                          const std::string& keyBase64)
{
    if (sodium_init() < 0) {
        return "the signature library cannot start";
    }
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    // With no ignore list and no end pointer, a line break or any other stray character fails the
    // decode. A shorter key decodes without error, hence the length comparison.
    if (sodium_base642bin(key, sizeof key, keyBase64.data(), keyBase64.size(), nullptr, &keyLength, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        keyLength != sizeof key) {
        return "the release key is no 32-byte Base64 key";
    }
    if (signature.empty()) {
        return "the package has no signature";
    }
    // The verify call takes no signature length and reads 64 bytes, so a shorter one must stop
    // here.
    if (signature.size() != crypto_sign_BYTES) {
        return "the signature is not " + std::to_string(crypto_sign_BYTES) + " bytes long";
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), key) != 0) {
        return "the signature does not match the release key";
    }
    return std::nullopt;
}

} // namespace core::release
