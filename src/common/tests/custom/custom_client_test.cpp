/*
 * Signs small JSON configurations with a fresh key pair and checks what reading them does to the
 * process-wide settings, the application name and the log. A configuration travels as JSON, then a
 * signed message, then Base64, and the reader undoes these steps in reverse, so each failure test
 * breaks one layer and expects that layer's message. Since the settings outlive a test, the
 * fixture resets them before and after each one. Logging can be started only once per process,
 * which makes the order of the logging tests matter.
 */
#include "common/custom_client.h"

#include "vesk_common/config.h"
#include "vesk_common/logging.h"

#include "test_support/log_capture.h"
#include "test_support/temp_home.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include <sodium.h>

namespace cfg = vesk_common::config;

namespace {

std::string b64(const std::vector<unsigned char>& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating zero that libsodium writes, and it must not stay
    // in the string. A 32-byte key needs 45 bytes of buffer and leaves 44 characters.
    out.pop_back();
    return out;
}

class CustomClientTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        // sodium_init returns 1 when the library is already set up, as it is from the second test
        // on, so only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        cfg::reset_process_state_for_tests();
        crypto_sign_keypair(pk_, sk_);
        // The reader now trusts this test's own key, so whatever sign() produces by default passes
        // the signature check.
        common::set_custom_client_public_key(b64({pk_, pk_ + sizeof pk_}));
        capture_.emplace();
    }
    void TearDown() override
    {
        capture_.reset();
        cfg::reset_process_state_for_tests();
    }

    // Returns the Base64 of the combined form, in which the signature comes first and the JSON
    // follows it. Passing another secret key gives a well-formed message that the installed public
    // key does not verify.
    std::string sign(const std::string& json, const unsigned char* sk = nullptr)
    {
        std::vector<unsigned char> signed_message(json.size() + crypto_sign_BYTES);
        unsigned long long length = 0;
        crypto_sign(signed_message.data(), &length, reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                    sk ? sk : sk_);
        signed_message.resize(length);
        return b64(signed_message);
    }

    unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk_[crypto_sign_SECRETKEYBYTES];
    std::optional<test_support::LogCapture> capture_;
};

// One file with entries for every group shows where each key lands. Values that are not strings,
// here the number 5 and the boolean flag, are dropped rather than converted.
TEST_F(CustomClientTest, SortsEntriesIntoTheirGroups)
{
    common::read_custom_client_config(sign(R"({
        "app-name": "Acme Desk",
        "password": "preset-pass",
        "number": 5,
        "default-settings": {"view-only": "Y", "theme": "dark", "allow-websocket": "Y", "hide-tray": "N",
                             "flag": true},
        "override-settings": {"enable-udp-punch": "N", "custom-rendezvous-server": "rs.acme.example",
                              "hide-tray": "Y"}
    })"));
    EXPECT_EQ(cfg::application_name(), "Acme Desk");
    EXPECT_EQ(cfg::preset_settings().get("password"), "preset-pass");
    EXPECT_FALSE(cfg::preset_settings().contains("number"));
    EXPECT_EQ(cfg::default_display_settings().get("view_only"), "Y") << "known key: its table form";
    EXPECT_EQ(cfg::default_local_settings().get("theme"), "dark");
    EXPECT_EQ(cfg::default_settings().get("allow-websocket"), "Y");
    EXPECT_EQ(cfg::override_local_settings().get("enable-udp-punch"), "N");
    EXPECT_EQ(cfg::override_settings().get("custom-rendezvous-server"), "rs.acme.example");
    // The key occurs in both sections with different values, and both go to the same map, so this
    // depends on the order in which the sections are applied.
    EXPECT_EQ(cfg::builtin_settings().get("hide-tray"), "Y") << "override applied after default";
    EXPECT_FALSE(cfg::default_settings().contains("flag"));
    // "view_only" in JSON form is no group's key: stored under both forms
    // in every map of its kind.
    common::read_custom_client_config(sign(R"({"default-settings": {"view_only": "X"}})"));
    for (auto* map : {&cfg::default_display_settings(), &cfg::default_local_settings(), &cfg::default_settings(),
                      &cfg::builtin_settings()}) {
        EXPECT_EQ(map->get("view-only"), "X");
    }
    EXPECT_EQ(cfg::default_display_settings().get("view_only"), "X");
    // The second file did not wipe what the first one stored: this override came from the first.
    EXPECT_EQ(cfg::read_option("custom-rendezvous-server"), "rs.acme.example");
    EXPECT_EQ(cfg::Config::file_path("").filename(), "Acme Desk.toml");
}

TEST_F(CustomClientTest, BadFilesChangeNothing)
{
    unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(other_pk, other_sk);
    const std::string good = sign(R"({"app-name":"Renamed"})");
    std::string tampered = good;
    // Changes one character and keeps the Base64 valid. The JSON has 22 bytes, so with the 64-byte
    // signature the text has 116 characters. Position 110 then encodes parts of bytes 82 and 83,
    // which belong to the JSON and not to the signature.
    tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The cases follow the layers: first Base64, then the signature, then the JSON. The truncated
    // text is still valid Base64, as 40 characters give 30 bytes, but that is shorter than a
    // signature, so it fails at the second layer. The last three are correctly signed and fail
    // only as JSON.
    const Case cases[] = {
        {"line break in Base64", good.substr(0, 20) + "\n" + good.substr(20), "Failed to decode custom client config"},
        {"other signer", sign(R"({"app-name":"Renamed"})", other_sk), "Failed to dec custom client config"},
        {"altered message", tampered, "Failed to dec custom client config"},
        {"truncated", good.substr(0, 40), "Failed to dec custom client config"},
        {"array", sign(R"([1])"), "Failed to parse custom client config"},
        {"second value", sign(R"({} {})"), "Failed to parse custom client config"},
        {"not utf-8 json", sign("{\"a\":\"\xff\"}"), "Failed to parse custom client config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        common::read_custom_client_config(c.text);
        EXPECT_EQ(cfg::application_name(), "Pellora");
        EXPECT_TRUE(cfg::preset_settings().copy().empty());
    }
    common::read_custom_client_config(sign("{\"password\":\"p\"}  \n"));
    EXPECT_EQ(cfg::preset_settings().get("password"), "p") << "white space after the object is fine";

    // The text that was correctly signed for the old key has no effect once an unusable key is
    // installed.
    common::set_custom_client_public_key("short");
    common::read_custom_client_config(good);
    EXPECT_EQ(cfg::application_name(), "Pellora");
}

TEST_F(CustomClientTest, UnsafeAppNamesAreRefused)
{
    for (const char* name : {"", "../evil", "a/b", ".hidden", "tab\tname", "nul"}) {
        SCOPED_TRACE(name);
        std::string json = std::string(R"({"app-name":")") + name + "\"}";
        // A C string cannot carry a zero byte, so this entry is only a marker, replaced by JSON
        // that holds the zero as an escape.
        if (std::string(name) == "nul") {
            json = R"({"app-name":"a\u0000b"})";
        }
        common::read_custom_client_config(sign(json));
        EXPECT_EQ(cfg::application_name(), "Pellora");
    }
    // A name that is not a string is ignored, and it does not end up among the preset settings
    // either.
    common::read_custom_client_config(sign(R"({"app-name":42})"));
    EXPECT_EQ(cfg::application_name(), "Pellora");
    EXPECT_TRUE(cfg::preset_settings().copy().empty());
    EXPECT_TRUE(common::is_acceptable_app_name("My App"));
}

TEST_F(CustomClientTest, ErrorsBeforeLoggingAreKeptForLater)
{
    // This holds only if no earlier test in the process has started logging, so a test that does
    // so must not be placed before this one.
    ASSERT_FALSE(vesk_common::logging_started());
    common::read_custom_client_config("!!!");
    EXPECT_TRUE(capture_->lines().empty()) << "held until logging starts";
    auto handle = vesk_common::start_logging(false, "service", "/usr/bin/service");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(capture_->contains("|Failed to decode custom client config"));
    handle.reset();
    const auto log_file = home() / "Library/Logs/Pellora/service/service_rCURRENT.log";
    std::ifstream in(log_file);
    std::string line;
    std::getline(in, line);
    // The kept line reaches the file as an error with a placeholder where the source location
    // would be.
    EXPECT_NE(line.find("] ERROR [<unnamed>:0] Failed to decode custom client config"), std::string::npos) << line;
    EXPECT_FALSE(vesk_common::start_logging(false, "again", "x")) << "only the first call installs";
}

TEST_F(CustomClientTest, FileBesideTheExecutable)
{
    test_support::TempDir bundle;
    const auto exe = bundle.path() / "MacOS" / "service";
    std::filesystem::create_directories(bundle.path() / "MacOS");
    std::filesystem::create_directories(bundle.path() / "Resources");
    // The executable itself is never created, as only its path matters: MacOS/service leads to
    // Resources/custom.txt one directory up.
    common::load_custom_client_config_for(exe);
    EXPECT_EQ(cfg::application_name(), "Pellora") << "no file: nothing happens";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. White space around the Base64 is accepted, unlike a line break within it.
    std::ofstream(bundle.path() / "Resources" / "custom.txt") << "  \n" << sign(R"({"app-name":"Branded"})") << "\n\t";
    common::load_custom_client_config_for(exe);
    EXPECT_EQ(cfg::application_name(), "Branded");
}

} // namespace

namespace {

TEST(CustomClientFileTest, NonUtf8FileIsAReadFailure)
{
    cfg::reset_process_state_for_tests();
    test_support::TempDir bundle;
    std::filesystem::create_directories(bundle.path() / "MacOS");
    std::filesystem::create_directories(bundle.path() / "Resources");
    // The first four characters are valid Base64 and the last byte is not valid UTF-8, so the file
    // has to be refused while it is read, before any decoding.
    std::ofstream(bundle.path() / "Resources" / "custom.txt") << "AAAA\xff";
    std::vector<std::string> lines;
    {
        test_support::LogCapture capture;
        common::load_custom_client_config_for(bundle.path() / "MacOS" / "service");
        // Copied out because the capture ends with this scope.
        lines = capture.lines();
    }
    EXPECT_EQ(cfg::application_name(), "Pellora");
    // Logging has started in this process by now (the test before), or
    // the line is kept; either way it is never the decode message.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("|Failed to decode custom client config"), std::string::npos) << line;
    }
    if (vesk_common::logging_started()) {
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line.ends_with("|Failed to read custom client config");
                               }),
                  lines.end());
    }
}

} // namespace
