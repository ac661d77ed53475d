// The stand-in core's account side against the local account server:
// requests sent for the user interface (straight or through a SOCKS5 proxy),
// the identity-provider sign-in flow, the recent peers an address book syncs
// from, and what the state file and the call log keep of the secrets.

#include "core/stand_in.h"
#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/local_servers.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <optional>
#include <thread>
#include <vector>

// Drives the core through its exported calls and checks the text it posts back. Each asynchronous
// call gets a port, the hook set in SetUp delivers the reply to the Mailbox, and answer() strips
// its frame. Requests and the sign-in flow finish later than the call that starts them, so send()
// and authStateWhen() poll until an end state or a deadline. Tests that need a server call
// startServer first; what it and the core wrote is then read back from the state directory, which
// belongs to the HOME of that test.
extern char** environ;

namespace {

using core_test::Mailbox;
using core_test::text;
using Json = nlohmann::ordered_json;

// The text an asynchronous call answered: "[0, <text>]" without its frame;
// "null" for none.
std::string answer(const std::function<void(int64_t)>& call)
{
    const std::string rendered = core_test::answerOf(call);
    const std::string head = "[0, ";
    // "[0, true]" is 9 characters; without the 4 of the head and the closing bracket, "true" is
    // left. A reply of another shape is returned whole, so a failed expectation shows it. An empty
    // reply already fails the first test, so back() is not reached on it.
    if (rendered.rfind(head, 0) != 0 || rendered.back() != ']') {
        return rendered;
    }
    return rendered.substr(head.size(), rendered.size() - head.size() - 1);
}

std::vector<Json> readLines(const std::filesystem::path& file)
{
    std::vector<Json> lines;
    // A file that cannot be opened gives no lines and so an empty result; a line that is not JSON
    // throws and fails the test.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// Runs a tool to its end; whether it succeeded.
bool runTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv) {
        // posix_spawnp wants non-const pointers. They point into the caller's strings, which stay
        // alive until the tool has ended.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptors 1 and 2 go to /dev/null in the child only, so the tool's chatter stays out of
    // the test output.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // The chain waits only for a child that was really started. posix_spawnp returns an error
    // number rather than setting -1, and a tool ended by a signal counts as failed because
    // WIFEXITED is false for it.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// TLS in front of a local port: a CA of its own, a certificate for
// "localhost" and 127.0.0.1 signed by it, and stunnel on a free port.
class TlsFront {
public:
    TlsFront(const std::filesystem::path& dir, int backendPort) : port_(test_support::freeLocalPort())
    {
        const std::string d = dir.string();
        // The test connects once by name and once by address, and certificate checking compares
        // the host with these entries, so both must be listed.
        std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        // Three steps that build on each other: a self-signed CA, a key and signing request for
        // the server, then the certificate signed by that CA with the names from san.ext. The
        // first failure skips the rest.
        const bool made =
            runTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=Pellora Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.pem"}) &&
            runTool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                     d + "/server.key", "-out", d + "/server.csr"}) &&
            runTool({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                     d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.ext", "-out",
                     d + "/server.pem"});
        // stunnel_ stays empty and ready_ false, which the test sees through ready().
        if (!made) {
            return;
        }
        const auto conf = dir / "stunnel.conf";
        // The temporary stream is closed at the end of this statement, so the whole configuration
        // is on disk before stunnel starts. Foreground mode keeps stunnel in the process that was
        // launched, and the empty pid setting makes it write no pid file.
        std::ofstream(conf) << "foreground = yes\npid =\n[account]\naccept = 127.0.0.1:" << port_
                            << "\nconnect = 127.0.0.1:" << backendPort << "\ncert = " << d
                            << "/server.pem\nkey = " << d << "/server.key\n";
        stunnel_.emplace("/usr/bin/stunnel4", std::vector<std::string>{conf.string()});
        ready_ = stunnel_->waitForPort(port_);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    int port_;
    // Optional because stunnel can start only after the constructor body has made the certificate
    // and configuration it reads.
    std::optional<test_support::Program> stunnel_;
    bool ready_ = false;
};

// Points OpenSSL's default trust store at one file while it lives.
class TrustedCertificates {
public:
    explicit TrustedCertificates(const std::filesystem::path& file)
    {
        // The value is copied into a string, since the setenv below may invalidate the pointer
        // getenv returned.
        if (const char* before = std::getenv("SSL_CERT_FILE")) {
            before_ = before;
        }
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    // Puts back the earlier value, or removes the variable if there was none. The environment
    // belongs to the whole process, so nested objects must end in reverse order, as block scopes
    // make them do.
    ~TrustedCertificates()
    {
        if (before_) {
            ::setenv("SSL_CERT_FILE", before_->c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }
    // A copy would restore the variable a second time, possibly while the original is still meant
    // to hold.
    TrustedCertificates(const TrustedCertificates&) = delete;
    TrustedCertificates& operator=(const TrustedCertificates&) = delete;

private:
    std::optional<std::string> before_;
};

// Each test gets its own HOME from the base class and decides itself whether it needs a server.
// url() and serverPort() read server_, so they may be used only after startServer().
class AccountCoreTest : public test_support::TempHomeTest {
protected:
    // Set before a test makes its first call, because answer() waits for replies that arrive only
    // through this hook.
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // Starts the account server of this HOME and points the core at it.
    void startServer()
    {
        server_.emplace();
        ASSERT_FALSE(server_->url().empty());
        // Plain requests carry a full URL, but the sign-in call names only a provider, so the
        // server's address has to reach the core as an option.
        answer([&](int64_t p) { wire_main_set_option(p, text("api-server"), text(server_->url())); });
    }
    std::string url(const std::string& path) const { return server_->url() + path; }

    // The core's outcome of a request it was asked to send: the record as
    // JSON, or null when the request failed. Asks as the user interface
    // does, until the request has ended.
    static Json send(const std::string& target, const char* method, const std::optional<std::string>& body,
                     const Json& headers)
    {
        // The call that starts the request does not deliver its outcome. The record is asked for
        // separately below, with the target URL as its key.
        answer([&](int64_t p) {
            wire_main_http_request(p, text(target), text(method), body ? text(*body) : nullptr, text(headers.dump()));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string status = answer([&](int64_t p) { wire_main_get_http_status(p, text(target)); });
            // Stands for a request that failed, but also for a URL with no record to hand over;
            // both become JSON null.
            if (status == "null") {
                return nullptr;
            }
            // A single space means the request is still running; other text is the finished
            // record.
            if (status != " ") {
                return Json::parse(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A string is neither null nor an object, so a timeout fails both the tests that expect a
        // failure and those that expect a record.
        return "still running";
    }

    // The flow state once `done` holds for it (bounded).
    static Json authStateWhen(const std::function<bool(const Json&)>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Json state;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = answer([](int64_t p) { wire_main_account_auth_result(p); });
            // An empty answer means there is no state yet. It becomes JSON null because parsing
            // empty text would throw, so the predicates passed in check is_object() before they
            // read a field.
            state = text.empty() ? Json() : Json::parse(text);
            if (done(state)) {
                return state;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // On timeout the last state seen is returned, so the caller's assertion fails and can
        // print how far the flow came.
        return state;
    }

    // The port of the account server's URL ("http://127.0.0.1:<port>").
    int serverPort() const { return std::stoi(server_->url().substr(server_->url().rfind(':') + 1)); }

    // Empty until startServer() runs; the server process then belongs to the fixture object of
    // this one test.
    std::optional<test_support::AccountServerProcess> server_;
};

TEST_F(AccountCoreTest, ARequestThroughTheSocksProxyGetsTheSameRecordAsADirectOne)
{
    startServer();
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_proxy_status(p); }), "false");
    const std::string loginBody = R"({"username":"tester","password":"test-peer"})";
    const Json direct = send(url("/api/login"), "post", loginBody, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(direct.is_object()) << direct;

    // Started only after the direct request, so the first record cannot have come through it.
    test_support::Socks5Proxy proxy;
    ASSERT_TRUE(proxy.ready());
    answer([&](int64_t p) { wire_main_set_socks(p, text(proxy.url()), text(""), text("")); });
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_proxy_status(p); }), "true");

    const Json viaProxy = send(url("/api/login"), "post", loginBody, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(viaProxy.is_object()) << viaProxy;
    // Both records go through the same checks, which is what makes the proxied reply equal to the
    // direct one in status, content type and user.
    for (const Json* record : {&direct, &viaProxy}) {
        EXPECT_EQ((*record)["status_code"], 200);
        EXPECT_EQ((*record)["headers"]["content-type"], "application/json");
        // The record holds the reply's body as a string, so JSON inside it needs a second parse.
        const Json reply = Json::parse((*record)["body"].get<std::string>());
        EXPECT_EQ(reply["type"], "access_token");
        EXPECT_EQ(reply["user"]["name"], "tester");
    }
    const std::string token = Json::parse(viaProxy["body"].get<std::string>())["access_token"];
    const Json me = send(url("/api/currentUser"), "post", "{}", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(me["status_code"], 200);
    const Json stranger = send(url("/api/currentUser"), "post", "{}", {{"Authorization", "Bearer wrong"}});
    EXPECT_EQ(stranger["status_code"], 401) << "a status is no failure of the request";

    // The server's log keeps the requests, without their secrets.
    const auto lines = readLines(core::stateDirectory() / "account_requests.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["body"]["password"], "***");
    EXPECT_EQ(lines[0]["body"]["username"], "tester");
    EXPECT_EQ(lines[2]["headers"]["authorization"], "Bearer ***");
    // The raw text is searched as well, since the checks above look only at the fields where a
    // secret is expected.
    std::stringstream all;
    all << std::ifstream(core::stateDirectory() / "account_requests.jsonl").rdbuf();
    EXPECT_EQ(all.str().find(token), std::string::npos);
    EXPECT_EQ(all.str().find("test-peer"), std::string::npos);
}

TEST_F(AccountCoreTest, FailedRequestsEndWithoutARecord)
{
    // Tells the server to drop GET /api/users instead of answering, which the second row relies
    // on.
    core_test::writeAnswers(R"({"account": {"faults": {"GET /api/users": {"drop": true}}}})");
    startServer();
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(test_support::freeLocalPort());
    struct Row {
        const char* what;
        std::string url;
        const char* method;
    };
    // The failures arise at different stages: connecting, reading the reply, and judging the URL
    // or the method. All must end the same way, as null rather than as a record or an endless
    // wait.
    const Row rows[] = {
        {"nothing listens", closedPort + "/api/currentUser", "post"},
        {"the server drops the connection", url("/api/users?current=1&pageSize=100"), "get"},
        {"not an HTTP URL", "ftp://127.0.0.1/x", "get"},
        {"an unknown method", url("/api/currentUser"), "patch"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(send(row.url, row.method, std::nullopt, Json::object()), nullptr) << row.what;
    }
    EXPECT_EQ(answer([&](int64_t p) { wire_main_get_http_status(p, text(url("/never-asked"))); }), "null");
}

TEST_F(AccountCoreTest, TheRecordOfARunningRequestIsHandedOverOnceItEnds)
{
    // The 300 ms delay keeps the request open long enough for the first status call to find it
    // still running.
    core_test::writeAnswers(R"({"account": {"faults": {"GET /api/login-options": {"delay_ms": 300}}}})");
    startServer();
    const std::string options = url("/api/login-options");
    answer([&](int64_t p) { wire_main_http_request(p, text(options), text("get"), nullptr, text("{}")); });
    EXPECT_EQ(answer([&](int64_t p) { wire_main_get_http_status(p, text(options)); }), " ");
    const Json record = send(options, "get", std::nullopt, Json::object());
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(Json::parse(record["body"].get<std::string>()), Json::parse(R"(["oidc/github"])"));
    EXPECT_EQ(answer([&](int64_t p) { wire_main_get_http_status(p, text(options)); }), "null")
        << "the record goes to one asker";
}

TEST_F(AccountCoreTest, TheProviderFlowStoresTheTokenOfTheReplyItHandsOver)
{
    startServer();
    answer([](int64_t p) { wire_main_account_auth(p, text("github"), true); });
    // The URL is not there at once, so the wait is for a string and not merely for a state object.
    const Json waiting = authStateWhen([](const Json& s) { return s.is_object() && s["url"].is_string(); });
    ASSERT_TRUE(waiting["url"].is_string()) << waiting;
    EXPECT_EQ(waiting["state_msg"], "Waiting account auth");
    EXPECT_EQ(waiting["url_launched"], false) << "the stand-in opens no browser";
    EXPECT_TRUE(waiting["auth_body"].is_null());

    // The user signs in at the provider.
    const Json authorized = send(waiting["url"].get<std::string>(), "get", std::nullopt, Json::object());
    ASSERT_EQ(authorized["status_code"], 200) << authorized;

    const Json done = authStateWhen([](const Json& s) { return s.is_object() && s["auth_body"].is_object(); });
    ASSERT_TRUE(done["auth_body"].is_object()) << done;
    EXPECT_EQ(done["failed_msg"], "");
    EXPECT_EQ(done["auth_body"]["user"]["name"], "tester");
    const std::string token = done["auth_body"]["access_token"];
    EXPECT_FALSE(token.empty());
    // The token must be in the reply and in the core's local options, with the same value in both
    // places.
    EXPECT_EQ(core_test::syncText(wire_main_get_local_option(text("access_token"))), token);

    // The request log shows neither the token nor the code.
    std::stringstream all;
    all << std::ifstream(core::stateDirectory() / "account_requests.jsonl").rdbuf();
    EXPECT_EQ(all.str().find(token), std::string::npos);
    // Queries are logged as name and value pairs. The name "code" stays visible while its value is
    // masked, which also proves that such a request was logged.
    EXPECT_NE(all.str().find(R"(["code","***"])"), std::string::npos) << all.str();
}

TEST_F(AccountCoreTest, TheProviderFlowReportsTheServersErrorAndStopsWhenCancelled)
{
    // Answers the start of the flow with status 500, so the error text has to travel from the
    // server's reply into failed_msg.
    core_test::writeAnswers(
        R"({"account": {"faults": {"POST /api/oidc/auth": {"status": 500, "error": "Provider unavailable"}}}})");
    startServer();
    answer([](int64_t p) { wire_main_account_auth(p, text("github"), true); });
    const Json failed = authStateWhen([](const Json& s) { return s.is_object() && s["failed_msg"] != ""; });
    EXPECT_EQ(failed["failed_msg"], "Provider unavailable");

    // Clears the fault while the server keeps running, so the second attempt gets as far as a
    // provider URL.
    core_test::writeAnswers("{}");
    answer([](int64_t p) { wire_main_account_auth(p, text("github"), true); });
    const Json waiting = authStateWhen([](const Json& s) { return s.is_object() && s["url"].is_string(); });
    ASSERT_TRUE(waiting["url"].is_string()) << waiting;
    answer([](int64_t p) { wire_main_account_auth_cancel(p); });
    // Signing in at the provider after the cancel reaches no one.
    send(waiting["url"].get<std::string>(), "get", std::nullopt, Json::object());
    // Counted after the sign-in request, which is logged too. Growth beyond this number would come
    // from a flow that still asks.
    const std::size_t before = readLines(core::stateDirectory() / "account_requests.jsonl").size();
    const Json after = Json::parse(answer([](int64_t p) { wire_main_account_auth_result(p); }));
    EXPECT_TRUE(after["auth_body"].is_null());
    // The sign-in did happen at the provider, so a flow that ignored the cancel could have stored
    // a token here.
    EXPECT_EQ(core_test::syncText(wire_main_get_local_option(text("access_token"))), "");
    EXPECT_EQ(readLines(core::stateDirectory() / "account_requests.jsonl").size(), before)
        << "a cancelled flow asks no more";
}

TEST_F(AccountCoreTest, NewStoredPeersAreThoseChangedSinceTheLastAskInTheFullForm)
{
    // The state is seeded before the first call under this HOME, so the core starts from these
    // three peers.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"peers": {"111": {"info": {"username": "ann", "hostname": "a-host", "platform": "Linux"}},
                         "222": {"options": {"alias": "bee"}}, "333": {}}})";
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_new_stored_peers(p); }), "");
    // Three changes to two peers: 222 is changed twice but must be listed once.
    answer([](int64_t p) { wire_main_set_peer_option(p, text("222"), text("alias"), text("b")); });
    answer([](int64_t p) { wire_main_set_peer_option(p, text("111"), text("alias"), text("a")); });
    answer([](int64_t p) { wire_main_set_peer_option(p, text("222"), text("alias"), text("b2")); });
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_new_stored_peers(p); }), R"(["222","111"])");
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_new_stored_peers(p); }), "") << "each ask starts anew";
    answer([](int64_t p) { wire_main_set_peer_option(p, text("333"), text("alias"), text("")); });
    EXPECT_EQ(answer([](int64_t p) { wire_main_get_new_stored_peers(p); }), "") << "an unchanged value is no change";

    // 111 is in the seeded state and 999 is not, so one entry comes back. Its username and
    // hostname were stored under "info" and its alias was set as an option, yet all three appear
    // at the top level.
    const Json some = Json::parse(answer([](int64_t p) { wire_main_load_recent_peers_for_ab(p, text(R"(["111","999"])")); }));
    ASSERT_EQ(some.size(), 1u) << "an unknown ID is left out";
    EXPECT_EQ(some[0]["id"], "111");
    EXPECT_EQ(some[0]["username"], "ann");
    EXPECT_EQ(some[0]["hostname"], "a-host");
    EXPECT_EQ(some[0]["alias"], "a");
    // An empty list of IDs selects no one in particular and brings back all three peers.
    const Json all = Json::parse(answer([](int64_t p) { wire_main_load_recent_peers_for_ab(p, text("[]")); }));
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(AccountCoreTest, TheTokenStaysOwnerOnlyAndRequestBodiesAndBooksStayOutOfTheCallLog)
{
    answer([](int64_t p) { wire_main_set_local_option(p, text("access_token"), text("tok-secret")); });
    struct stat st {};
    ASSERT_EQ(::stat((core::stateDirectory() / "state.json").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    answer([](int64_t p) {
        // The outcome of this request does not matter, only what the call log keeps of its
        // arguments.
        wire_main_http_request(p, text("http://127.0.0.1:1/api/login"), text("post"),
                               text(R"({"password":"pw-secret"})"), text("{}"));
    });
    answer([](int64_t p) { wire_main_save_ab(p, text(R"({"peers":[{"hash":"hash-secret"}]})")); });
    answer([](int64_t p) { wire_main_save_group(p, text(R"({"users":["group-secret"]})")); });
    // The log is read only once the queued tasks are done, or entries could be missing and the
    // search below would pass for want of text.
    ASSERT_TRUE(core::drainCoreTasks(5000));
    std::string log;
    for (const auto& line : core::readCallLog()) {
        log += line + "\n";
    }
    // The token, password, hash and group name planted above all contain "secret", so one search
    // covers the four.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    // Shows that the call was logged with its URL and method, so the search above did not pass on
    // an empty log.
    EXPECT_NE(log.find(R"("url":"http://127.0.0.1:1/api/login","method":"post","body":"***")"), std::string::npos)
        << log;
    EXPECT_NE(log.find(R"({"fn":"main_save_ab","args":{"json":"***"}})"), std::string::npos) << log;
}

TEST_F(AccountCoreTest, AnHttpsRequestReachesTheServerOnlyWhenItsCertificateIsTrusted)
{
    startServer();
    TlsFront tls(home(), serverPort());
    ASSERT_TRUE(tls.ready());
    const std::string loginBody = R"({"username":"tester","password":"test-peer"})";
    const std::string port = std::to_string(tls.port());
    {
        // The block limits the trust to these requests; its end restores the environment before
        // the untrusted case.
        const TrustedCertificates trusted(home() / "ca.pem");
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const Json record = send(std::string("https://") + host + ":" + port + "/api/login", "post", loginBody,
                                     {{"Content-Type", "application/json"}});
            ASSERT_TRUE(record.is_object()) << host << ": " << record;
            EXPECT_EQ(record["status_code"], 200) << host;
            EXPECT_EQ(Json::parse(record["body"].get<std::string>())["user"]["name"], "tester") << host;
        }
    }
    // The system's store does not know the test's authority: no reply is taken from that server.
    const TrustedCertificates system("/nonexistent/ca.pem");
    // The same address answered above while the CA was trusted, so a missing record here points to
    // the certificate and not to a dead port.
    EXPECT_EQ(send("https://localhost:" + port + "/api/login", "post", loginBody, Json::object()), nullptr);
}

// The second row has the right file name in a directory without the module, the third a file that
// exists but holds plain text. Both errors must name the file, so a reader can tell which path was
// tried.
TEST(CoreNetworkModule, LoadsFromBesideTheCoreAndNamesWhatIsWrongOtherwise)
{
    test_support::TempDir dir;
    std::ofstream(dir.path() / "not_a_library.so") << "text\n";
    struct Row {
        const char* what;
        std::filesystem::path path;
        const char* error; // a part of the error; null when it loads
    } rows[] = {
        {"the built module", std::filesystem::path(PELLORA_BIN_DIR) / "pellora_core_net.so", nullptr},
        {"no such file", dir.path() / "pellora_core_net.so", "does not load"},
        {"not a library", dir.path() / "not_a_library.so", "does not load"},
    };
    for (const Row& row : rows) {
        const std::string error = core::netModuleLoadError(row.path);
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << row.what << ": " << error;
            EXPECT_NE(error.find(row.path.filename().string()), std::string::npos) << row.what << ": " << error;
        } else {
            EXPECT_EQ(error, "") << row.what;
        }
    }
}

} // namespace
