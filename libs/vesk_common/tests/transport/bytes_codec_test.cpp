/*
 * Exercises the length-prefixed framing of BytesCodec and the ByteBuffer it reads from and writes
 * to. Encoding appends a header of one to four bytes and the payload; decoding takes frames from
 * the front of the buffer. The codec remembers a header it has already consumed, so one codec must
 * see the bytes of a stream in order, in pieces of whatever size. The tests also cover the payload
 * limit and raw mode, which has no headers.
 */
#include "vesk_common/bytes_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk_common {
namespace {

// The values run 3, 10, 17 and so on and repeat after 256 bytes, so a payload shifted by a few
// bytes does not compare equal.
Bytes filled(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return b;
}

// An empty optional means that more bytes are needed; a decode error also fails the test.
std::optional<Bytes> decode_ok(BytesCodec& codec, ByteBuffer& in)
{
    auto r = codec.decode(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? Error{} : r.error());
    return r.ok() ? r.value() : std::nullopt;
}

struct HeaderCase {
    std::size_t length;
    Bytes header;
};

TEST(BytesCodec, EncodesShortestHeaderAndRoundTrips)
{
    // The low two bits of the first byte give the number of further header bytes, and the length
    // sits above them in little-endian order. For 100 that is 100 * 4 + 1 = 401 = 0x191, written
    // as 91 01. The pairs 63 and 64, 16383 and 16384, 4194303 and 4194304 are the points where the
    // header grows by a byte.
    const HeaderCase cases[] = {
        {0, {0x00}},
        {1, {0x04}},
        {63, {0xFC}},
        {64, {0x01, 0x01}},
        {100, {0x91, 0x01}},
        {16383, {0xFD, 0xFF}},
        {16384, {0x02, 0x00, 0x01}},
        {4194303, {0xFE, 0xFF, 0xFF}},
        {4194304, {0x03, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        BytesCodec codec;
        ByteBuffer out;
        const Bytes payload = filled(c.length);
        ASSERT_TRUE(codec.encode(payload, out).ok());
        ASSERT_EQ(out.size(), c.header.size() + c.length);
        EXPECT_EQ(Bytes(out.data(), out.data() + c.header.size()), c.header);
        EXPECT_EQ(Bytes(out.data() + c.header.size(), out.data() + out.size()), payload);

        auto decoded = decode_ok(codec, out);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, payload);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(decode_ok(codec, out).has_value());
    }
}

TEST(BytesCodec, OverflowLeavesOutputUntouched)
{
    BytesCodec codec;
    ByteBuffer out;
    out.push_back(0xAB);
    // The length check comes before the payload is read, so a small buffer
    // with a huge claimed size is enough.
    std::uint8_t byte = 0;
    auto r = codec.encode(&byte, BytesCodec::max_frame_payload + 1, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (Error{ErrorKind::InvalidInput, "Overflow"}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.data()[0], 0xAB);
}

TEST(BytesCodec, LargestHeaderValueDecodesToMaximumLength)
{
    BytesCodec codec;
    // The limit is raised so that the length in the header, 0xFFFFFFFF >> 2 = 1073741823, is not
    // refused.
    codec.set_max_payload(BytesCodec::max_frame_payload);
    ByteBuffer in;
    const Bytes header{0xFF, 0xFF, 0xFF, 0xFF};
    in.append(header);
    EXPECT_FALSE(decode_ok(codec, in).has_value());
    EXPECT_TRUE(codec.awaiting_payload());
    // The announced gigabyte is not reserved up front.
    EXPECT_LT(in.capacity(), 1u << 20);
}

TEST(BytesCodec, PartialHeaderAndPayloadArriveInPieces)
{
    BytesCodec codec;
    ByteBuffer in;
    // The low bits of 0x91 announce a second header byte, so this one stays in the buffer. Once
    // 0x01 arrives, the header is consumed and the length 100 is kept in the codec.
    in.push_back(0x91);
    EXPECT_FALSE(decode_ok(codec, in).has_value());
    EXPECT_FALSE(codec.awaiting_payload());
    EXPECT_EQ(in.size(), 1u);
    in.push_back(0x01);
    EXPECT_FALSE(decode_ok(codec, in).has_value());
    EXPECT_TRUE(codec.awaiting_payload());
    EXPECT_TRUE(in.empty());
    const Bytes payload = filled(100);
    in.append(payload.data(), 60);
    EXPECT_FALSE(decode_ok(codec, in).has_value());
    in.append(payload.data() + 60, 40);
    auto decoded = decode_ok(codec, in);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, payload);
}

TEST(BytesCodec, SeveralFramesInOneBufferAndLongHeaders)
{
    BytesCodec codec;
    ByteBuffer in;
    // "ab", then an empty payload written with a needlessly long header, then "c".
    const Bytes wire{0x08, 'a', 'b', 0x01, 0x00, 0x04, 'c'};
    in.append(wire);
    EXPECT_EQ(decode_ok(codec, in), (Bytes{'a', 'b'}));
    // A frame without payload gives an empty Bytes, which is not the same as the empty optional
    // for missing input.
    EXPECT_EQ(decode_ok(codec, in), Bytes{});
    EXPECT_EQ(decode_ok(codec, in), (Bytes{'c'}));
    EXPECT_FALSE(decode_ok(codec, in).has_value());
}

TEST(BytesCodec, MaximumPayloadIsEnforcedAtTheHeader)
{
    struct Case {
        std::size_t announced;
        bool accepted;
    };
    for (const Case c : {Case{1000, true}, Case{1001, false}}) {
        SCOPED_TRACE(c.announced);
        BytesCodec codec;
        codec.set_max_payload(1000);
        ByteBuffer in;
        // Builds the two-byte header by hand: 1000 gives 4001 = 0x0FA1, sent as A1 0F. The limit
        // itself is allowed, and 1001 is refused before a payload byte has arrived.
        const std::uint32_t v = static_cast<std::uint32_t>(c.announced << 2) | 1u;
        in.push_back(static_cast<std::uint8_t>(v));
        EXPECT_TRUE(codec.decode(in).ok());  // half a header: no verdict yet
        in.push_back(static_cast<std::uint8_t>(v >> 8));
        auto r = codec.decode(in);
        if (c.accepted) {
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(codec.awaiting_payload());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), (Error{ErrorKind::InvalidData, "Too big packet"}));
            EXPECT_EQ(in.size(), 2u);  // nothing consumed
        }
    }
}

TEST(BytesCodec, RawModePassesBytesThrough)
{
    BytesCodec codec;
    codec.set_raw();
    // The limit does not apply in raw mode: five bytes pass although one is the maximum.
    codec.set_max_payload(1);
    ByteBuffer in;
    const Bytes five{1, 2, 3, 4, 5};
    in.append(five);
    EXPECT_EQ(decode_ok(codec, in), five);
    EXPECT_FALSE(decode_ok(codec, in).has_value());
    ByteBuffer out;
    ASSERT_TRUE(codec.encode(five, out).ok());
    EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), five);
}

TEST(ByteBuffer, ConsumingManySmallFramesKeepsTheTail)
{
    BytesCodec codec;
    ByteBuffer wire;
    for (int i = 0; i < 20000; ++i) {
        // The counter is split over two bytes, and 20000 fits in them, so each frame is unique and
        // a lost or repeated one shows at once. The buffer starts at 60000 bytes, three per frame,
        // and is consumed from the front.
        const Bytes p{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        ASSERT_TRUE(codec.encode(p, wire).ok());
    }
    for (int i = 0; i < 20000; ++i) {
        auto d = decode_ok(codec, wire);
        ASSERT_TRUE(d.has_value());
        ASSERT_EQ(*d, (Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
    }
    EXPECT_TRUE(wire.empty());
}

} // namespace
} // namespace vesk_common
