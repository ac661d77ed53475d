// Frame codec, sealing and the framed TCP transport, each beside a baseline
// measured in the same run: memcpy of the same bytes, raw crypto_secretbox
// on the same buffer, and a hand-framed blocking asio echo.
#include "vesk_common/bytes_codec.h"
#include "vesk_common/stream_cipher.h"
#include "vesk_common/tcp.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include <cstring>
#include <thread>

namespace {

using vesk_common::ByteBuffer;
using vesk_common::Bytes;
using vesk_common::BytesCodec;
namespace asio = boost::asio;
using asio::ip::tcp;

// Multiplying by 31, which is odd, makes the low byte run through all 256 values before it
// repeats: 0, 31, 62 and so on to 248, then 23.
Bytes payload_of(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 31);
    }
    return b;
}

// Baseline: copy the payload in and out once, as encode and decode do.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    Bytes wire(payload.size());
    Bytes out(payload.size());
    for (auto _ : state) {
        std::memcpy(wire.data(), payload.data(), payload.size());
        std::memcpy(out.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(out.data());
    }
    // The payload counts once although it is copied twice. BM_EncodeDecode counts the same way, so
    // the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_EncodeDecode(benchmark::State& state)
{
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    BytesCodec codec;
    // One buffer serves the whole run: each decode takes out the frame just encoded, so it does
    // not grow from turn to turn.
    ByteBuffer wire;
    for (auto _ : state) {
        (void)codec.encode(payload, wire);
        auto frame = codec.decode(wire);
        benchmark::DoNotOptimize(frame.value()->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeDecode)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// Per-frame cost of taking many small frames out of one buffer: 100,000
// frames should cost per frame what 1,000 do.
void BM_DecodeSmallFrames(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    BytesCodec codec;
    ByteBuffer encoded;
    const Bytes small = payload_of(8);
    for (std::size_t i = 0; i < frames; ++i) {
        (void)codec.encode(small, encoded);
    }
    // Decoding consumes its buffer, so the encoded frames are kept here and copied into a new
    // buffer for each turn.
    const Bytes all(encoded.data(), encoded.data() + encoded.size());
    for (auto _ : state) {
        // Refilling the buffer stays off the clock; only the decode loop is timed.
        state.PauseTiming();
        ByteBuffer wire;
        wire.append(all);
        state.ResumeTiming();
        std::size_t got = 0;
        while (true) {
            auto frame = codec.decode(wire);
            // An empty value means no whole frame is left. With the argument 1000 the loop ends
            // after got has reached 1000.
            if (!frame.value()) {
                break;
            }
            ++got;
        }
        benchmark::DoNotOptimize(got);
    }
    // Items are frames, not turns, so the rates for 1,000 and 100,000 frames can be set side by
    // side.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_DecodeSmallFrames)->Arg(1000)->Arg(100000);

void BM_RawSecretboxBaseline(benchmark::State& state)
{
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    std::uint8_t key[crypto_secretbox_KEYBYTES] = {1};
    std::uint8_t nonce[crypto_secretbox_NONCEBYTES] = {};
    // The sealed form carries the authentication tag as well, so it needs MACBYTES more room than
    // the payload.
    Bytes sealed(payload.size() + crypto_secretbox_MACBYTES);
    Bytes opened(payload.size());
    std::uint64_t counter = 0;
    for (auto _ : state) {
        ++counter;
        // The counter fills the first 8 bytes of the nonce and the rest stay zero. It goes up
        // before each seal, so no nonce repeats within one call of this benchmark.
        std::memcpy(nonce, &counter, sizeof counter);
        crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce, key);
        benchmark::DoNotOptimize(crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(), nonce, key));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawSecretboxBaseline)->Arg(1 << 10)->Arg(64 << 10);

void BM_SealOpen(benchmark::State& state)
{
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    vesk_common::SessionCipher::Key key{};
    key[0] = 1;
    vesk_common::SessionCipher sender(key);
    vesk_common::SessionCipher receiver(key);
    for (auto _ : state) {
        // One open follows each seal, in the same order, so whatever the two ciphers count per
        // message stays in step. Both must start from the same key.
        Bytes sealed = sender.seal(payload);
        benchmark::DoNotOptimize(receiver.open(sealed).ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealOpen)->Arg(1 << 10)->Arg(64 << 10);

// An echo peer on its own thread, shared by both loopback benchmarks.
struct Echo {
    asio::io_context io;
    // Port 0 lets the system pick a free port; clients read it back through local_endpoint().
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread thread;

    Echo()
    {
        thread = std::thread([this] {
            tcp::socket s(io);
            acceptor.accept(s);
            s.set_option(tcp::no_delay(true));
            std::array<std::uint8_t, 65536> buf;
            boost::system::error_code ec;
            while (true) {
                const std::size_t n = s.read_some(asio::buffer(buf), ec);
                if (ec) {
                    return;
                }
                asio::write(s, asio::buffer(buf.data(), n), ec);
                if (ec) {
                    return;
                }
            }
        });
    }
    ~Echo() { thread.join(); }
};

void BM_RawAsioEchoBaseline(benchmark::State& state)
{
    Echo echo;
    asio::io_context io;
    tcp::socket s(io);
    s.connect(echo.acceptor.local_endpoint());
    s.set_option(tcp::no_delay(true));
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    // The frame is encoded once, before timing, so the loop measures only the socket round trip of
    // the same number of bytes each turn.
    Bytes frame;
    {
        BytesCodec codec;
        ByteBuffer b;
        (void)codec.encode(payload, b);
        frame.assign(b.data(), b.data() + b.size());
    }
    Bytes back(frame.size());
    for (auto _ : state) {
        asio::write(s, asio::buffer(frame));
        asio::read(s, asio::buffer(back));
    }
    // Closing the socket fails the echo thread's pending read, which lets the join in ~Echo
    // return.
    s.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RawAsioEchoBaseline)->Arg(64)->Arg(4096);

void BM_FramedTcpTransport(benchmark::State& state)
{
    Echo echo;
    asio::io_context io;
    tcp::socket s(io);
    s.connect(echo.acceptor.local_endpoint());
    s.set_option(tcp::no_delay(true));
    // The endpoint is read first because the next line moves the socket away. The transport is
    // declared after echo, so it is destroyed before ~Echo joins the thread.
    const auto local = s.local_endpoint();
    vesk_common::TcpTransport transport(vesk_common::make_socket_stream(std::move(s)), local);
    const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
    // The benchmark loop itself runs inside the coroutine, since awaiting is only possible there.
    // Nothing starts until io.run() below, which returns when the loop has ended, and one payload
    // is in flight at a time.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                // The payload is moved into the write, so each turn needs its own copy; that copy
                // is part of the measured time.
                Bytes copy = payload;
                (void)co_await transport.write_payload(std::move(copy));
                auto back = co_await transport.next_payload();
                benchmark::DoNotOptimize(back.ok());
            }
        },
        asio::detached);
    io.run();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FramedTcpTransport)->Arg(64)->Arg(4096);

} // namespace
// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
