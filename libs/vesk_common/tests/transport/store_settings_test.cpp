/*
 * Checks that one Settings object, built before any option is written, follows later changes to
 * the config store. URL building and the proxy lookup must therefore read the store when called,
 * not when the object is made. Each step adds to the options set before it, so the order of the
 * checks matters.
 */
#include "vesk_common/config.h"
#include "vesk_common/socket_client.h"

#include "test_support/temp_home.h"

#include <gtest/gtest.h>

namespace vesk_common::socket_client {
namespace {

// The socket client reads the real store: options, the rendezvous server in
// use and the proxy settings.
class StoreSettings : public test_support::TempHomeTest {
protected:
    void SetUp() override { config::reset_process_state_for_tests(); }
    void TearDown() override { config::reset_process_state_for_tests(); }
};

TEST_F(StoreSettings, WebsocketUrlFollowsTheStoredOptions)
{
    const Settings settings = store_settings();
    EXPECT_EQ(build_ws_url("10.0.0.5:21116", settings), "10.0.0.5:21116");
    config::Config::set_option("allow-websocket", "Y");
    // An IP target keeps its address and moves two ports up: 21116 becomes 21118.
    EXPECT_EQ(build_ws_url("10.0.0.5:21116", settings), "ws://10.0.0.5:21118");
    config::Config::set_option("api-server", "https://api.example");
    EXPECT_EQ(build_ws_url("myhost:21117", settings), "wss://myhost/ws/relay");
    config::Config::set_option("custom-rendezvous-server", "myhost:30000");
    // 29999 is one below the custom server's 30000 and yields the id path, where 21117 above
    // yielded the relay path.
    EXPECT_EQ(build_ws_url("myhost:29999", settings), "wss://myhost/ws/id");

    EXPECT_FALSE(settings.socks().has_value());
    config::Config::set_socks(config::Socks5Server{"socks5://127.0.0.1:1080", "u", "p"});
    ASSERT_TRUE(settings.socks().has_value());
    EXPECT_EQ(settings.socks()->proxy, "socks5://127.0.0.1:1080");
}

} // namespace
} // namespace vesk_common::socket_client
