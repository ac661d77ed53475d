/*
 * Tests the configuration records through their accessors: floors and defaults, the layers of
 * settings, sealing of stored secrets, and concurrent updates. Loaded records stay in memory for
 * the process, so a test plants its file before the first accessor call or resets the state in
 * between. Modification times show whether a call rewrote the file. reparse shows what is stored,
 * while the accessors show what is in effect.
 */
#include "store_fixture.h"

#include <sys/stat.h>

#include <thread>

namespace cfg = vesk_common::config;
namespace ps = vesk_common::password_security;
using config_test::read_file;
using config_test::write_file;

class RecordsTest : public config_test::StoreTest {
protected:
    // Joins seconds and nanoseconds into one integer, so that two writes within the same second
    // can differ. The zeroed struct makes a missing file read as 0.
    static std::int64_t mtime_ns(const std::filesystem::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
};

TEST_F(RecordsTest, NoFileGivesDefaultsAndWritesNothing)
{
    EXPECT_EQ(cfg::Config::get_serial(), 3);
    EXPECT_EQ(cfg::Config::get_nat_type(), 0);
    EXPECT_EQ(cfg::read_option("anything"), "");
    EXPECT_TRUE(cfg::Config::get_options().empty());
    EXPECT_FALSE(std::filesystem::exists(file("2")));
}

// The reading is the larger of the stored value and 3: 0 and -5 give 3, while 4 and 100 come back
// as they are.
TEST_F(RecordsTest, SerialNeverReadsBelowThree)
{
    for (auto [stored, expected] : {std::pair{4, 4}, {0, 3}, {3, 3}, {-5, 3}, {100, 100}}) {
        cfg::Config::set_serial(stored);
        EXPECT_EQ(cfg::Config::get_serial(), expected) << stored;
    }
}

// Loading a plain pin writes it back sealed, recognisable by the prefix 01, and leaves the other
// fields as they were. The second half loads the sealed file again and expects no further write.
TEST_F(RecordsTest, PlainPinIsSealedOnceAtLoad)
{
    write_file(file("2"), "unlock_pin = '4321'\nnat_type = 1\n");
    EXPECT_EQ(cfg::Config::get_unlock_pin(), "4321");
    const auto stored = reparse("2")["unlock_pin"].value_or(std::string());
    EXPECT_EQ(stored.substr(0, 2), "01");
    EXPECT_EQ(reparse("2")["nat_type"].value_or(0), 1);

    const auto written = mtime_ns(file("2"));
    // Drops the loaded record so that the next call reads the file. The machine id is then
    // installed again, because sealed text opens only under the id it was sealed with.
    cfg::reset_process_state_for_tests();
    ps::set_machine_uid_provider([] { return std::optional<std::string>("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); });
    EXPECT_EQ(cfg::Config::get_unlock_pin(), "4321");
    EXPECT_EQ(mtime_ns(file("2")), written) << "a sealed file is not rewritten";
}

// set() returns whether anything changed. Equality of unordered maps ignores insertion order, so
// the reordered options count as the same record and no write follows.
TEST_F(RecordsTest, SetWholeRecordComparesFirst)
{
    cfg::Config2 record;
    record.options = {{"a", "1"}, {"b", "2"}};
    EXPECT_TRUE(cfg::Config2::set(record));
    cfg::Config2 reordered;
    reordered.options = {{"b", "2"}, {"a", "1"}};
    const auto written = mtime_ns(file("2"));
    EXPECT_FALSE(cfg::Config2::set(reordered));
    EXPECT_EQ(mtime_ns(file("2")), written);
}

// Reading prefers the override, then the stored option, then the default. Storing follows the same
// layers and keeps only what would make a difference.
TEST_F(RecordsTest, OptionLayers)
{
    cfg::default_settings().set("allow-websocket", "Y");
    cfg::override_settings().set("api-server", "https://fixed");
    cfg::Config::set_option("api-server", "https://mine");
    EXPECT_EQ(cfg::read_option("api-server"), "https://fixed");

    cfg::Config::set_option("allow-websocket", "N");
    EXPECT_EQ(cfg::read_option("allow-websocket"), "N");
    EXPECT_EQ(reparse("2")["options"]["allow-websocket"].value_or(std::string()), "N");
    // The stored N has to go away here, so the Y read next comes from the default layer and not
    // from the file.
    cfg::Config::set_option("allow-websocket", "Y");
    EXPECT_EQ(cfg::read_option("allow-websocket"), "Y");
    EXPECT_FALSE(reparse("2")["options"]["allow-websocket"]) << "a default value is not kept";

    const auto written = mtime_ns(file("2"));
    // An empty value for a key that is not stored changes nothing, so the file must not be
    // touched.
    cfg::Config::set_option("not-stored", "");
    EXPECT_EQ(mtime_ns(file("2")), written);

    // The bulk setter drops api-server because an override hides it, and allow-websocket because
    // it equals its default. The empty value is kept, since that key has neither an override nor a
    // default.
    cfg::Config::set_options({{"api-server", "x"}, {"allow-websocket", "Y"}, {"empty", ""}, {"k", "v"}});
    EXPECT_EQ(cfg::Config2::get().options, (std::unordered_map<std::string, std::string>{{"empty", ""}, {"k", "v"}}));
    // get_options() merges the layers, so the two dropped keys reappear with their effective
    // values.
    const auto all = cfg::Config::get_options();
    EXPECT_EQ(all.at("api-server"), "https://fixed");
    EXPECT_EQ(all.at("allow-websocket"), "Y");
    EXPECT_EQ(all.at("k"), "v");
    cfg::Config::set_options({});
    EXPECT_TRUE(cfg::Config2::get().options.empty());
}

// The proxy follows the same layers as the options, but is compared and replaced as one unit of
// address, user name and password.
TEST_F(RecordsTest, ProxyLayers)
{
    cfg::default_settings().set("proxy-url", "socks5://d:1080");
    cfg::default_settings().set("proxy-username", "du");
    cfg::default_settings().set("proxy-password", "dp");
    cfg::Config::set_socks(cfg::Socks5Server{"socks5://d:1080", "du", "dp"});
    EXPECT_FALSE(std::filesystem::exists(file("2"))) << "the default already gives it";
    // One differing field is enough to store the whole proxy, and its password is sealed on the
    // way to the file.
    cfg::Config::set_socks(cfg::Socks5Server{"socks5://d:1080", "du", "other"});
    EXPECT_EQ(cfg::Config::get_socks()->password, "other");
    EXPECT_EQ(reparse("2")["socks"]["password"].value_or(std::string()).substr(0, 2), "01");
    // Clearing the stored proxy uncovers the default one again.
    cfg::Config::set_socks(std::nullopt);
    EXPECT_EQ(cfg::Config::get_socks(), (cfg::Socks5Server{"socks5://d:1080", "du", "dp"}));

    cfg::override_settings().set("proxy-url", "socks5://fixed");
    // An override of the address alone does not borrow the default user name and password; both
    // read as empty.
    EXPECT_EQ(cfg::Config::get_socks(), (cfg::Socks5Server{"socks5://fixed", "", ""}));
    // While an override is in force, a newly set proxy is not stored.
    cfg::Config::set_socks(cfg::Socks5Server{"mine", "", ""});
    EXPECT_FALSE(cfg::Config2::get().socks);
}

// The first accessor call loads the plain file, seals id and password and writes the record back.
// The id moves to enc_id, and the unknown key disappears because only known fields are written.
TEST_F(RecordsTest, IdentityFromPlainFileIsSealedAndIdMovesToEncId)
{
    write_file(file(""), "id = '123456789'\npassword = 'open sesame'\nsalt = 'abcdef'\nunknown = 1\n");
    EXPECT_EQ(cfg::Config::get_id(), "123456789");
    EXPECT_EQ(cfg::Config::get_permanent_password(), "open sesame");
    auto table = reparse("");
    EXPECT_FALSE(table["id"]);
    EXPECT_FALSE(table["unknown"]);
    EXPECT_EQ(ps::open_config_string(table["enc_id"].value_or(std::string())).text, "123456789");
    EXPECT_EQ(ps::open_config_string(table["password"].value_or(std::string())).text, "open sesame");
}

// Parts of 2 and 1 bytes, three parts, and 256, which does not fit a byte, are all unusable. A new
// pair of 64 and 32 bytes takes their place.
TEST_F(RecordsTest, KeyPairOfWrongShapeIsReplaced)
{
    for (const char* key_pair : {"[[1, 2], [3]]", "[[], [], []]", "[[256], [1]]"}) {
        SCOPED_TRACE(key_pair);
        // The reset comes before the file is planted, so that the accessor loads this round's file
        // and not the record kept from the last round.
        cfg::reset_process_state_for_tests();
        ps::set_machine_uid_provider([] { return std::optional<std::string>("machine"); });
        write_file(file(""), std::string("enc_id = ''\nkey_pair = ") + key_pair + "\n");
        const auto pair = cfg::Config::get_key_pair();
        EXPECT_EQ(pair.first.size(), 64u);
        EXPECT_EQ(pair.second.size(), 32u);
        // A second call must return the pair just made and not generate another.
        EXPECT_EQ(cfg::Config::get_key_pair(), pair);
        cfg::reset_process_state_for_tests();  // waits for the background store
        EXPECT_EQ(cfg::read_record_file<cfg::Config>("").key_pair, pair);
    }
}

TEST_F(RecordsTest, SaltAndConfirmation)
{
    const auto salt = cfg::Config::get_salt();
    ASSERT_EQ(salt.size(), 6u);
    // npos means that every character is from the set, which leaves out 0, 1, l and o.
    EXPECT_EQ(salt.find_first_not_of("23456789abcdefghijkmnpqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(cfg::Config::get_salt(), salt);

    cfg::Config record = cfg::Config::get();
    record.key_confirmed = true;
    record.keys_confirmed = {{"rs", true}};
    EXPECT_TRUE(cfg::Config::set(record));
    EXPECT_FALSE(cfg::Config::set(record));
    // Confirming again leaves the keys_confirmed map alone, whereas withdrawing the confirmation
    // empties it, in memory and in the file.
    cfg::Config::set_key_confirmed(true);
    EXPECT_EQ(cfg::Config::get().keys_confirmed.size(), 1u);
    cfg::Config::set_key_confirmed(false);
    EXPECT_TRUE(cfg::Config::get().keys_confirmed.empty());
    EXPECT_TRUE(reparse("")["keys_confirmed"].as_table()->empty());
}

TEST_F(RecordsTest, HostNameAsIdOnlyWithExactY)
{
    cfg::builtin_settings().set("allow-hostname-as-id", "y");
    auto numeric = cfg::Config::generate_id();
    // A machine may offer nothing to build a numeric id from, so the digits are checked only if
    // there is an id.
    if (numeric) {
        EXPECT_EQ(numeric->find_first_not_of("0123456789"), std::string::npos);
    }
    cfg::builtin_settings().set("allow-hostname-as-id", "Y");
    // One byte is held back from gethostname, so the zeroed buffer stays terminated even if the
    // name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string expected(host);
    std::replace(expected.begin(), expected.end(), ' ', '-');
    EXPECT_EQ(cfg::Config::generate_id(), expected);
}

TEST_F(RecordsTest, LocalOptions)
{
    write_file(file("_local"), "remote_id = '42'\nsize = [1, 2, 3]\nfav = ['a']\nextra = 'x'\n[options]\nlang = 'fr'\n");
    cfg::default_local_settings().set("theme", "dark");
    EXPECT_EQ(cfg::LocalPrefs::get_option("lang"), "fr");
    EXPECT_EQ(cfg::LocalPrefs::get_option("theme"), "dark");
    // A different value goes in first, so the return to dark has to undo something.
    cfg::LocalPrefs::set_option("theme", "light");
    cfg::LocalPrefs::set_option("theme", "dark");
    EXPECT_EQ(cfg::LocalPrefs::get_option("theme"), "dark");
    cfg::default_local_settings().set("lang", "de");
    // The word "default" is stored as an empty text. That entry still hides the default layer, so
    // the option reads as empty and not as 'de'.
    cfg::LocalPrefs::set_option("lang", "default");
    EXPECT_EQ(cfg::LocalPrefs::get_option("lang"), "");
    auto table = reparse("_local");
    EXPECT_EQ(table["remote_id"].value_or(std::string()), "42");
    EXPECT_EQ(table["size"][0].value_or(-1), 0) << "three numbers are not a size";
    EXPECT_EQ(table["fav"][0].value_or(std::string()), "a");
    EXPECT_FALSE(table["extra"]);
    // The fallback "?" tells a stored empty text from an absent key.
    EXPECT_EQ(table["options"]["lang"].value_or(std::string("?")), "");
    cfg::override_local_settings().set("enable-udp-punch", "N");
    cfg::LocalPrefs::set_option("enable-udp-punch", "Y");
    EXPECT_EQ(cfg::LocalPrefs::get_option("enable-udp-punch"), "N");
}

// Each thread sets ten keys of its own, and every set changes the one shared options map. An
// update that worked from a stale copy would erase another thread's key, so all 4 x 10 = 40
// entries must be present in memory and in the file.
TEST_F(RecordsTest, ConcurrentSettersLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                std::string key = std::to_string(t);
                key.append("_").append(std::to_string(i));
                cfg::Config::set_option("k" + key, "v");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(cfg::Config2::get().options.size(), 40u);
    EXPECT_EQ(cfg::read_record_file<cfg::Config2>("2").options.size(), 40u);
}

// The id is already in its sealed form, so loading only opens it and must leave the file as it is.
TEST_F(RecordsTest, SealedIdIsRestoredWithoutRewrite)
{
    const auto enc_id = ps::seal_config_string("987654321", 128);
    write_file(file(""), "enc_id = '" + enc_id + "'\nsalt = 'abcdef'\n");
    const auto before = mtime_ns(file(""));
    EXPECT_EQ(cfg::Config::get_id(), "987654321");
    EXPECT_EQ(mtime_ns(file("")), before);
}

TEST_F(RecordsTest, IdSealedElsewhereIsReplaced)
{
    // Seals under a different machine id and then switches back, which gives an enc_id that the
    // current id cannot open.
    ps::set_machine_uid_provider([] { return std::optional<std::string>("the-other-machine"); });
    const auto foreign = ps::seal_config_string("111111111", 128);
    ps::set_machine_uid_provider([] { return std::optional<std::string>("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); });
    write_file(file(""), "enc_id = '" + foreign + "'\n");
    const auto id = cfg::Config::get_id();
    EXPECT_NE(id, "111111111") << "never the value of another machine";
    // A replacement id depends on a hardware address. Where there is none the id stays empty and
    // the failure is logged, so the test accepts either outcome according to the machine it runs
    // on.
    if (cfg::first_hardware_address()) {
        EXPECT_EQ(id, cfg::Config::numeric_id().value());
        EXPECT_EQ(ps::open_config_string(reparse("")["enc_id"].value_or(std::string())).text, id);
    } else {
        EXPECT_EQ(id, "");
        EXPECT_TRUE(capture->contains("error|vesk_common::config|Failed to generate new id"));
    }
}
