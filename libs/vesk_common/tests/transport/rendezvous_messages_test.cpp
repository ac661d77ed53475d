#include "vesk_common/rendezvous_messages.h"

#include "rendezvous.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk_common::rendezvous {
namespace {

namespace pb = ::pellora::rendezvous;

Bytes hex(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

Bytes encode(const RendezvousEnvelope& env)
{
    auto r = serialize(env);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Bytes{};
}

Bytes protoc_bytes(const pb::RendezvousEnvelope& m)
{
    std::string s;
    EXPECT_TRUE(m.SerializeToString(&s));
    return Bytes(s.begin(), s.end());
}

TEST(RendezvousMessages, NatProbeEncodingsAreExact)
{
    struct Case {
        const char* name;
        RendezvousEnvelope env;
        Bytes wire;
    };
    auto request = [](std::int32_t serial) {
        RendezvousEnvelope e;
        e.set_nat_probe_request(NatProbeRequest{serial, {}});
        return e;
    };
    RendezvousEnvelope response_plain;
    response_plain.set_nat_probe_response(NatProbeResponse{});
    RendezvousEnvelope response_empty_update;
    NatProbeResponse r;
    r.has_update = true;
    response_empty_update.set_nat_probe_response(r);
    RendezvousEnvelope update_with_empty_server;
    update_with_empty_server.set<member::server_config_update>(ServerConfigUpdate{0, {""}, {}});

    const Case cases[] = {
        {"no member", RendezvousEnvelope{}, Bytes{}},
        {"serial 0", request(0), hex({0xA2, 0x01, 0x00})},
        {"serial 5", request(5), hex({0xA2, 0x01, 0x02, 0x08, 0x05})},
        {"serial -1", request(-1),
         hex({0xA2, 0x01, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"response port 0", response_plain, hex({0xAA, 0x01, 0x00})},
        {"response empty update", response_empty_update, hex({0xAA, 0x01, 0x02, 0x12, 0x00})},
        {"empty server text", update_with_empty_server, hex({0x72, 0x02, 0x12, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.env), c.wire);
        auto back = parse(c.wire);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value().member_case(), c.env.member_case());
        EXPECT_EQ(encode(back.value()), c.wire);
    }
}

TEST(RendezvousMessages, MatchesProtocForEveryMember)
{
    // Each row fills one member on both sides with non-default values.
    struct Row {
        const char* name;
        void (*fill)(RendezvousEnvelope&, pb::RendezvousEnvelope&);
    };
    const Row rows[] = {
        {"6", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<6>(RendezvousMessage6{"id-é", -7, {}});
             p.mutable_message_6()->set_text_1("id-é");
             p.mutable_message_6()->set_number_2(-7);
         }},
        {"7", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<7>(RendezvousMessage7{true, {}});
             p.mutable_message_7()->set_flag_2(true);
         }},
        {"8", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             RendezvousMessage8 m{"a", 1, "b", 2, "c", "d", 300, true, -2147483647 - 1, std::string("\0\1", 2), {}};
             o.set<8>(m);
             auto* q = p.mutable_message_8();
             q->set_text_1("a"); q->set_number_2(1); q->set_text_3("b"); q->set_number_4(2);
             q->set_text_5("c"); q->set_text_6("d"); q->set_number_7(300); q->set_flag_8(true);
             q->set_number_9(-2147483647 - 1); q->set_data_10(std::string("\0\1", 2));
         }},
        {"11 choice before later fields unset", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             RendezvousMessage11 m;
             m.data_1 = "x"; m.number_3 = 9; m.text_4 = "t"; m.choice.emplace<2>(false);
             o.set<11>(m);
             auto* q = p.mutable_message_11();
             q->set_data_1("x"); q->set_number_3(9); q->set_text_4("t"); q->set_flag_6(false);
         }},
        {"14", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<14>(ServerConfigUpdate{4, {"a:1", "", "b:2"}, {}});
             auto* q = p.mutable_server_config_update();
             q->set_serial(4); q->add_rendezvous_servers("a:1"); q->add_rendezvous_servers("");
             q->add_rendezvous_servers("b:2");
         }},
        {"19 with text choice last", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             RendezvousMessage19 m;
             m.data_1 = "d"; m.text_2 = "t2"; m.text_3 = "t3"; m.choice.emplace<2>("raw");
             o.set<19>(m);
             auto* q = p.mutable_message_19();
             q->set_data_1("d"); q->set_text_2("t2"); q->set_text_3("t3"); q->set_data_5("raw");
         }},
        {"21 with update", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             NatProbeResponse m;
             m.port = 40000; m.has_update = true; m.update.serial = 5; m.update.rendezvous_servers = {"s1", "s2"};
             o.set_nat_probe_response(m);
             auto* q = p.mutable_nat_probe_response();
             q->set_port(40000); q->mutable_update()->set_serial(5);
             q->mutable_update()->add_rendezvous_servers("s1"); q->mutable_update()->add_rendezvous_servers("s2");
         }},
        {"22", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<22>(RendezvousMessage22{"1", "", "3", "", "5", "", "7", {}});
             auto* q = p.mutable_message_22();
             q->set_text_1("1"); q->set_text_3("3"); q->set_text_5("5"); q->set_text_7("7");
         }},
        {"23", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<23>(RendezvousMessage23{"x", {"p", "q"}, {}});
             p.mutable_message_23()->set_text_1("x");
             p.mutable_message_23()->add_texts_2("p");
             p.mutable_message_23()->add_texts_2("q");
         }},
        {"25", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<25>(RendezvousMessage25{{std::string("\xff\x00", 2), ""}, {}});
             p.mutable_message_25()->add_data_list_1(std::string("\xff\x00", 2));
             p.mutable_message_25()->add_data_list_1("");
         }},
        {"26 shares the type of 17", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<26>(RendezvousMessage17{"z", {}});
             p.mutable_message_26()->set_text_1("z");
         }},
        {"16 empty member", [](RendezvousEnvelope& o, pb::RendezvousEnvelope& p) {
             o.set<16>(RendezvousMessage16{});
             p.mutable_message_16();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RendezvousEnvelope ours;
        pb::RendezvousEnvelope theirs;
        row.fill(ours, theirs);
        const Bytes wire = encode(ours);
        EXPECT_EQ(wire, protoc_bytes(theirs));
        // Both sides read each other's bytes.
        pb::RendezvousEnvelope reread;
        ASSERT_TRUE(reread.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
        EXPECT_EQ(reread.SerializeAsString(), theirs.SerializeAsString());
        auto parsed = parse(protoc_bytes(theirs));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(encode(parsed.value()), wire);
    }
}

TEST(RendezvousMessages, OneofMemberIsWrittenAfterRegularFields)
{
    RendezvousMessage11 m;
    m.choice.emplace<1>(3);
    m.text_7 = "s";
    RendezvousEnvelope env;
    env.set<11>(m);
    // Regular field 7 first, then the oneof member 5.
    EXPECT_EQ(encode(env), hex({0x5A, 0x05, 0x3A, 0x01, 's', 0x28, 0x03}));
    RendezvousEnvelope flag_false;
    RendezvousMessage11 f;
    f.choice.emplace<2>(false);
    flag_false.set<11>(f);
    EXPECT_EQ(encode(flag_false), hex({0x5A, 0x02, 0x30, 0x00}));
    RendezvousEnvelope unset;
    unset.set<11>(RendezvousMessage11{});
    EXPECT_EQ(encode(unset), hex({0x5A, 0x00}));
}

TEST(RendezvousMessages, RepeatedMembersAndUpdatesReplaceWithoutMerging)
{
    // A response, then a request: the later member wins.
    auto later = parse(hex({0xAA, 0x01, 0x02, 0x08, 0x05, 0xA2, 0x01, 0x02, 0x08, 0x07}));
    ASSERT_TRUE(later.ok());
    ASSERT_NE(later.value().nat_probe_request(), nullptr);
    EXPECT_EQ(later.value().nat_probe_request()->serial, 7);

    // Two updates in one response: only the second, nothing of the first.
    // first update: serial 3, servers ["a"]; second: servers ["b"].
    auto twice = parse(hex({0xAA, 0x01, 0x0C, 0x12, 0x05, 0x08, 0x03, 0x12, 0x01, 'a', 0x12, 0x03,
                            0x12, 0x01, 'b'}));
    ASSERT_TRUE(twice.ok());
    const auto* resp = twice.value().nat_probe_response();
    ASSERT_NE(resp, nullptr);
    ASSERT_TRUE(resp->has_update);
    EXPECT_EQ(resp->update.serial, 0);
    EXPECT_EQ(resp->update.rendezvous_servers, std::vector<std::string>{"b"});

    // The same member twice: the second replaces the first whole.
    auto same = parse(hex({0xA2, 0x01, 0x02, 0x08, 0x05, 0xA2, 0x01, 0x00}));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value().nat_probe_request()->serial, 0);
}

TEST(RendezvousMessages, UnknownFieldsAreKeptAndWrittenBack)
{
    // Field 5 varint, member 20, field 27 length-delimited.
    const Bytes wire = hex({0x28, 0x01, 0xA2, 0x01, 0x02, 0x08, 0x05, 0xDA, 0x01, 0x01, 'x'});
    auto parsed = parse(wire);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().nat_probe_request()->serial, 5);
    EXPECT_EQ(encode(parsed.value()),
              hex({0xA2, 0x01, 0x02, 0x08, 0x05, 0x28, 0x01, 0xDA, 0x01, 0x01, 'x'}));

    // A known field number with the wrong wire type is kept as unknown, and
    // groups are skipped entirely.
    const Bytes odd = hex({0xA2, 0x01, 0x07, 0x0A, 0x01, 'q', 0x1B, 0x08, 0x01, 0x1C});
    auto p2 = parse(odd);
    ASSERT_TRUE(p2.ok());
    EXPECT_EQ(p2.value().nat_probe_request()->serial, 0);
    EXPECT_EQ(p2.value().nat_probe_request()->unknown, std::string("\x0A\x01q", 3));
}

TEST(RendezvousMessages, MalformedInputFailsWhole)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    const Case cases[] = {
        {"int32 of 2^31", hex({0xA2, 0x01, 0x06, 0x08, 0x80, 0x80, 0x80, 0x80, 0x08})},
        {"int32 of 2^32-1", hex({0xA2, 0x01, 0x06, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"truncated length", hex({0xA2, 0x01, 0x05, 0x08})},
        {"truncated varint", hex({0xA2, 0x01, 0x02, 0x08, 0x80})},
        {"varint of eleven bytes", hex({0x28, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
        {"varint wider than 64 bits", hex({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})},
        {"field number 0", hex({0x00, 0x01})},
        {"wire type 6", hex({0x2E})},
        {"wire type 7", hex({0x2F})},
        {"group end without start", hex({0x2C})},
        {"unterminated group", hex({0x2B, 0x08, 0x01})},
        {"tag wider than 32 bits", hex({0x80, 0x80, 0x80, 0x80, 0x10, 0x00})},
        {"text not UTF-8", hex({0x32, 0x03, 0x0A, 0x01, 0xC0})},
        {"fixed64 truncated", hex({0x29, 0x01, 0x02})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse(c.wire);
        EXPECT_FALSE(r.ok());
    }
    // Sanity: -1 as ten bytes is a valid int32.
    auto minus_one = parse(hex({0xA2, 0x01, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    ASSERT_TRUE(minus_one.ok());
    EXPECT_EQ(minus_one.value().nat_probe_request()->serial, -1);
}

} // namespace
} // namespace vesk_common::rendezvous
