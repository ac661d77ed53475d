// The test peer's tunnels through the C exports: bytes through a tunnel to
// an echo server on loopback, the stored record, a port in use, removal and
// a closing session.

#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/loopback_echo.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <string>

namespace {

using core_test::text;
using json = nlohmann::json;

using test_support::connectLoopback;
using test_support::EchoServer;
using test_support::LoopbackListener;
using test_support::roundTrip;

class PortForwardTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        store_post_object_hook(&core_test::Mailbox::post);
        core_test::writeAnswers(R"({"peer": {"asks": []}})");
        core_test::syncText(wire_session_add_sync(core_test::uuid(id_), text(peer_), false, false, true, false, false,
                                                  text(""), false, text(""), false, nullptr));
        wire_session_start(core_test::newPort(), core_test::uuid(id_), text(peer_));
    }
    void TearDown() override { closeSession(); }

    std::string add(int local, const std::string& host, int remote)
    {
        return core_test::answerOf([&](int64_t p) {
            wire_session_add_port_forward(p, core_test::uuid(id_), local, text(host), remote);
        });
    }
    std::string remove(int local)
    {
        return core_test::answerOf(
            [&](int64_t p) { wire_session_remove_port_forward(p, core_test::uuid(id_), local); });
    }
    void closeSession()
    {
        core_test::answerOf([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });
    }
    json stored()
    {
        return json::parse(core_test::syncText(wire_main_get_peer_sync(text(peer_))))["port_forwards"];
    }

    const std::string id_ = std::string(16, '\x51');
    const std::string peer_ = "800100";
    EchoServer echo_;
};

TEST_F(PortForwardTest, BytesGoThroughToTheRemoteHostAndTheTunnelIsStored)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const json list = stored();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const int local = list[0][0].get<int>();
    EXPECT_NE(local, 0);
    EXPECT_EQ(list[0][1], "127.0.0.1");
    EXPECT_EQ(list[0][2], echo_.port());

    const int a = connectLoopback(local);
    const int b = connectLoopback(local);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string big(200000, 'x');
    EXPECT_EQ(roundTrip(a, "hello through the tunnel"), "hello through the tunnel");
    EXPECT_EQ(roundTrip(b, big), big);
    ::close(a);
    ::close(b);
}

TEST_F(PortForwardTest, APortInUseFailsAndStoresNothing)
{
    const LoopbackListener taken;
    ASSERT_NE(taken.port(), 0);
    const std::string answer = add(taken.port(), "localhost", echo_.port());
    EXPECT_EQ(answer.rfind("[1, PORT_FORWARD, Failed to listen on port ", 0), 0u) << answer;
    EXPECT_EQ(stored(), json::array());
}

TEST_F(PortForwardTest, RemovingStopsTheListenerAndDropsTheRecord)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    ASSERT_EQ(add(0, "localhost", 22), "[0, null]");
    const json list = stored();
    ASSERT_EQ(list.size(), 2u);
    const int first = list[0][0].get<int>();
    ASSERT_EQ(remove(first), "[0, null]");
    EXPECT_EQ(connectLoopback(first), -1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0][1], "localhost");
}

TEST_F(PortForwardTest, ClosingTheSessionStopsTunnelsButKeepsTheRecord)
{
    ASSERT_EQ(add(0, "127.0.0.1", echo_.port()), "[0, null]");
    const int local = stored()[0][0].get<int>();
    closeSession();
    EXPECT_EQ(connectLoopback(local), -1);
    EXPECT_EQ(stored().size(), 1u);
}

} // namespace
