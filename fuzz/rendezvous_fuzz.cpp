// One rendezvous payload. An envelope that reads writes, and what it writes
// reads back to an envelope that writes the same bytes.

#include "fuzz_support.h"
#include "vesk_common/rendezvous_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace rv = vesk_common::rendezvous;
    auto envelope = rv::parse(data, size);
    if (!envelope) {
        return 0;
    }
    auto written = rv::serialize(envelope.value());
    fuzz::require(written.ok(), "a read envelope writes");
    auto again = rv::parse(written.value().data(), written.value().size());
    fuzz::require(again.ok(), "a written envelope reads");
    auto rewritten = rv::serialize(again.value());
    fuzz::require(rewritten.ok() && rewritten.value() == written.value(), "written bytes are stable");
    return 0;
}
