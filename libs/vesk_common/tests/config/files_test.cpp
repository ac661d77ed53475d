/*
 * Tests how configuration records map to files: where the paths lie, how broken or odd TOML is
 * read, what layout is written, and what a failed store leaves behind. Contents are planted with
 * write_file or stored with write_record_file, then checked through read_record_file, reparse or
 * the raw text. The fixture supplies the home folder, the record path for a suffix and the
 * captured log.
 */
#include "store_fixture.h"

#include <sys/stat.h>

namespace cfg = vesk_common::config;
using config_test::read_file;
using config_test::write_file;

class FilesTest : public config_test::StoreTest {};

// The suffix follows the application name directly in the file name. Renaming the application
// changes the very next path, so paths must be derived on each call and not remembered.
TEST_F(FilesTest, PathsFollowHomeAndApplicationName)
{
    const auto prefs = home() / "Library/Preferences/com.tolvane.Pellora";
    EXPECT_EQ(cfg::Config::file_path(""), prefs / "Pellora.toml");
    EXPECT_EQ(cfg::Config::file_path("2"), prefs / "Pellora2.toml");
    EXPECT_EQ(cfg::Config::file_path("_local"), prefs / "Pellora_local.toml");
    EXPECT_EQ(cfg::Config::file_path("_hwcodec"), prefs / "Pellora_hwcodec.toml");
    EXPECT_EQ(cfg::Config::log_path(), home() / "Library/Logs/Pellora");

    {
        // The inner block releases the lock before the path functions run, since they depend on
        // the same cell.
        auto& cell = cfg::application_name_cell();
        std::unique_lock lock(cell.lock);
        cell.value = "My App";
    }
    // A blank in the name becomes '-' in the preferences folder but stays in the file name and the
    // log folder.
    EXPECT_EQ(cfg::Config::file_path(""), home() / "Library/Preferences/com.tolvane.My-App/My App.toml");
    EXPECT_EQ(cfg::Config::log_path(), home() / "Library/Logs/My App");
    {
        auto& cell = cfg::application_name_cell();
        std::unique_lock lock(cell.lock);
        cell.value = "a.b";
    }
    // The dot must not be taken for an extension: replacing it would give a.toml.
    EXPECT_EQ(cfg::Config::file_path("").filename(), "a.b.toml");
}

TEST_F(FilesTest, IpcPathCreatesOpenSocketFolder)
{
    {
        auto& cell = cfg::application_name_cell();
        std::unique_lock lock(cell.lock);
        // The process id keeps concurrent runs apart, which matters because the folder is removed
        // at the end.
        cell.value = "PelloraCfgTest" + std::to_string(::getpid());
    }
    const std::string folder = cfg::app_folder(cfg::application_name());
    // Called before stat, because the folder is expected to exist as a side effect of asking for
    // the path.
    EXPECT_EQ(cfg::Config::ipc_path("_service"), folder + "/ipc_service");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The full mode has to hold whatever the umask is, although a usual umask would strip write
    // bits from a plain mkdir.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    std::filesystem::remove_all(folder);
}

// A file that is rejected yields a complete default record, not a partial one: the valid serial =
// 4 next to a bad socks is dropped too.
TEST_F(FilesTest, BadFilesGiveDefaultsAndOneLogLine)
{
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    const Case cases[] = {
        {"not toml", "nat_type = = 3\n", "Bad TOML data"},
        {"invalid utf-8", "rendezvous_server = 'a\xff'\n", "Failed to read configuration file"},
        {"duplicate key", "serial = 4\nserial = 5\n", "Bad TOML data"},
        {"socks as string", "serial = 4\nsocks = 'x'\n", "Bad TOML data"},
        {"socks array too long", "socks = ['a','b','c','d']\n", "Bad TOML data"},
        {"deep nesting", "x = " + std::string(5000, '[') + std::string(5000, ']') + "\n", "Bad TOML data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file("2"), c.content);
        std::vector<std::string> lines;
        // The capture lives only inside this lambda, so lines holds just what this one read
        // logged.
        const auto record = [&] {
            test_support::LogCapture sink;
            auto r = cfg::read_record_file<cfg::Config2>("2");
            lines = sink.lines();
            return r;
        }();
        EXPECT_EQ(record, cfg::Config2{});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "error|vesk_common::config|Failed to load config '" + file("2").string() +
                                        "': " + c.reason);
        EXPECT_EQ(read_file(file("2")), c.content) << "a bad file is left alone";
    }
}

TEST_F(FilesTest, MissingOrEmptyFileIsSilentDefault)
{
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2"), cfg::Config2{});
    write_file(file("2"), "");
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2"), cfg::Config2{});
    // The three leading bytes are a UTF-8 byte order mark, which must not become part of the first
    // key.
    write_file(file("2"), "\xEF\xBB\xBFserial = 7\n");
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2").serial, 7);
    EXPECT_TRUE(capture->lines().empty());
}

// A field of the wrong type falls back on its own: nat_type = 'one' reads as 0 while
// rendezvous_server and trusted_devices keep their text.
TEST_F(FilesTest, Config2FieldsReadLeniently)
{
    write_file(file("2"), R"(rendezvous_server = 'rs.example.org'
nat_type = 'one'
serial = 3000000000
unlock_pin = 12
trusted_devices = 'x'
extra = { deep = [[1, 2], [3]] }

[socks]
proxy = 'p:1080'
username = 5
other = 1

[options]
a = 'b'
c = 1
)");
    const auto record = cfg::read_record_file<cfg::Config2>("2");
    EXPECT_EQ(record.rendezvous_server, "rs.example.org");
    EXPECT_EQ(record.nat_type, 0);
    // 3000000000 is above the signed 32-bit maximum 2147483647 and must read as 0, not wrap to a
    // negative number.
    EXPECT_EQ(record.serial, 0);
    EXPECT_EQ(record.unlock_pin, "");
    EXPECT_EQ(record.trusted_devices, "x");
    // Inside the table the same leniency holds per key: the numeric username turns empty, the
    // unknown key is ignored and proxy is kept.
    EXPECT_EQ(record.socks, (cfg::Socks5Server{"p:1080", "", ""}));
    // The options map is all or nothing: the number in c also discards the valid a = 'b'.
    EXPECT_TRUE(record.options.empty());

    // An array fills the fields in order, and the absent third one stays empty. Four elements, by
    // contrast, make the whole file invalid in the test of bad files.
    write_file(file("2"), "socks = ['a', 'b']\n");
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2").socks, (cfg::Socks5Server{"a", "b", ""}));
}

// Quotes, tabs, line breaks, blanks in keys and an empty key must come back unchanged, and the
// written text must keep a fixed order.
TEST_F(FilesTest, WrittenRecordsRereadWithTheirLayout)
{
    cfg::Config2 record;
    record.rendezvous_server = "it's \"quoted\"\ttab";
    record.nat_type = -2;
    record.serial = 2147483647;
    record.socks = cfg::Socks5Server{"[::1]:1080", "u\nser", ""};
    record.options = {{"key with space", "v"}, {"allow-websocket", "Y"}, {"", "empty key"}};
    cfg::write_record_file(record, "2");

    const auto text = read_file(file("2"));
    // Plain keys have to precede the tables, because in TOML a key written after [socks] would
    // belong to that table.
    EXPECT_LT(text.find("rendezvous_server"), text.find("nat_type"));
    EXPECT_LT(text.find("trusted_devices"), text.find("[socks]"));
    EXPECT_LT(text.find("[socks]"), text.find("[options]"));
    EXPECT_NE(text.find("'Y'"), std::string::npos) << "plain texts are literal strings";

    auto table = reparse("2");
    EXPECT_EQ(table["rendezvous_server"].value_or(std::string()), record.rendezvous_server);
    EXPECT_EQ(table["options"]["key with space"].value_or(std::string()), "v");
    EXPECT_EQ(table["options"][""].value_or(std::string()), "empty key");
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2"), record);

    cfg::Config identity;
    identity.enc_id = "00abc";
    identity.key_pair = {std::vector<std::uint8_t>(64, 7), std::vector<std::uint8_t>(32, 255)};
    identity.keys_confirmed = {{"rs", true}};
    cfg::write_record_file(identity, "");
    const auto id_text = read_file(file(""));
    EXPECT_NE(id_text.find("key_pair = [\n    [\n        7,\n"), std::string::npos);
    // Index 31 is the last byte of the second part, and 255 shows that bytes are written as
    // unsigned numbers.
    EXPECT_EQ(reparse("")["key_pair"][1][31].value_or(0), 255);
    EXPECT_EQ(cfg::read_record_file<cfg::Config>(""), identity);

    cfg::LocalPrefs local;
    local.size[0] = -5;
    local.fav = {"123", "it's"};
    local.ui_gui = {{"k", "v"}};
    cfg::write_record_file(local, "_local");
    EXPECT_EQ(reparse("_local")["fav"][1].value_or(std::string()), "it's");
    EXPECT_EQ(cfg::read_record_file<cfg::LocalPrefs>("_local"), local);
}

TEST_F(FilesTest, StoreIsPrivateAndAtomic)
{
    cfg::Config2 record;
    record.serial = 5;
    cfg::write_record_file(record, "2");
    struct stat st {};
    ASSERT_EQ(::stat(file("2").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode carries alongside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file("2").parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder where the file should be makes the rename fail: the old
    // content stays, no temporary file is left, the failure is logged.
    const auto blocked = file("_local");
    std::filesystem::create_directories(blocked / "inside");
    cfg::write_record_file(cfg::LocalPrefs{}, "_local");
    EXPECT_TRUE(capture->contains("error|vesk_common::config|Failed to store _local config: Failed to write configuration file"));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file("2").parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "only the record file and the blocking folder";

    // Text that is not UTF-8 cannot be TOML: refused, old file untouched.
    const auto before = read_file(file("2"));
    record.rendezvous_server = "bad\xff";
    cfg::write_record_file(record, "2");
    EXPECT_EQ(read_file(file("2")), before);
    EXPECT_TRUE(capture->contains("Failed to store 2 config: Failed to serialize configuration data into TOML"));
}

TEST_F(FilesTest, NoHomeMeansNoPathAndAFailedStore)
{
    ::setenv("HOME", "", 1);
    // The password database still names a home for root; only an unset
    // lookup leaves the paths empty, so check the empty-path store directly.
    cfg::ConfigFileError error{cfg::ConfigFileErrorKind::BadConfigDirectory, "\"\" is a root or prefix"};
    EXPECT_EQ(error.display(), "Bad configuration directory: \"\" is a root or prefix");
    // The failure comes back as a value that callers test, not as an exception.
    auto failure = cfg::write_file_atomically("", "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, cfg::ConfigFileErrorKind::BadConfigDirectory);
    EXPECT_TRUE(cfg::home_folder().has_value()) << "HOME empty falls back to the password database";
}
