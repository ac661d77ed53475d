#pragma once

// The length-prefixed frame format of the IPC socket and the TCP transports:
// a 1- to 4-byte little-endian header holding (length << 2) | (header bytes - 1),
// then the payload.

#include "vesk_common/result.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vesk_common {

using Bytes = std::vector<std::uint8_t>;

// A growable byte buffer whose front can be consumed without moving the rest
// on every call: consumed bytes are reclaimed only when they outweigh the live
// ones, so taking many small frames from one buffer stays linear.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t capacity) { storage_.reserve(capacity); }

    const std::uint8_t* data() const { return storage_.data() + head_; }
    std::uint8_t* data() { return storage_.data() + head_; }
    std::size_t size() const { return storage_.size() - head_; }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return storage_.capacity(); }

    void append(const std::uint8_t* bytes, std::size_t count);
    void append(const Bytes& bytes) { append(bytes.data(), bytes.size()); }
    void push_back(std::uint8_t byte);
    void consume(std::size_t count);
    // Takes the first `count` bytes out as a buffer of their own.
    Bytes take_front(std::size_t count);
    void clear();
    // Room for `count` more bytes beyond the current end.
    void reserve_more(std::size_t count);

    // For reads straight into the buffer: prepare() exposes `count` writable
    // bytes at the end, commit() keeps the first `used` of them.
    std::uint8_t* prepare(std::size_t count);
    void commit(std::size_t used);

private:
    void compact();

    std::vector<std::uint8_t> storage_;
    std::size_t head_ = 0;
    std::size_t pending_ = 0;  // bytes exposed by prepare() and not yet committed
};

class BytesCodec {
public:
    static constexpr std::size_t max_frame_payload = 0x3FFFFFFF;

    BytesCodec() = default;

    void set_max_payload(std::size_t max) { max_payload_ = max; }
    std::size_t max_payload() const { return max_payload_; }
    void set_raw() { raw_ = true; }

    // One payload from the front of `input`, nothing when more bytes are
    // needed, or "Too big packet" as soon as a complete header announces more
    // than the maximum.
    Result<std::optional<Bytes>> decode(ByteBuffer& input);

    // Appends one frame; "Overflow" for payloads no header can describe.
    Result<void> encode(const std::uint8_t* payload, std::size_t size, ByteBuffer& output) const;
    Result<void> encode(const Bytes& payload, ByteBuffer& output) const
    {
        return encode(payload.data(), payload.size(), output);
    }

    // True while a header has been consumed and its payload is still awaited.
    bool awaiting_payload() const { return awaiting_.has_value(); }

private:
    std::optional<std::size_t> awaiting_;
    bool raw_ = false;
    std::size_t max_payload_ = std::numeric_limits<std::size_t>::max();
};

} // namespace vesk_common
