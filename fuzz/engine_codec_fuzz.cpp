// A message on a channel in the engine's standard codec, read as a value, a
// method call or a reply (the first byte picks it). What reads writes, and
// what it writes reads back and writes the same bytes again.

#include "engine/codec.h"
#include "fuzz_support.h"

namespace {

template <class Decode, class Encode>
void read_back(const QByteArray& bytes, Decode decode, Encode encode)
{
    const auto read = decode(bytes);
    if (!read) {
        return;
    }
    const QByteArray written = encode(*read);
    const auto again = decode(written);
    fuzz::require(again.has_value(), "what is written reads");
    fuzz::require(encode(*again) == written, "written bytes are stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    namespace codec = engine::codec;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0:
        read_back(bytes, codec::decodeValue, codec::encodeValue);
        break;
    case 1:
        read_back(bytes, codec::decodeCall, codec::encodeCall);
        break;
    default:
        read_back(bytes, codec::decodeReply, codec::encodeReply);
        break;
    }
    return 0;
}
