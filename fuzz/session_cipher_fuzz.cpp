// A payload from a peer, opened by the session cipher. Whether or not it
// opens, it leaves the counters where a genuine payload that follows still
// opens: payloads shorter than the tag use no counter value, longer ones one.
// One that opens is what sealing its content gives.

#include "fuzz_support.h"
#include "vesk_common/stream_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vesk_common::Bytes;
    using vesk_common::SessionCipher;
    const SessionCipher::Key key{1, 2, 3};
    SessionCipher receiver(key);
    Bytes payload(data, data + size);
    const auto opened = receiver.open(payload);
    const std::uint64_t used = size < SessionCipher::tag_size ? 0 : 1;
    fuzz::require(receiver.receive_counter() == used, "one counter value per payload that can hold the tag");
    if (opened) {
        SessionCipher sender(key);
        fuzz::require(sender.seal(payload) == Bytes(data, data + size), "an opened payload is its sealed content");
    } else {
        fuzz::require(payload == Bytes(data, data + size), "a refused payload stays as received");
    }
    SessionCipher peer(key, used);
    const Bytes genuine{'n', 'e', 'x', 't'};
    Bytes next = peer.seal(genuine);
    fuzz::require(receiver.open(next).ok() && next == genuine, "the peer's next payload opens");
    return 0;
}
