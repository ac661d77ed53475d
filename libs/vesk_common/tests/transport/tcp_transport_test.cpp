/*
 * Drives TcpTransport over loopback sockets: a test writes raw bytes at one end and reads whole
 * payloads at the other, or the reverse. Incoming bytes pass through the frame codec and then,
 * when a cipher is set, through decryption. A payload, a clean end and a failure come back as
 * three different shapes of the same result, and most cases check which one appears and what the
 * call after it returns. The last test covers binding a socket to a local address that is already
 * in use.
 */
#include "vesk_common/tcp.h"

#include "test_io.h"
#include "vesk_common/rendezvous_messages.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <thread>

namespace vesk_common {
namespace {

using namespace transport_test;
using Payload = Result<std::optional<Bytes>>;

struct Fixture : ::testing::Test {
    asio::io_context io;
    tcp::socket peer{io};
    std::unique_ptr<TcpTransport> transport;

    void SetUp() override
    {
        auto [client, server] = socket_pair(io);
        const auto local = client.local_endpoint();
        transport = TcpTransport::from_stream(make_socket_stream(std::move(client)), local);
        peer = std::move(server);
    }

    void peer_write(const Bytes& bytes) { asio::write(peer, asio::buffer(bytes)); }

    // The outer result carries an error. Inside a successful one, an empty optional means the
    // stream ended and a value is one payload.
    Payload next()
    {
        return *run(io, [&] { return transport->next_payload(); });
    }
};

Bytes frame(const Bytes& payload)
{
    BytesCodec codec;
    ByteBuffer out;
    EXPECT_TRUE(codec.encode(payload, out).ok());
    return Bytes(out.data(), out.data() + out.size());
}

TEST_F(Fixture, WritesOneFramePerPayload)
{
    const Bytes payload{'p', 'i', 'n', 'g'};
    auto sent = run(io, [&] { return transport->write_payload(payload); });
    ASSERT_TRUE(sent->ok());
    // Four payload bytes behind a one-byte header make five bytes on the wire.
    Bytes wire(5);
    asio::read(peer, asio::buffer(wire));
    EXPECT_EQ(wire, frame(payload));
}

TEST_F(Fixture, TwoFramesInOneSegmentComeOutInOrder)
{
    Bytes both = frame({'a'});
    const Bytes second = frame({'b', 'c'});
    both.insert(both.end(), second.begin(), second.end());
    peer_write(both);
    EXPECT_EQ(next().value(), (Bytes{'a'}));
    peer.close();  // the second frame must already be buffered
    // Both frames left in one write, so the first read may already have taken in the second; it
    // must be handed out before the end is reported.
    EXPECT_EQ(next().value(), (Bytes{'b', 'c'}));
    auto end = next();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end.value().has_value());
}

TEST_F(Fixture, ClosingInsideAFrameIsAnError)
{
    struct Case {
        const char* name;
        Bytes sent;
        bool clean;
    };
    // The low two bits of the first byte give the number of further header bytes, and the
    // remaining bits hold the length. 0x10 is 4 shifted left by two with no further bytes, so four
    // payload bytes are due; 0x01 says one more header byte follows.
    const Case cases[] = {
        {"between frames", frame({'x'}), true},
        {"half a payload", Bytes{0x10, 'a', 'b'}, false},
        {"header only", Bytes{0x10}, false},
        {"half a header", Bytes{0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new connection, since the one before it has been closed. Assigning
        // over the old transport and peer releases them.
        SetUp();
        peer_write(c.sent);
        peer.close();
        Payload r = next();
        if (r.ok() && r.value().has_value()) {
            r = next();  // the complete frame before the end
        }
        if (c.clean) {
            ASSERT_TRUE(r.ok());
            EXPECT_FALSE(r.value().has_value());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), (Error{ErrorKind::Other, "bytes remaining on stream"}));
            // The error is reported once. The broken stream then reads as ended, so a loop that
            // reads until the end still stops.
            auto after = next();
            ASSERT_TRUE(after.ok());
            EXPECT_FALSE(after.value().has_value());
        }
    }
}

TEST_F(Fixture, OversizeFrameFromServerIsRefusedWithoutAllocating)
{
    // Header announcing 1 GiB - 1.
    peer_write(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    // All four header bytes are present, so the length can be refused before any payload arrives.
    // The peer stays open here, which means the end seen next comes from the transport and not
    // from the socket.
    auto r = next();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (Error{ErrorKind::InvalidData, "Too big packet"}));
    auto after = next();
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after.value().has_value());
}

TEST_F(Fixture, LargestAllowedFrameArrives)
{
    const Bytes big(rendezvous_max_payload, 0x5A);
    // The write blocks once the socket buffers are full, and the reader runs on this thread, so a
    // large frame written from here could wait forever.
    std::thread writer([&] { peer_write(frame(big)); });
    auto r = next();
    // Joined before any assertion, because a failing ASSERT returns at once and destroying a
    // thread that is still joinable ends the process.
    writer.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), big);
}

TEST_F(Fixture, TimeoutLeavesAHalfFrameToBeFinished)
{
    Transport t(std::move(transport));
    peer_write(Bytes{0x0C, 'a'});  // 3-byte payload, 1 byte of it
    // A timeout looks just like a clean end: success with no value. The byte 'a' already received
    // has to stay buffered in the transport.
    auto first = run(io, [&] { return t.next_timeout(50); });
    ASSERT_TRUE(first->ok());
    EXPECT_FALSE(first->value().has_value());
    // No new header is sent, so these two bytes make sense only as the rest of the three announced
    // by 0x0C (3 shifted left by two).
    peer_write(Bytes{'b', 'c'});
    auto second = run(io, [&] { return t.next_timeout(5000); });
    ASSERT_TRUE(second->ok());
    EXPECT_EQ(second->value(), (Bytes{'a', 'b', 'c'}));
}

TEST_F(Fixture, SealedPayloadsRoundTripAndForgeriesAreRefused)
{
    SessionCipher::Key key{};
    key.fill(7);
    auto [a, b] = socket_pair(io);
    const auto la = a.local_endpoint();
    const auto lb = b.local_endpoint();
    auto left = TcpTransport::from_stream(make_socket_stream(std::move(a)), la);
    auto right = TcpTransport::from_stream(make_socket_stream(std::move(b)), lb);
    left->set_cipher(std::make_unique<SessionCipher>(key));
    right->set_cipher(std::make_unique<SessionCipher>(key));

    ASSERT_TRUE(run(io, [&] { return left->write_payload(Bytes{'s', 'e', 'c'}); })->ok());
    // A frame too short to carry a tag, written under the sealing layer.
    ASSERT_TRUE(run(io, [&] { return left->flush_frame(Bytes{'x'}); })->ok());
    // Sealed under counter 2, since the bare frame bypassed the cipher on the sending side. The
    // receiver must not spend a value on that frame either, or it would try 3 here and fail.
    ASSERT_TRUE(run(io, [&] { return left->write_payload(Bytes{'o', 'k'}); })->ok());

    auto first = *run(io, [&] { return right->next_payload(); });
    EXPECT_EQ(first.value(), (Bytes{'s', 'e', 'c'}));
    auto forged = *run(io, [&] { return right->next_payload(); });
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.error(), (Error{ErrorKind::Other, "decryption error"}));
    auto after = *run(io, [&] { return right->next_payload(); });
    EXPECT_EQ(after.value(), (Bytes{'o', 'k'}));
}

TEST_F(Fixture, NextRendezvousMessagePassesOverOneMessage25)
{
    // Builds one envelope, lets the caller fill it, and returns it serialized and framed, ready
    // for the raw peer socket.
    auto env_bytes = [](auto fill) {
        rendezvous::RendezvousEnvelope e;
        fill(e);
        return frame(rendezvous::serialize(e).value());
    };
    const Bytes m25 = env_bytes([](auto& e) { e.template set<25>(rendezvous::RendezvousMessage25{}); });
    rendezvous::NatProbeResponse resp;
    resp.port = 4242;
    const Bytes response = env_bytes([&](auto& e) { e.set_nat_probe_response(resp); });

    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        bool expect_response;
    };
    const Case cases[] = {
        {"message 25 then response", {m25, response}, true},
        {"two message 25", {m25, m25, response}, false},
        {"garbage", {frame(Bytes{0x2F}), response}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& f : c.frames) {
            peer_write(f);
        }
        Transport t(std::move(transport));
        // Two layers of optional: the outer one is empty when the coroutine did not finish in
        // time, the inner one when no usable message was found. In the second and third case a
        // valid response is still queued, yet the call gives up before reaching it.
        auto got = run(io, [&] { return next_rendezvous_message(t, 2000); });
        ASSERT_TRUE(got.has_value());
        if (c.expect_response) {
            ASSERT_TRUE(got->has_value());
            ASSERT_NE((*got)->nat_probe_response(), nullptr);
            EXPECT_EQ((*got)->nat_probe_response()->port, 4242);
        } else {
            EXPECT_FALSE(got->has_value());
        }
    }
}

TEST(BindTcpSocket, ReusesTheLocalAddressOfAnEarlierConnection)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Port 0 lets the system choose a free port; the one it chose is read back below and bound
    // again.
    auto first = bind_tcp_socket(io.get_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    ASSERT_TRUE(first.ok());
    first.value().connect(acceptor.local_endpoint());
    const auto local = first.value().local_endpoint();
    tcp::socket accepted = acceptor.accept();

    // While the first connection is open, and once it has been closed.
    tcp::acceptor other(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto second = bind_tcp_socket(io.get_executor(), local);
    ASSERT_TRUE(second.ok()) << second.error();
    // Connects to another acceptor because a TCP connection is identified by both of its
    // endpoints: the same local address with the same remote one would clash with the first
    // connection.
    second.value().connect(other.local_endpoint());
    EXPECT_EQ(second.value().local_endpoint(), local);
    first.value().close();
    second.value().close();
    auto third = bind_tcp_socket(io.get_executor(), local);
    EXPECT_TRUE(third.ok());

    // This address belongs to a range reserved for documentation, so no local interface should own
    // it and the bind has to report an error.
    auto bad = bind_tcp_socket(io.get_executor(), tcp::endpoint(asio::ip::make_address("192.0.2.1"), 0));
    EXPECT_FALSE(bad.ok());
}

} // namespace
} // namespace vesk_common
