/*
 * Cuts a byte stream into length-prefixed payloads and builds such frames for sending. ByteBuffer
 * holds the bytes and skips consumed ones through the offset head_, moving data only when that
 * pays off. BytesCodec::decode takes a header off the buffer, keeps the length in awaiting_ and
 * hands out the payload once enough bytes have come in, so it can be called again after each read.
 */
#include "vesk_common/bytes_codec.h"

#include <algorithm>
#include <cstring>

namespace vesk_common {

namespace {

// The read buffer grows with what arrives rather than with what a header
// claims, so a lying header costs no memory; this is the largest step taken
// ahead of the bytes.
constexpr std::size_t max_reserve_ahead = 64 * 1024;

} // namespace

void ByteBuffer::compact()
{
    if (head_ == 0) {
        return;
    }
    storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
}

void ByteBuffer::append(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0) {
        return;
    }
    storage_.insert(storage_.end(), bytes, bytes + count);
}

void ByteBuffer::push_back(std::uint8_t byte)
{
    storage_.push_back(byte);
}

void ByteBuffer::consume(std::size_t count)
{
    count = std::min(count, size());
    head_ += count;
    if (head_ == storage_.size()) {
        storage_.clear();
        // Compacting waits until the dead prefix is at least as large as the live bytes, so the
        // bytes moved never exceed those already consumed.
        head_ = 0;
    } else if (head_ >= 4096 && head_ >= size()) {
        compact();
    }
}

Bytes ByteBuffer::take_front(std::size_t count)
{
    count = std::min(count, size());
    // Giving the storage away needs no consumed prefix and no region from prepare still waiting
    // for commit, whose pointer would go with it.
    if (head_ == 0 && count == storage_.size() && pending_ == 0) {
        // The whole buffer is one payload: hand it over without a copy.
        Bytes out = std::move(storage_);
        storage_ = Bytes{};
        return out;
    }
    Bytes out(data(), data() + count);
    consume(count);
    return out;
}

void ByteBuffer::clear()
{
    storage_.clear();
    head_ = 0;
}

void ByteBuffer::reserve_more(std::size_t count)
{
    if (storage_.capacity() - storage_.size() >= count) {
        return;
    }
    compact();
    if (storage_.capacity() - storage_.size() >= count) {
        return;
    }
    // Grow geometrically so that many small appends stay linear.
    storage_.reserve(std::max(storage_.size() + count, storage_.capacity() * 2));
}

// The pointer is valid until the storage next changes. Call commit before anything else touches
// the buffer, since the uncommitted tail already counts towards its size.
std::uint8_t* ByteBuffer::prepare(std::size_t count)
{
    if (storage_.capacity() - storage_.size() < count) {
        compact();
    }
    const std::size_t old = storage_.size();
    storage_.resize(old + count);
    pending_ = count;
    return storage_.data() + old;
}

void ByteBuffer::commit(std::size_t used)
{
    used = std::min(used, pending_);
    // Drops the unused tail: prepare(8192) followed by commit(100) removes 8092 bytes.
    storage_.resize(storage_.size() - (pending_ - used));
    pending_ = 0;
}

Result<std::optional<Bytes>> BytesCodec::decode(ByteBuffer& input)
{
    if (raw_) {
        if (input.empty()) {
            return std::optional<Bytes>{};
        }
        return std::optional<Bytes>{input.take_front(input.size())};
    }
    if (!awaiting_) {
        if (input.empty()) {
            return std::optional<Bytes>{};
        }
        // The low two bits of the first byte hold the header size minus one; the little-endian
        // value shifted right by two is the length. Bytes 91 01 (hex) give a 2-byte header, value
        // 401 and length 100.
        const std::uint8_t* p = input.data();
        const std::size_t header = (p[0] & 3u) + 1;
        if (input.size() < header) {
            return std::optional<Bytes>{};
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < header; ++i) {
            value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        }
        const std::size_t length = value >> 2;
        // Checked before the header is consumed, so another call on the same buffer fails the same
        // way.
        if (length > max_payload_) {
            return Error{ErrorKind::InvalidData, "Too big packet"};
        }
        input.consume(header);
        awaiting_ = length;
        if (length > input.size()) {
            input.reserve_more(std::min(length - input.size(), max_reserve_ahead));
        }
    }
    const std::size_t length = *awaiting_;
    if (input.size() < length) {
        return std::optional<Bytes>{};
    }
    awaiting_.reset();
    return std::optional<Bytes>{input.take_front(length)};
}

Result<void> BytesCodec::encode(const std::uint8_t* payload, std::size_t size,
                                ByteBuffer& output) const
{
    if (raw_) {
        output.reserve_more(size);
        output.append(payload, size);
        return {};
    }
    if (size > max_frame_payload) {
        return Error{ErrorKind::InvalidInput, "Overflow"};
    }
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    std::uint32_t value = 0;
    std::size_t header = 0;
    // The smallest header that fits is chosen, with 6, 14, 22 or 30 bits for the length.
    if (n <= 0x3F) {
        value = n << 2;
        header = 1;
    } else if (n <= 0x3FFF) {
        value = (n << 2) | 1u;
        header = 2;
    } else if (n <= 0x3FFFFF) {
        value = (n << 2) | 2u;
        header = 3;
    } else {
        value = (n << 2) | 3u;
        header = 4;
    }
    output.reserve_more(header + size);
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < header; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    output.append(bytes, header);
    output.append(payload, size);
    return {};
}

} // namespace vesk_common
