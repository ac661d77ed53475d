#pragma once

// The rendezvous protocol: one RendezvousEnvelope per transport payload,
// written and read in the protocol-buffer wire format by a codec of our own.
// It differs from a general protobuf runtime where the protocol needs it: a
// nested message or oneof member that arrives again replaces the earlier one,
// and an int32 outside the signed 32-bit range fails the parse.

#include "vesk_common/bytes_codec.h"
#include "vesk_common/result.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk_common::rendezvous {

// Fields that were read but not recognised, kept as their raw wire bytes
// (tag included) and written back after the message's own fields.
using UnknownFields = std::string;

struct RendezvousMessage6 {
    std::string text_1;
    std::int32_t number_2 = 0;
    UnknownFields unknown;
};

struct RendezvousMessage7 {
    bool flag_2 = false;
    UnknownFields unknown;
};

struct RendezvousMessage8 {
    std::string text_1;
    std::int32_t number_2 = 0;
    std::string text_3;
    std::int32_t number_4 = 0;
    std::string text_5;
    std::string text_6;
    std::int32_t number_7 = 0;
    bool flag_8 = false;
    std::int32_t number_9 = 0;
    std::string data_10;
    UnknownFields unknown;
};

struct RendezvousMessage9 {
    std::string data_1;
    std::string text_2;
    std::int32_t number_3 = 0;
    std::int32_t number_4 = 0;
    bool flag_5 = false;
    std::int32_t number_6 = 0;
    std::string data_7;
    UnknownFields unknown;
};

struct RendezvousMessage10 {
    std::string data_1;
    std::string text_2;
    std::string text_3;
    std::int32_t number_4 = 0;
    std::string text_5;
    std::int32_t number_6 = 0;
    std::string data_7;
    UnknownFields unknown;
};

struct RendezvousMessage11 {
    // The oneof `choice`: none, number_5 or flag_6.
    using Choice = std::variant<std::monostate, std::int32_t, bool>;

    std::string data_1;
    std::string data_2;
    std::int32_t number_3 = 0;
    std::string text_4;
    Choice choice;
    std::string text_7;
    std::int32_t number_8 = 0;
    bool flag_9 = false;
    std::int32_t number_10 = 0;
    std::string data_11;
    UnknownFields unknown;
};

struct RendezvousMessage12 {
    std::string data_1;
    std::string text_2;
    std::string data_3;
    UnknownFields unknown;
};

struct RendezvousMessage13 {
    std::string data_1;
    std::string data_2;
    std::string text_3;
    std::string text_4;
    std::string text_5;
    std::string data_6;
    UnknownFields unknown;
};

struct ServerConfigUpdate {
    std::int32_t serial = 0;
    std::vector<std::string> rendezvous_servers;
    UnknownFields unknown;
};

struct RendezvousMessage15 {
    std::string text_1;
    std::string data_2;
    std::string data_3;
    std::string text_4;
    bool flag_5 = false;
    UnknownFields unknown;
};

struct RendezvousMessage16 {
    std::int32_t number_1 = 0;
    std::int32_t number_2 = 0;
    UnknownFields unknown;
};

struct RendezvousMessage17 {
    std::string text_1;
    UnknownFields unknown;
};

struct RendezvousMessage18 {
    std::string text_1;
    std::string text_2;
    std::string data_3;
    std::string text_4;
    bool flag_5 = false;
    std::string text_6;
    std::int32_t number_7 = 0;
    std::string text_8;
    UnknownFields unknown;
};

struct RendezvousMessage19 {
    // The oneof `choice`: none, text_4 (index 1) or data_5 (index 2).
    using Choice = std::variant<std::monostate, std::string, std::string>;

    std::string data_1;
    std::string text_2;
    std::string text_3;
    Choice choice;
    std::string text_6;
    std::string text_7;
    std::int32_t number_9 = 0;
    std::string data_10;
    std::int32_t number_11 = 0;
    UnknownFields unknown;
};

struct NatProbeRequest {
    std::int32_t serial = 0;
    UnknownFields unknown;
};

struct NatProbeResponse {
    std::int32_t port = 0;
    // Absent when has_update is false.
    bool has_update = false;
    ServerConfigUpdate update;
    UnknownFields unknown;
};

struct RendezvousMessage22 {
    std::string text_1;
    std::string text_2;
    std::string text_3;
    std::string text_4;
    std::string text_5;
    std::string text_6;
    std::string text_7;
    UnknownFields unknown;
};

struct RendezvousMessage23 {
    std::string text_1;
    std::vector<std::string> texts_2;
    UnknownFields unknown;
};

struct RendezvousMessage24 {
    std::string data_1;
    UnknownFields unknown;
};

struct RendezvousMessage25 {
    std::vector<std::string> data_list_1;
    UnknownFields unknown;
};

// The envelope's oneof. Alternative i (from 1) is the member with field
// number i + 5; index 0 is "no member". Fields 17 and 26 share a type, so
// members are addressed by index, not by type.
using EnvelopeMember = std::variant<
    std::monostate, RendezvousMessage6, RendezvousMessage7, RendezvousMessage8,
    RendezvousMessage9, RendezvousMessage10, RendezvousMessage11, RendezvousMessage12,
    RendezvousMessage13, ServerConfigUpdate, RendezvousMessage15, RendezvousMessage16,
    RendezvousMessage17, RendezvousMessage18, RendezvousMessage19, NatProbeRequest,
    NatProbeResponse, RendezvousMessage22, RendezvousMessage23, RendezvousMessage24,
    RendezvousMessage25, RendezvousMessage17>;

namespace member {
inline constexpr int none = 0;
inline constexpr int server_config_update = 14;
inline constexpr int nat_probe_request = 20;
inline constexpr int nat_probe_response = 21;
inline constexpr int message_25 = 25;
inline constexpr int message_26 = 26;
} // namespace member

class RendezvousEnvelope {
public:
    // Field number of the member that is set, or 0.
    int member_case() const { return member_.index() == 0 ? 0 : static_cast<int>(member_.index()) + 5; }

    template <int Field>
    auto* get()
    {
        static_assert(Field >= 6 && Field <= 26);
        return std::get_if<Field - 5>(&member_);
    }
    template <int Field>
    const auto* get() const
    {
        static_assert(Field >= 6 && Field <= 26);
        return std::get_if<Field - 5>(&member_);
    }
    template <int Field, class M>
    void set(M message)
    {
        static_assert(Field >= 6 && Field <= 26);
        member_.template emplace<Field - 5>(std::move(message));
    }
    void clear_member() { member_ = std::monostate{}; }
    EnvelopeMember take_member() { return std::exchange(member_, EnvelopeMember{}); }

    NatProbeRequest* nat_probe_request() { return get<member::nat_probe_request>(); }
    NatProbeResponse* nat_probe_response() { return get<member::nat_probe_response>(); }
    void set_nat_probe_request(NatProbeRequest m) { set<member::nat_probe_request>(std::move(m)); }
    void set_nat_probe_response(NatProbeResponse m) { set<member::nat_probe_response>(std::move(m)); }

    EnvelopeMember& member() { return member_; }
    const EnvelopeMember& member() const { return member_; }

    UnknownFields unknown;

private:
    EnvelopeMember member_;
};

// Serialise into a buffer of exactly the encoded size.
Result<Bytes> serialize(const RendezvousEnvelope& envelope);
// Parse one payload; on any failure no envelope at all.
Result<RendezvousEnvelope> parse(const std::uint8_t* data, std::size_t size);
inline Result<RendezvousEnvelope> parse(const Bytes& payload)
{
    return parse(payload.data(), payload.size());
}

} // namespace vesk_common::rendezvous
