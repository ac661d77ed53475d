// The NAT-type test started as a side task, stopped while its probe waits
// for a server that never answers.

#include "common/nat_test.h"
#include "common/side_tasks.h"

#include "test_support/temp_home.h"
#include "vesk_common/config.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>

namespace {

using vesk_common::config::Config;
namespace asio = boost::asio;

class NatTestStop : public test_support::TempHomeTest {
protected:
    void SetUp() override { vesk_common::config::reset_process_state_for_tests(); }
    void TearDown() override
    {
        common::set_nat_test_env({});
        vesk_common::config::reset_process_state_for_tests();
    }
};

TEST_F(NatTestStop, AStopAbandonsAProbeWaitingForItsAnswer)
{
    // Takes connections into its backlog and never says a word.
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
    std::atomic<int> ipv6_runs{0};
    common::NatTestEnv env;
    env.timeout_ms = 60000;
    env.detect_ipv6 = [&] { ++ipv6_runs; };
    common::set_nat_test_env(env);

    common::SideTasks tasks;
    common::probe_nat_type(false, tasks);
    pollfd pending{silent.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&pending, 1, 10000), 1) << "the probe never connected";
    ASSERT_TRUE(common::nat_test_running());

    const auto asked = std::chrono::steady_clock::now();
    tasks.stop_and_join();
    // Well inside the probe's own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_FALSE(common::nat_test_running());
    EXPECT_EQ(ipv6_runs.load(), 1);
    EXPECT_EQ(Config::get_nat_type(), static_cast<std::int32_t>(common::NatType::UNKNOWN_NAT));
}

} // namespace
