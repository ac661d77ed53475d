/*
 * Compares SessionCipher with payloads sealed directly through libsodium, so an error in the class
 * cannot cancel itself out between seal and open. Sending and receiving each have a counter that
 * supplies the nonce, and both ends must stay in step for a payload to open. The cases pin down
 * which failed opens use up a counter value and which do not, that a failed open leaves the buffer
 * unchanged, and that the key is wiped on destruction.
 */
#include "vesk_common/stream_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <new>

namespace vesk_common {
namespace {

// Every byte differs from its neighbours, so a key copied with a shift or in another order would
// not give matching output.
SessionCipher::Key test_key()
{
    SessionCipher::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i + 1);
    }
    return key;
}

// What a peer would send: secretbox with the counter nonce, independently of
// the class under test.
Bytes sealed_by_peer(const Bytes& plain, std::uint64_t counter)
{
    const auto key = test_key();
    // The counter fills the first eight bytes, lowest byte first, and the other sixteen stay zero.
    // Counter 0x0102 gives 02 01 00 and so on.
    std::uint8_t nonce[24] = {};
    for (int i = 0; i < 8; ++i) {
        nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    Bytes out(plain.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(out.data(), plain.data(), plain.size(), nonce, key.data());
    return out;
}

const Error decryption_error{ErrorKind::Other, "decryption error"};

TEST(SessionCipher, SealUsesIncrementingLittleEndianNonces)
{
    SessionCipher cipher(test_key());
    const Bytes plain{'h', 'i'};
    // The counter is raised before it is used, so the first payload is sealed under 1 and two
    // seals leave it at 2.
    EXPECT_EQ(cipher.seal(plain), sealed_by_peer(plain, 1));
    EXPECT_EQ(cipher.seal(plain), sealed_by_peer(plain, 2));
    EXPECT_EQ(cipher.send_counter(), 2u);
    EXPECT_EQ(cipher.receive_counter(), 0u);
    const auto nonce = SessionCipher::nonce_for(0x0102);
    EXPECT_EQ(nonce[0], 0x02);
    EXPECT_EQ(nonce[1], 0x01);
    for (std::size_t i = 2; i < nonce.size(); ++i) {
        EXPECT_EQ(nonce[i], 0);
    }
}

TEST(SessionCipher, EmptyPayloadSealsToTagAndOpensBack)
{
    SessionCipher a(test_key());
    SessionCipher b(test_key());
    // An empty payload still produces the 16-byte tag; opening strips it in place and leaves an
    // empty buffer.
    Bytes sealed = a.seal(Bytes{});
    ASSERT_EQ(sealed.size(), 16u);
    ASSERT_TRUE(b.open(sealed).ok());
    EXPECT_TRUE(sealed.empty());
}

// A sealing peer never sends fewer bytes than the tag, so such a payload
// used none of its counter values: using one here would make every later
// genuine payload fail to open.
TEST(SessionCipher, PayloadsShorterThanTheTagAreRefusedWithoutUsingACounterValue)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10},
                                   SessionCipher::tag_size - 1}) {
        SCOPED_TRACE(size);
        SessionCipher cipher(test_key());
        Bytes shortPayload(size, 0x11);
        EXPECT_EQ(cipher.open(shortPayload).error(), decryption_error);
        EXPECT_EQ(shortPayload, Bytes(size, 0x11)) << "left as received";
        EXPECT_EQ(cipher.receive_counter(), 0u);

        Bytes good = sealed_by_peer(Bytes{'o', 'k'}, 1);
        ASSERT_TRUE(cipher.open(good).ok()) << "the peer's next payload still opens";
        EXPECT_EQ(good, (Bytes{'o', 'k'}));
    }
}

TEST(SessionCipher, TamperedOrOutOfOrderPayloadsFailAndCounterAdvances)
{
    SessionCipher cipher(test_key());
    Bytes tampered = sealed_by_peer(Bytes{1, 2, 3}, 1);
    tampered.back() ^= 1;
    // open() works in place, so a copy is needed to show that a failed open changes nothing.
    const Bytes received = tampered;
    EXPECT_EQ(cipher.open(tampered).error(), decryption_error);
    EXPECT_EQ(tampered, received);
    EXPECT_EQ(cipher.receive_counter(), 1u);

    // The failed open above used value 1, so this payload, sealed under 1, is tried under 2 and
    // fails. That uses 2 as well, which is why the next payload that opens is one sealed under 3.
    Bytes replayed = sealed_by_peer(Bytes{1, 2, 3}, 1);  // counter 1 again
    EXPECT_EQ(cipher.open(replayed).error(), decryption_error);
    Bytes next = sealed_by_peer(Bytes{4}, 3);
    EXPECT_TRUE(cipher.open(next).ok());
    EXPECT_EQ(next, Bytes{4});
}

TEST(SessionCipher, DestructionZeroesTheKey)
{
    alignas(SessionCipher) unsigned char storage[sizeof(SessionCipher)];
    auto* cipher = new (storage) SessionCipher(test_key());
    // The key's position is worked out while the object is alive, because key() may not be called
    // after the destructor. The bytes are then read through the raw storage, which outlives the
    // object.
    const auto* key_bytes = cipher->key().data();
    const std::ptrdiff_t offset = reinterpret_cast<const unsigned char*>(key_bytes) - storage;
    cipher->~SessionCipher();
    for (std::size_t i = 0; i < SessionCipher::key_size; ++i) {
        EXPECT_EQ(storage[static_cast<std::size_t>(offset) + i], 0) << i;
    }
}

} // namespace
} // namespace vesk_common
