// Frames read from a stream that arrives in pieces of any size (the first
// byte picks it). Whatever the pieces, the same payloads come out as from the
// bytes read whole, and payloads written again read back to themselves.

#include "fuzz_support.h"
#include "vesk_common/bytes_codec.h"

#include <algorithm>
#include <cstring>

namespace {

using vesk_common::ByteBuffer;
using vesk_common::Bytes;
using vesk_common::BytesCodec;

constexpr std::size_t max_payload = 64 * 1024;

// The payloads in `data` until the first error or the end; `failed` tells
// whether an error ended it.
std::vector<Bytes> read_all(const std::uint8_t* data, std::size_t size, std::size_t piece, bool& failed)
{
    BytesCodec codec;
    codec.set_max_payload(max_payload);
    ByteBuffer input;
    std::vector<Bytes> payloads;
    std::size_t fed = 0;
    failed = false;
    for (;;) {
        auto decoded = codec.decode(input);
        if (!decoded) {
            failed = true;
            return payloads;
        }
        if (decoded.value()) {
            payloads.push_back(std::move(*decoded.value()));
            continue;
        }
        if (fed == size) {
            return payloads;
        }
        const std::size_t count = std::min(piece, size - fed);
        std::memcpy(input.prepare(piece), data + fed, count);
        input.commit(count);
        fed += count;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 17 + 1;
    ++data;
    --size;
    bool failed_in_pieces = false;
    bool failed_whole = false;
    const auto in_pieces = read_all(data, size, piece, failed_in_pieces);
    const auto whole = read_all(data, size, size + 1, failed_whole);
    fuzz::require(in_pieces == whole && failed_in_pieces == failed_whole, "pieces read as the whole");

    BytesCodec codec;
    ByteBuffer written;
    for (const Bytes& payload : whole) {
        fuzz::require(codec.encode(payload, written).ok(), "a read payload writes");
    }
    const Bytes again_bytes(written.data(), written.data() + written.size());
    bool failed_again = false;
    const auto again = read_all(again_bytes.data(), again_bytes.size(), again_bytes.size() + 1, failed_again);
    fuzz::require(!failed_again && again == whole, "written payloads read back to themselves");
    return 0;
}
