// The TCP transport reading what a peer sent, in pieces of any size, plain
// or sealed (the first byte picks both). Plain, it hands out the payloads
// the frame reader finds in the same bytes.

#include "fuzz_support.h"
#include "vesk_common/stream_cipher.h"
#include "vesk_common/tcp.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstring>

namespace {

using vesk_common::Bytes;
using vesk_common::Result;

// What the peer sent, handed out a few bytes per read.
class ReceivedBytes : public vesk_common::ByteStream {
public:
    // Keeps only the pointer, so the bytes must outlive the stream. A piece of 0 would make each
    // read return 0 with input still left.
    ReceivedBytes(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece)
    {
    }
    boost::asio::awaitable<Result<std::size_t>> read_some(std::uint8_t* out, std::size_t room) override
    {
        // The smallest of the three limits wins: with 10 bytes, a piece of 4 and ample room, reads
        // give 4, 4, 2 and then 0 from there on.
        const std::size_t count = std::min({room, piece_, size_ - read_});
        std::memcpy(out, data_ + read_, count);
        read_ += count;
        co_return count;
    }
    // Reports the full size as written and drops the bytes, since no peer is there to read them.
    boost::asio::awaitable<Result<std::size_t>> write_some(const std::uint8_t*, std::size_t size) override
    {
        co_return size;
    }
    boost::asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }
    void cancel() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t read_ = 0;
};

// The yardstick for the plain case: the whole input goes into one buffer at once, so no frame
// depends on how reads were cut.
std::vector<Bytes> frames_of(const std::uint8_t* data, std::size_t size)
{
    vesk_common::BytesCodec codec;
    vesk_common::ByteBuffer input;
    input.append(data, size);
    std::vector<Bytes> payloads;
    for (;;) {
        auto decoded = codec.decode(input);
        // A framing error and a buffer without a further whole frame end the loop alike, keeping
        // the payloads found before.
        if (!decoded || !decoded.value()) {
            return payloads;
        }
        payloads.push_back(std::move(*decoded.value()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool sealed = (data[0] & 1) != 0;
    // The bits above the lowest give 1 to 32 bytes per read: a first byte of 7 means sealed, with
    // pieces of 7 / 2 % 32 + 1 = 4.
    const std::size_t piece = data[0] / 2 % 32 + 1;
    ++data;
    --size;
    boost::asio::io_context io;
    vesk_common::TcpTransport transport(std::make_unique<ReceivedBytes>(data, size, piece), {});
    if (sealed) {
        transport.set_cipher(std::make_unique<vesk_common::SessionCipher>(vesk_common::SessionCipher::Key{}));
    }
    std::vector<Bytes> payloads;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (;;) {
                auto next = co_await transport.next_payload();
                if (!next || !next.value()) {
                    co_return;
                }
                payloads.push_back(std::move(*next.value()));
            }
        },
        boost::asio::detached);
    io.run();
    // Sealed payloads are not compared, as frames_of only splits frames and does not decrypt.
    if (!sealed) {
        const auto expected = frames_of(data, size);
        fuzz::require(payloads == expected, "the transport hands out the frames in the bytes");
    }
    return 0;
}
