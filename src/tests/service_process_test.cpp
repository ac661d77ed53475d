// The real service program, started with a private HOME and spoken to over
// its socket as the core library would.

#include "service_harness.h"

#include "ipc/json.h"
#include "local_ipc_endpoint/paths.h"
#include "test_support/temp_home.h"
#include "vesk_common/config.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace service_test;
namespace data = ipc::data;
using namespace std::chrono_literals;

// Returns the whole file, or an empty text when it cannot be opened. The pid file loop relies on
// that while the file is not there yet.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The service is a separate process, but the tests also use the configuration code in their own
// process, for instance to find a file's path. That state is reset around each test so nothing
// carries over from the one before.
class ServiceTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        vesk_common::config::reset_process_state_for_tests();
    }
    void TearDown() override { vesk_common::config::reset_process_state_for_tests(); }
};

TEST_F(ServiceTest, StoresOptionsAndServesThemBackAcrossConnections)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());

    Client writer;
    ASSERT_TRUE(writer.connected());
    // An Options message with a map stores it, and one without a map asks for the current options.
    // The reply to a store is an Options message with no map.
    auto stored = writer.ask(data::Options{ipc::TextMap{{"api-server", "https://api.example.test"},
                                                        {"enable-lan-discovery", "N"}}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, ipc::Data{data::Options{}});

    // A second connection, so the values must come from the service's shared state and not from
    // anything kept for the writer's connection.
    Client reader;
    auto all = reader.ask(data::Options{});
    ASSERT_TRUE(all);
    auto* options = std::get_if<data::Options>(&*all);
    ASSERT_TRUE(options && options->value);
    EXPECT_EQ(options->value->at("api-server"), "https://api.example.test");
    EXPECT_EQ(options->value->at("enable-lan-discovery"), "N");

    // On disk before the reply: a crash now loses nothing.
    const auto file = vesk_common::config::Config::file_path("2");
    EXPECT_NE(read_file(file).find("https://api.example.test"), std::string::npos) << file;

    // Only "api-server" of the watched keys changed: one notice.
    EXPECT_TRUE(wait_for_log("server restart", 2000ms));
    // The wait above ends at the first match, so the count is what rules out a second notice.
    EXPECT_EQ(count_in_log("server restart"), 1u);

    // The same map again changes nothing and says nothing.
    ASSERT_TRUE(writer.ask(data::Options{ipc::TextMap{{"api-server", "https://api.example.test"},
                                                      {"enable-lan-discovery", "N"}}}));
    EXPECT_EQ(count_in_log("server restart"), 1u);
}

TEST_F(ServiceTest, AnswersQueriesWithTheirFixedReplies)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;

    struct Case {
        ipc::Data request;
        ipc::Data reply;
    };
    // Pairs of request and expected reply on a fresh service. The 5 and 7 sent with the two time
    // messages are not echoed: both come back as 0. An unknown Config name is answered too, with
    // its name and no value.
    const Case cases[] = {
        {data::ClickTime{5}, data::ClickTime{0}},
        {data::MouseMoveTime{7}, data::MouseMoveTime{0}},
        {data::VideoConnCount{}, data::VideoConnCount{0}},
        {data::NatType{}, data::NatType{0}},
        {data::OnlineStatus{}, data::OnlineStatus{data::OnlineStatusValue{0, false}}},
        {data::Config{"hide_cm", std::nullopt}, data::Config{"hide_cm", std::nullopt}},
        {data::Config{"fingerprint", std::nullopt}, data::Config{"fingerprint", std::nullopt}},
        {data::Config{"no-such-name", std::nullopt}, data::Config{"no-such-name", std::nullopt}},
        {data::ConfirmedKey{}, data::ConfirmedKey{}},
        {data::Socks{}, data::Socks{}},
        {data::HwCodecConfig{}, data::HwCodecConfig{}},
        {data::SocksWs{}, data::SocksWs{data::SocksWsValue{std::nullopt, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ipc::ser_data(c.request));
        auto reply = client.ask(c.request);
        ASSERT_TRUE(reply);
        // Both sides are compared as serialized text, so a failure prints readable JSON.
        EXPECT_EQ(ipc::ser_data(*reply), ipc::ser_data(c.reply));
    }

    auto info = client.ask(data::SystemInfo{});
    ASSERT_TRUE(info);
    const auto& text = std::get<data::SystemInfo>(*info).value;
    ASSERT_TRUE(text);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(text->rfind("log_path: ", 0), 0u);
    EXPECT_NE(text->find(", config: "), std::string::npos);
    // The expected name is root, so this test needs the service to run as root.
    EXPECT_NE(text->find(", username: root"), std::string::npos);

    auto uuid = client.ask(data::SwitchSidesRequest{"123456789"});
    ASSERT_TRUE(uuid);
    const auto& u = std::get<data::SwitchSidesRequest>(*uuid).value;
    ASSERT_EQ(u.size(), 36u);
    // Index 14 follows a group of 8, a dash, a group of 4 and another dash (8 + 1 + 4 + 1). It is
    // the first digit of the third group, where a UUID carries its version.
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST_F(ServiceTest, ConfigStoresTakeEffectAndNeverLogTheirValues)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;

    // Websocket allowed through SyncConfig (which starts no NAT test), so
    // the proxy changes below leave the route non-direct and no test, with
    // its public-IPv6 lookup, leaves this machine.
    auto pair = client.ask(data::SyncConfig{});
    ASSERT_TRUE(pair);
    // Takes a copy of the service's own records and changes one option in it, so sending the pair
    // back leaves the other settings as they were.
    auto records = *std::get<data::SyncConfig>(*pair).value;
    records.second.options["allow-websocket"] = "Y";
    auto synced = client.ask(data::SyncConfig{records});
    ASSERT_TRUE(synced);
    EXPECT_EQ(*synced, ipc::Data{data::SyncConfig{}});

    // Stores of this kind are sent without waiting for a reply. The queries below use the same
    // connection, whose messages are handled in order, so they see the stored values.
    ASSERT_TRUE(client.send(data::Config{"permanent-password", "Secret-Pw-4711"}));
    ASSERT_TRUE(client.send(data::Config{"unlock-pin", "998877"}));
    ASSERT_TRUE(client.send(data::Config{"voice-call-input", "Mic B"}));
    ASSERT_TRUE(client.send(data::Socks{vesk_common::config::Socks5Server{"socks5://127.0.0.1:1", "u", "Proxy-Pw-123"}}));

    auto pin = client.ask(data::Config{"unlock-pin", std::nullopt});
    ASSERT_TRUE(pin);
    EXPECT_EQ(std::get<data::Config>(*pin).value, "998877");
    auto voice = client.ask(data::Config{"voice-call-input", std::nullopt});
    ASSERT_TRUE(voice);
    EXPECT_EQ(std::get<data::Config>(*voice).value, "Mic B");
    auto socks = client.ask(data::Socks{});
    ASSERT_TRUE(socks);
    ASSERT_TRUE(std::get<data::Socks>(*socks).value);
    // The password does come back over the socket, which shows that it was stored; the log is the
    // place where it must not appear.
    EXPECT_EQ(std::get<data::Socks>(*socks).value->password, "Proxy-Pw-123");

    // An empty proxy text removes the settings.
    ASSERT_TRUE(client.send(data::Socks{vesk_common::config::Socks5Server{"", "", ""}}));
    auto cleared = client.ask(data::Socks{});
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(std::get<data::Socks>(*cleared).value);

    // Both notices must be in the log before it is searched. Otherwise the secrets could be
    // missing merely because the stores had not been logged yet.
    EXPECT_TRUE(wait_for_log("permanent-password updated", 2000ms));
    EXPECT_TRUE(wait_for_log("socks updated", 2000ms));
    const std::string log = read_service_log();
    // Confirms that the websocket option set at the start kept the proxy changes from starting a
    // NAT test.
    EXPECT_EQ(log.find("Testing nat"), std::string::npos);
    for (const char* secret : {"Secret-Pw-4711", "998877", "Proxy-Pw-123"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ServiceTest, ScreencastTokenRequestsReachOnlyTheTokenKey)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;

    auto got = client.ask(data::WaylandScreencastRestoreToken{{"wayland-restore-token", "get"}});
    ASSERT_TRUE(got);
    // No token is stored in the fresh HOME, so "get" returns the key with an empty text. The
    // "clear" below is answered in the same form.
    EXPECT_EQ(std::get<data::WaylandScreencastRestoreToken>(*got).value, (ipc::TextPair{"wayland-restore-token", ""}));
    auto cleared = client.ask(data::WaylandScreencastRestoreToken{{"wayland-restore-token", "clear"}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(std::get<data::WaylandScreencastRestoreToken>(*cleared).value, (ipc::TextPair{"wayland-restore-token", ""}));

    // Another local option, or an action that is not exactly "get"/"clear":
    // no reply at all. A connection's requests are answered in order, so the
    // first message after one is the reply to the query that follows it.
    for (const auto& request : {ipc::TextPair{"enable-udp-punch", "get"}, ipc::TextPair{"theme", "clear"},
                                ipc::TextPair{"wayland-restore-token", "GET"}}) {
        SCOPED_TRACE(request.first + " " + request.second);
        ASSERT_TRUE(client.send(data::WaylandScreencastRestoreToken{request}));
        auto next = client.ask(data::NatType{});
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, ipc::Data{data::NatType{0}});
    }
}

TEST_F(ServiceTest, BadFramesAreDroppedAndTheServerKeepsServing)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client bystander;
    // Stores a value before the bad input arrives. The last check reads it back over this same
    // connection, so it covers both the stored state and the service's other clients.
    ASSERT_TRUE(bystander.ask(data::Options{ipc::TextMap{{"api-server", "https://keep.example.test"}}}));

    // Not JSON, an unknown variant, an empty frame: nothing is answered and
    // the connection stays usable.
    {
        const int fd = raw_connect();
        ASSERT_GE(fd, 0);
        // The four frames go out in one write, so the service has to find the next frame boundary
        // after each one it drops.
        ASSERT_TRUE(write_all(fd, frame("not json at all") + frame(R"({"t":"NoSuchVariant"})") + frame("") +
                                       frame(R"({"c":null,"t":"NatType"})")));
        // Only the NatType request (content before tag) is answered: requests
        // are answered in order, so an answer to any frame before it would
        // come first.
        const std::string answer = frame(R"({"t":"NatType","c":0})");
        bool closed = false;
        // Asks for exactly the length of the one expected answer and does not wait for the
        // connection to end, since it must stay open.
        EXPECT_EQ(read_bytes(fd, answer.size(), 10000ms, closed), answer);
        EXPECT_FALSE(closed);
        ::close(fd);
    }
    // A header announcing one byte over 4 MiB: closed at once, no payload
    // awaited, nothing answered.
    {
        const int fd = raw_connect();
        ASSERT_GE(fd, 0);
        // The four-byte header form, with 3 in the low bits and the length above them: one over 4
        // MiB becomes 0x1000007. The copy below sends it in the machine's byte order, which has to
        // be little-endian.
        const std::uint32_t header = ((4u * 1024 * 1024 + 1) << 2) | 3;
        std::string bytes(reinterpret_cast<const char*>(&header), 4);
        ASSERT_TRUE(write_all(fd, bytes));
        bool closed = false;
        EXPECT_EQ(read_until_closed(fd, 3000ms, closed), "");
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    // A client that vanishes mid-frame.
    {
        const int fd = raw_connect();
        ASSERT_GE(fd, 0);
        // Twenty bytes are less than the JSON alone, so the frame never completes and its
        // "api-server" value must not replace the stored one.
        ASSERT_TRUE(write_all(fd, frame(R"({"t":"Options","c":{"api-server":"https://lost.example"}})").substr(0, 20)));
        ::close(fd);
    }
    auto options = bystander.ask(data::Options{});
    ASSERT_TRUE(options);
    EXPECT_EQ(std::get<data::Options>(*options).value->at("api-server"), "https://keep.example.test");
}

TEST_F(ServiceTest, SecondInstanceEndsWithStatusZeroAndLeavesTheFirstServing)
{
    ServiceProcess first;
    ASSERT_TRUE(first.wait_ready());
    const std::string pid_file = service_socket_path() + ".pid";
    // The pid is written just after the start is logged, over the one an
    // earlier test's killed instance left behind.
    for (int i = 0; i < 1000 && read_file(pid_file) != std::to_string(first.pid()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read_file(pid_file), std::to_string(first.pid()));
    struct stat st {};
    ASSERT_EQ(::stat(service_socket_path().c_str(), &st), 0);
    // Binding a socket path anew creates a new file, normally with another inode. The same inode
    // after the second start shows that the first instance's socket was left in place.
    const auto inode = st.st_ino;
    // The file mode lets any user connect. Who is actually served is decided after the connect, as
    // the test with a third user shows.
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    ServiceProcess second;
    // Giving way to a running instance counts as a normal end, so the status is 0 although the log
    // says that the start failed.
    EXPECT_EQ(second.wait_exit(15000ms), std::optional<int>(0));
    EXPECT_TRUE(wait_for_log("Failed to start ipc_service: ", 2000ms));

    ASSERT_EQ(::stat(service_socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(read_file(pid_file), std::to_string(first.pid()));
    // The files being unchanged does not prove that the first instance still listens, so it is
    // asked once more.
    Client client;
    EXPECT_TRUE(client.ask(data::NatType{}));
}

TEST_F(ServiceTest, StartsAfterAKilledInstanceLeftItsFilesBehind)
{
    {
        ServiceProcess crashed;
        ASSERT_TRUE(crashed.wait_ready());
    }  // SIGKILL: socket and pid file stay
    // The leftover socket file is the condition under test. If it were gone, the second start
    // would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(service_socket_path()));
    // Leaves only the second instance's lines in the log from here on.
    std::filesystem::remove(service_log_path());
    ServiceProcess next;
    ASSERT_TRUE(next.wait_ready());
    Client client;
    EXPECT_TRUE(client.ask(data::NatType{}));
}

TEST_F(ServiceTest, CloseOutsideTheMainProcessEndsAtOnceWithStatus255)
{
    // The main process would relaunch this before it ends, after its waits.
    const auto marker = home() / "relaunched";
    const auto script = home() / "launcher.sh";
    std::ofstream(script) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // With "--cm" as the first argument the process does not count as the main one. The relaunch
    // command is set all the same, so a relaunch would leave the marker file behind.
    ServiceProcess service({"--cm"}, {"PELLORA_RELAUNCH_COMMAND=" + script.string()});
    ASSERT_TRUE(service.wait_ready());
    Client client;
    ASSERT_TRUE(client.send(data::Close{}));
    // The exit is awaited before the marker is checked, because a marker missing from a service
    // that is still running would say little.
    EXPECT_EQ(service.wait_exit(15000ms), std::optional<int>(255));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(read_service_log().find("Receive close message"), std::string::npos);
    EXPECT_NE(read_service_log().find("fix_key_down_timeout_at_exit"), std::string::npos);
}

TEST_F(ServiceTest, CloseInTheMainProcessRelaunchesAndKeepsOtherUsersSockets)
{
    const auto marker = home() / "relaunched";
    const auto script = home() / "launcher.sh";
    {
        // The inner scope closes the stream, so the script is completely written before anything
        // can run it.
        std::ofstream out(script);
        out << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ServiceProcess service({}, {"PELLORA_RELAUNCH_COMMAND=" + script.string()});
    ASSERT_TRUE(service.wait_ready());

    // A user-interface socket file of another user stays; ours would go.
    const std::string ui_socket = local_ipc_endpoint::ipc_socket_path("Pellora", "");
    // A file may remain here from earlier use. Removing it first makes the one created below new,
    // with a known owner before the chown.
    std::filesystem::remove(ui_socket);
    {
        // An ordinary file is enough, since the test is about who owns the path and nobody
        // connects to it.
        std::ofstream(ui_socket) << "x";
    }
    // Giving a file to another user needs root, so the test stops here without it.
    ASSERT_EQ(::chown(ui_socket.c_str(), 65534, 65534), 0);

    Client client;
    // Taken before the send, so the time measured below covers all of the service's waits.
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(data::Close{}));
    // Other clients are served during the 1.8 s of waits.
    Client other;
    // An answer here means the waits do not block the loop that serves the other connections.
    EXPECT_TRUE(other.ask(data::NatType{}));
    const auto status = service.wait_exit(10000ms);
    EXPECT_EQ(status, std::optional<int>(255));
    // Slightly under the 1.8 s of waits, to leave room for timer rounding. A service that skipped
    // them would end far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 1700ms);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(ui_socket));
    // The service left this file alone, so the test removes it; otherwise a file owned by another
    // user would stay at the path for later tests.
    std::filesystem::remove(ui_socket);
}

TEST_F(ServiceTest, ClientsOfAThirdUserAreClosedWithoutAReply)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    // The request is a valid one of 24 bytes with the one-byte header 24 << 2 = 96, so the
    // sender's uid is the only reason to refuse it. A reset or an empty read counts as closed. A
    // read that times out raises an error nobody catches, and the script then ends with a nonzero
    // status.
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.settimeout(5)\n"
        "s.connect(sys.argv[1])\n"
        "q=b'{\"t\":\"NatType\",\"c\":null}'\n"
        // The server may close before the request is sent or after: either
        // way no byte may come back.
        "try:\n"
        "    s.sendall(bytes([len(q)<<2])+q)\n"
        "except (BrokenPipeError,ConnectionResetError):\n"
        "    pass\n"
        "try:\n"
        "    d=s.recv(100)\n"
        "except ConnectionResetError:\n"
        "    d=b''\n"
        "sys.exit(0 if d==b'' else 1)\n";
    const auto path = home() / "client.py";
    std::ofstream(path) << script;
    std::filesystem::permissions(path, std::filesystem::perms::all);
    // Execute permission on the folder is needed to reach a file in it, so opening the script
    // alone would not let the other user run it.
    std::filesystem::permissions(home(), std::filesystem::perms::all);
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " + path.string() + " " +
                                service_socket_path();
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Shows that the refusal is about the user: the service's own user is still answered
    // afterwards.
    Client own;
    EXPECT_TRUE(own.ask(data::NatType{}));
}

TEST_F(ServiceTest, CheckHwcodecRunsTheCheckerChildOnce)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;
    ASSERT_TRUE(client.send(data::CheckHwcodec{}));
    // The second request follows at once, so it usually arrives while the first check is still
    // running.
    ASSERT_TRUE(client.send(data::CheckHwcodec{}));
    EXPECT_TRUE(wait_for_log("Check hwcodec config, exit with: exit status: 0", 5000ms));
    // The child never claimed the socket: the service still answers, and
    // only one child ran.
    EXPECT_TRUE(client.ask(data::NatType{}));
    // The NatType query above came after both requests on the same connection, so the service has
    // handled the second one by the time of this count.
    EXPECT_EQ(count_in_log("Check hwcodec config, exit with"), 1u);
    // A child that had started a server of its own would have logged this line a second time.
    EXPECT_EQ(count_in_log("Started ipc_service server"), 1u);

    // A malformed configuration keeps the unset state; a good one is served.
    ASSERT_TRUE(client.send(data::HwCodecConfig{"{broken"}));
    auto none = client.ask(data::HwCodecConfig{});
    ASSERT_TRUE(none);
    EXPECT_FALSE(std::get<data::HwCodecConfig>(*none).value);
    ASSERT_TRUE(client.send(data::HwCodecConfig{""}));
    auto def = client.ask(data::HwCodecConfig{});
    ASSERT_TRUE(def);
    EXPECT_EQ(std::get<data::HwCodecConfig>(*def).value, R"({"signature":0,"ram_encode":[],"ram_decode":[]})");
}

TEST_F(ServiceTest, KeepsServingWithAThousandIdleClients)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        // Each idle client holds a descriptor in this process and another in the service, so both
        // need a descriptor limit above 1000.
        const int fd = raw_connect();
        if (fd < 0) {
            // Leaves the loop without ending the test, so the size check reports how many
            // connections were reached and the open ones are still closed below.
            break;
        }
        idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 1000u);
    Client active;
    // Repeated queries show that the active client keeps being answered, and not just that it was
    // let in.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(active.ask(data::NatType{}));
    }
    for (int fd : idle) {
        ::close(fd);
    }
}

TEST_F(ServiceTest, ClientsThatHoldEveryPlaceAndSayNothingLockNobodyOut)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    // Served once and quiet since, longer than any silent client.
    Client served;
    // The one answered request is what sets this client apart from the rest. It is older than all
    // of the silent ones, so choosing by age alone would drop it first.
    ASSERT_TRUE(served.ask(data::NatType{}));
    std::vector<int> silent;
    // 1,023 silent clients and `served` make 1,024, the full number of places.
    for (int i = 0; i < 1023; ++i) {
        const int fd = raw_connect();
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Every one of the 1,024 places is taken. A newcomer is closed until the
    // oldest silent client has waited a few seconds; then it takes its place.
    std::optional<ipc::Data> answer;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        // A refused client's connection is closed for good, so every attempt opens a new one.
        Client newcomer;
        answer = newcomer.ask(data::NatType{}, 5000);
        if (!answer) {
            // Paces the attempts; the loop waits for the answer itself.
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ipc::Data{data::NatType{0}});
    bool closed = false;
    // The silent clients were connected in order, so the front one has waited longest. The bytes
    // read do not matter here, only whether the service closed the connection.
    read_until_closed(silent.front(), 5000ms, closed);
    EXPECT_TRUE(closed) << "the longest silent client gave up its place";
    EXPECT_TRUE(served.ask(data::NatType{})) << "a client that spoke keeps its place";
    for (int fd : silent) {
        ::close(fd);
    }
}

TEST_F(ServiceTest, OptionChangesTakeEffectOncePerChange)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;
    const char* notice = "restart the audio service, freezing now...";
    // The counts are running totals. "A" and "B" each add a notice, and the second "B" changes
    // nothing, so the total stays at 2.
    const std::pair<const char*, std::size_t> steps[] = {{"A", 1}, {"B", 2}, {"B", 2}};
    for (const auto& [device, notices] : steps) {
        SCOPED_TRACE(device);
        // The reply alone is not enough to start counting on, because it is sent before the
        // effects of the change have run.
        ASSERT_TRUE(client.ask(data::Options{ipc::TextMap{{"voice-call-input", device}}}));
        // The effects run after the reply; the next request sees them done.
        auto current = client.ask(data::Config{"voice-call-input", std::nullopt});
        ASSERT_TRUE(current);
        EXPECT_EQ(std::get<data::Config>(*current).value, device);
        EXPECT_EQ(count_in_log(notice), notices);
    }
    // "stop-service" and "api-server" together: one restart notice.
    ASSERT_TRUE(client.ask(data::Options{ipc::TextMap{{"voice-call-input", "B"}, {"stop-service", "Y"},
                                                      {"api-server", "https://api.example.test"}}}));
    // This query is handled after the effects of the store above, so the count below cannot miss a
    // late second notice.
    ASSERT_TRUE(client.ask(data::NatType{}));
    EXPECT_EQ(count_in_log("server restart"), 1u);
}

// A loopback port that accepts (listening) or refuses (bound only).
std::pair<int, std::string> loopback_port(bool listening)
{
    // The address keeps port 0, so bind picks a free port and getsockname reads it back. The
    // descriptor is returned with the address because the port stays reserved only while it is
    // open; the caller closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // On a port that is bound but not listening, connects are refused at once, and no other
    // program can take the port in the meantime.
    if (listening) {
        ::listen(fd, 4);
    }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return {fd, "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))};
}

TEST_F(ServiceTest, LatencyTestMakesTheAnsweringServerTheOneInUse)
{
    const auto [refusing_fd, refusing] = loopback_port(false);
    const auto [answering_fd, answering] = loopback_port(true);
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    Client client;
    auto pair = client.ask(data::SyncConfig{});
    ASSERT_TRUE(pair);
    auto records = *std::get<data::SyncConfig>(*pair).value;
    records.second.serial = 5;
    // The refusing server comes first, so it is the one in use until a latency test has run. This
    // way the test has to change something.
    records.second.options["rendezvous-servers"] = refusing + "," + answering;
    ASSERT_TRUE(client.ask(data::SyncConfig{records}));
    const std::string list = refusing + "," + answering;
    auto before = client.ask(data::Config{"rendezvous_server", std::nullopt});
    ASSERT_TRUE(before);
    // The value is the server in use followed by the whole list. With R refusing and A answering
    // it reads "R,R,A" now and must become "A,R,A".
    EXPECT_EQ(std::get<data::Config>(*before).value, refusing + "," + list);

    ASSERT_TRUE(client.send(data::TestRendezvousServer{}));
    std::optional<std::string> in_use;
    // The latency test sends no reply of its own, so its result is polled for, 250 times with 20
    // ms between: at least 5 s before giving up.
    for (int i = 0; i < 250 && in_use != answering + "," + list; ++i) {
        auto now = client.ask(data::Config{"rendezvous_server", std::nullopt});
        ASSERT_TRUE(now);
        in_use = std::get<data::Config>(*now).value;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(in_use, answering + "," + list);
    ::close(refusing_fd);
    ::close(answering_fd);
}

TEST_F(ServiceTest, TwoStartsAtOnceLeaveExactlyOneServer)
{
    // Neither start is waited for, so both processes race for the socket.
    ServiceProcess a;
    ServiceProcess b;
    std::optional<int> a_exit;
    std::optional<int> b_exit;
    for (int i = 0; i < 1500 && !a_exit && !b_exit; ++i) {
        // The first wait returns at once and the second takes up to 10 ms, which paces the loop to
        // about 15 s in all. It ends as soon as either process has exited.
        a_exit = a.wait_exit(0ms);
        b_exit = b.wait_exit(10ms);
    }
    ASSERT_TRUE(a_exit || b_exit) << "neither start gave way";
    ServiceProcess& survivor = a_exit ? b : a;
    // The loser ends like any second instance, with status 0.
    EXPECT_EQ(a_exit ? *a_exit : *b_exit, 0);
    // The other gave way to a live server: the survivor answers and runs on.
    Client client;
    EXPECT_TRUE(client.ask(data::NatType{}));
    // Also catches the case where both gave way, which the loop would not notice because it stops
    // at the first exit.
    EXPECT_FALSE(survivor.wait_exit(0ms));
}

TEST_F(ServiceTest, SocketFolderOfAnotherUserIsRefusedWithAnError)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the folder to another user";
    }
    const std::string folder = local_ipc_endpoint::ipc_dir("Pellora");
    std::filesystem::create_directories(folder);
    // Keeps the present owner so the folder can be handed back exactly as it was.
    struct stat before {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ServiceProcess service;
    const auto status = service.wait_exit(15000ms);
    // Handed back before the result is checked. A failing ASSERT leaves the test, and later tests
    // would then find a folder that the service refuses.
    ASSERT_EQ(::chown(folder.c_str(), before.st_uid, before.st_gid), 0);
    ASSERT_TRUE(status);
    // Unlike giving way to a running instance, which ends with 0, this is an error and must show
    // in the status.
    EXPECT_NE(*status, 0);
    EXPECT_NE(read_service_log().find("Failed to start ipc_service: "), std::string::npos);
}

TEST_F(ServiceTest, OneClientOverTheCapIsClosedAtOnce)
{
    ServiceProcess service;
    ASSERT_TRUE(service.wait_ready());
    std::vector<int> held;
    for (int i = 0; i < 1024; ++i) {
        const int fd = raw_connect();
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // Every one of them is being served.
    ASSERT_TRUE(write_all(held.back(), frame(R"({"t":"NatType","c":null})")));
    const std::string answer = frame(R"({"t":"NatType","c":0})");
    bool closed = false;
    EXPECT_EQ(read_bytes(held.back(), answer.size(), 10000ms, closed), answer);
    // This connect succeeds too, for the same reason. The refusal shows only in the close that
    // follows, with no bytes sent.
    const int over = raw_connect();
    ASSERT_GE(over, 0);
    EXPECT_EQ(read_until_closed(over, 3000ms, closed), "");
    EXPECT_TRUE(closed);
    ::close(over);
    ::close(held.front());
    // Its descriptor has just been closed, and the loop at the end would otherwise close that
    // number again, by then perhaps belonging to something else.
    held.erase(held.begin());
    // The freed place is taken by the next client, once the server has seen
    // the close; until then each new client is closed at once.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        // A new connection for each try, since one that was turned away stays closed.
        Client client;
        served = client.ask(data::NatType{}).has_value();
    }
    EXPECT_TRUE(served);
    for (int fd : held) {
        ::close(fd);
    }
}

} // namespace
