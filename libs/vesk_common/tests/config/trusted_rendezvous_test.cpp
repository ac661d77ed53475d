/*
 * Covers the trusted device list and the choice of rendezvous server. Devices go from Config
 * through JSON and a seal into the trusted_devices entry of the second config file, and a reset of
 * the process state makes the next read come from that file, which shows what was really stored.
 * Time comes from a fixed clock, so expiry can be tested to the millisecond. The server tests
 * follow the options, the serial and the measured latencies into the server that Config reports.
 */
#include "store_fixture.h"

#include <thread>

namespace cfg = vesk_common::config;
namespace ps = vesk_common::password_security;

class TrustedTest : public config_test::StoreTest {
protected:
    static constexpr std::int64_t NOW = 1800000000000LL;
    void SetUp() override
    {
        // The base SetUp resets the process state, so the clock is set after it; tests that reset
        // again also set the clock again.
        StoreTest::SetUp();
        cfg::set_clock_for_tests([] { return NOW; });
    }
    static cfg::TrustedDevice device(std::uint8_t hw, std::int64_t time)
    {
        return cfg::TrustedDevice{{hw, hw}, time, "id" + std::to_string(hw), "name", "Linux"};
    }
};

TEST_F(TrustedTest, ExpiryBoundaryOnWriteAndRead)
{
    // An age equal to the lifetime is still kept and one millisecond more is dropped, so devices 1
    // and 3 remain and device 2 goes.
    cfg::Config::set_trusted_devices({device(1, NOW - cfg::TRUSTED_DEVICE_LIFETIME_MS),
                                      device(2, NOW - cfg::TRUSTED_DEVICE_LIFETIME_MS - 1), device(3, NOW)});
    EXPECT_EQ(cfg::Config::get_trusted_devices_json(),
              R"([{"hwid":[1,1],"time":)" + std::to_string(NOW - cfg::TRUSTED_DEVICE_LIFETIME_MS) +
                  R"(,"id":"id1","name":"name","platform":"Linux"},{"hwid":[3,3],"time":)" + std::to_string(NOW) +
                  R"(,"id":"id3","name":"name","platform":"Linux"}])");

    // A later start, one millisecond on: the oldest is dropped and stored.
    cfg::reset_process_state_for_tests();
    // The same machine id as before, since the list was sealed under it and would not open under
    // another.
    ps::set_machine_uid_provider([] { return std::optional<std::string>("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); });
    cfg::set_clock_for_tests([] { return NOW + 1; });
    ASSERT_EQ(cfg::Config::get_trusted_devices().size(), 1u);
    // Looks at the file rather than at memory: the read above must have written the shortened list
    // back, sealed.
    const auto stored = ps::open_config_string(reparse("2")["trusted_devices"].value_or(std::string()));
    EXPECT_TRUE(stored.was_sealed);
    EXPECT_EQ(cfg::trusted_devices_from_json(stored.text).size(), 1u);
}

TEST_F(TrustedTest, ReadingAcceptsTheWiderForms)
{
    struct Case {
        const char* name;
        const char* json;
        std::size_t count;
    };
    // Keys may come in another order and unknown ones are skipped, but a known key that is missing
    // or repeated voids the entry. The array form needs all five values, so four give nothing. The
    // numeric cases sit one past the range: 256 for a byte, and 9223372036854775808, which is
    // 2^63, for a signed 64-bit time.
    const Case cases[] = {
        {"hwid as string", R"([{"platform":"p","name":"n","id":"i","time":1800000000000,"hwid":"ab","x":[1]}])", 1},
        {"array form", R"( [ ["ab", 1800000000000, "i", "n", "p"] ] )", 1},
        {"array of four", R"([["ab", 1, "i", "n"]])", 0},
        {"duplicate key", R"([{"hwid":[1],"hwid":[2],"time":1,"id":"","name":"","platform":""}])", 0},
        {"missing key", R"([{"hwid":[1],"time":1,"id":"","name":""}])", 0},
        {"byte out of range", R"([{"hwid":[256],"time":1,"id":"","name":"","platform":""}])", 0},
        {"time too large", R"([{"hwid":[1],"time":9223372036854775808,"id":"","name":"","platform":""}])", 0},
        {"trailing value", R"([] [])", 0},
        {"deep", "[" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[" "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]" "]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cfg::trusted_devices_from_json(c.json).size(), c.count);
    }
    // Nesting far deeper than any stack holds reads as an empty list.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(cfg::trusted_devices_from_json(deep).empty());
    // Here the nesting hides under the unknown key x, so the code that skips ignored values must
    // limit its depth too.
    const std::string deep_objects = [] {
        std::string s = "[{\"x\":";
        for (int i = 0; i < 100000; ++i) {
            s += "{\"a\":";
        }
        s += "1";
        s += std::string(100000, '}');
        return s + "}]";
    }();
    EXPECT_TRUE(cfg::trusted_devices_from_json(deep_objects).empty());
    const auto read = cfg::trusted_devices_from_json(cases[0].json);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].hwid, (std::vector<std::uint8_t>{'a', 'b'}));
    // Writing uses one form whatever was read: hwid as byte numbers, here 97 and 98 for ab, keys
    // in fixed order, and x gone.
    EXPECT_EQ(*cfg::trusted_devices_to_json(read),
              R"([{"hwid":[97,98],"time":1800000000000,"id":"i","name":"n","platform":"p"}])");
}

TEST_F(TrustedTest, ClearStoresSealedEmptyListAndPlainListReadsEmpty)
{
    cfg::Config::set_trusted_devices({});
    const auto stored = reparse("2")["trusted_devices"].value_or(std::string());
    // An empty list is stored as sealed [] and not as a missing entry, so clearing leaves an
    // explicit value in the file.
    EXPECT_EQ(ps::open_config_string(stored).text, "[]");

    cfg::reset_process_state_for_tests();
    ps::set_machine_uid_provider([] { return std::optional<std::string>("m"); });
    // The JSON has the form the reader accepts, but it carries no seal, and an unsealed list must
    // not grant trust.
    config_test::write_file(file("2"), R"(trusted_devices = '[{"hwid":[1],"time":1800000000000,"id":"","name":"","platform":""}]')" "\n");
    EXPECT_TRUE(cfg::Config::get_trusted_devices().empty());
}

TEST_F(TrustedTest, SizeLimitIsExactlyOneMebibyte)
{
    // One device whose JSON is exactly the limit, then one byte more.
    auto sized = [](std::size_t total) {
        cfg::TrustedDevice d = device(1, NOW);
        d.name.clear();
        // With an empty name the JSON for this device is 77 bytes, and each n adds exactly one.
        // For the limit of 1048576 the name therefore gets 1048499 characters. A total below the
        // base size would wrap around.
        const std::size_t base = cfg::trusted_devices_to_json({d})->size();
        d.name.assign(total - base, 'n');
        return d;
    };
    cfg::Config::set_trusted_devices({sized(cfg::TRUSTED_DEVICES_MAX_JSON)});
    EXPECT_EQ(cfg::Config::get_trusted_devices_json().size(), cfg::TRUSTED_DEVICES_MAX_JSON);
    cfg::Config::set_trusted_devices({sized(cfg::TRUSTED_DEVICES_MAX_JSON + 1)});
    EXPECT_TRUE(capture->contains("Trusted devices too large: 1048577"));
    // The oversized list is refused as a whole and the one stored before stays in place.
    EXPECT_EQ(cfg::Config::get_trusted_devices_json().size(), cfg::TRUSTED_DEVICES_MAX_JSON);
}

TEST_F(TrustedTest, ConcurrentRemovalsBothTakeEffect)
{
    std::vector<cfg::TrustedDevice> devices;
    for (std::uint8_t i = 0; i < 20; ++i) {
        devices.push_back(device(i, NOW));
    }
    cfg::Config::set_trusted_devices(devices);
    std::vector<std::thread> threads;
    for (std::uint8_t i = 0; i < 10; ++i) {
        threads.emplace_back([i] { cfg::Config::remove_trusted_devices({{i, i}}); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The threads remove devices 0 to 9 of 20. If two of them read the same list and both wrote it
    // back, one removal would be lost and more than 10 would remain.
    EXPECT_EQ(cfg::Config::get_trusted_devices().size(), 10u);
    cfg::reset_process_state_for_tests();
    ps::set_machine_uid_provider([] { return std::optional<std::string>("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); });
    cfg::set_clock_for_tests([] { return NOW; });
    EXPECT_EQ(cfg::Config::get_trusted_devices().size(), 10u);
}

TEST_F(TrustedTest, NewPermanentPasswordClearsTrustButPresetDoesNot)
{
    cfg::preset_settings().set("password", "preset");
    cfg::Config::set_trusted_devices({device(1, NOW)});
    // Setting the password that the preset already supplies is no change, so trust survives; a
    // different one below clears the list.
    cfg::Config::set_permanent_password("preset");
    EXPECT_EQ(cfg::Config::get_trusted_devices().size(), 1u);
    EXPECT_EQ(cfg::Config::get_permanent_password(), "preset");
    cfg::Config::set_permanent_password("new one");
    EXPECT_TRUE(cfg::Config::get_trusted_devices().empty());
    EXPECT_EQ(cfg::Config::get_permanent_password(), "new one");
}

class RendezvousTest : public config_test::StoreTest {};

TEST_F(RendezvousTest, ServerListAndServerInUse)
{
    EXPECT_EQ(cfg::Config::get_rendezvous_server(), cfg::default_rendezvous_server() + ":21116");

    // Blanks are trimmed, the empty last item and the dotless bare are dropped, and a bracketed
    // IPv6 address or a port stays as written. The list has no effect at serial 3 and is used from
    // serial 4.
    cfg::Config::set_option("rendezvous-servers", " a.example.org, b.example.org,bare,[2001:db8::1],c.example.org:3,");
    cfg::Config::set_serial(3);
    EXPECT_EQ(cfg::Config::get_rendezvous_servers(), std::vector<std::string>{cfg::default_rendezvous_server()});
    cfg::Config::set_serial(4);
    EXPECT_EQ(cfg::Config::get_rendezvous_servers(),
              (std::vector<std::string>{"a.example.org", "b.example.org", "[2001:db8::1]", "c.example.org:3"}));

    struct Case {
        const char* custom;
        const char* in_use;
    };
    // Port 21116 is added where none is given. A bare IPv6 address gets brackets first, because
    // its own colons could not be told from a port separator.
    for (const Case& c : {Case{"my.host", "my.host:21116"}, Case{"my.host:9", "my.host:9"},
                          Case{"[2001:db8::2]", "[2001:db8::2]:21116"}, Case{"[2001:db8::2]:7", "[2001:db8::2]:7"},
                          Case{"2001:db8::3", "[2001:db8::3]:21116"}, Case{" spaced.host ", "spaced.host:21116"}}) {
        cfg::Config::set_option("custom-rendezvous-server", c.custom);
        EXPECT_EQ(cfg::Config::get_rendezvous_server(), c.in_use) << c.custom;
    }
}

TEST_F(RendezvousTest, LatencyChoosesLowestPositive)
{
    cfg::Config::update_latency("A", 5000);
    cfg::Config::update_latency("B", -1);
    cfg::Config::update_latency("C", 3000);
    EXPECT_EQ(cfg::Config2::get().rendezvous_server, "C");
    EXPECT_EQ(cfg::Config::get_rendezvous_server(), "C:21116");
    EXPECT_TRUE(capture->contains("debug|vesk_common::config|Update rendezvous_server in config to C"));
    EXPECT_TRUE(capture->contains(R"({"A": 5000, "B": -1, "C": 3000})"));
    EXPECT_EQ(cfg::max_server_latency(), 5000);
    // A value of -1 takes a server out of the choice, so A with 5000 wins although it is slower
    // than C was.
    cfg::Config::update_latency("C", -1);
    EXPECT_EQ(cfg::Config2::get().rendezvous_server, "A");
    cfg::clear_server_latencies();
    EXPECT_EQ(cfg::max_server_latency(), 0);
    cfg::Config::update_latency("A", -1);
    // With no positive latency left, the last choice is kept instead of being cleared.
    EXPECT_EQ(cfg::Config2::get().rendezvous_server, "A");
}
