/*
 * Checks how config strings are sealed for storage and opened again, and how temporary passwords
 * and the hide_cm flag follow the options. A sealed value is a two-character version prefix plus
 * Base64 of a libsodium secretbox, keyed from the machine id or, without one, from the stored key
 * pair. Opening returns the text with two flags, was_sealed and needs_store, and the legacy test
 * follows the second through to a rewritten file. The fixture fixes the machine id until a test
 * swaps the provider.
 */
#include "store_fixture.h"

#include <sodium.h>

namespace cfg = vesk_common::config;
namespace ps = vesk_common::password_security;

class SealingTest : public config_test::StoreTest {};

TEST_F(SealingTest, SealedValuesOpenAndUseFreshNonces)
{
    const std::string plain = "pässwörd";
    const auto a = ps::seal_config_string(plain, 128);
    const auto b = ps::seal_config_string(plain, 128);
    EXPECT_EQ(a.substr(0, 2), "01");
    EXPECT_NE(a, b) << "one nonce per value, never reused";
    for (const auto& sealed : {a, b}) {
        const auto opened = ps::open_config_string(sealed);
        EXPECT_EQ(opened.text, plain);
        EXPECT_TRUE(opened.was_sealed);
        EXPECT_FALSE(opened.needs_store);
    }
}

TEST_F(SealingTest, PlainAndShortValues)
{
    struct Case {
        std::string stored;
        bool needs_store;
    };
    // Text that cannot be a box counts as plain and comes back unchanged. In 0012345678 the eight
    // characters after the prefix decode to 6 bytes, less than the 16-byte tag; the 22 letters
    // after 01 in the last case stand for at most 16 bytes, less than the 40 that nonce and tag
    // take. Empty text has nothing to protect, so it asks for no store.
    for (const Case& c : {Case{"", false}, Case{"0", true}, Case{"00", true}, Case{"01", true},
                          Case{"00not base64!", true}, Case{"hunter2", true},
                          Case{"0012345678", true}, Case{"01ABCDEFGHIJKLMNOPQRSTUV", true}}) {
        SCOPED_TRACE(c.stored);
        const auto opened = ps::open_config_string(c.stored);
        EXPECT_EQ(opened.text, c.stored);
        EXPECT_FALSE(opened.was_sealed);
        EXPECT_EQ(opened.needs_store, c.needs_store);
    }
    EXPECT_EQ(ps::seal_config_string("", 128), "");
}

TEST_F(SealingTest, LengthBoundCountsCharacters)
{
    EXPECT_NE(ps::seal_config_string(std::string(128, 'a'), 128), "");
    EXPECT_EQ(ps::seal_config_string(std::string(129, 'a'), 128), "");
    std::string wide;
    for (int i = 0; i < 128; ++i) {
        // Two UTF-8 bytes for one character: wide ends at 256 bytes but 128 characters, so a limit
        // counted in bytes would refuse it.
        wide += "\xC3\xA9";
    }
    EXPECT_EQ(ps::open_config_string(ps::seal_config_string(wide, 128)).text, wide);
}

TEST_F(SealingTest, DuplicateSealIsRefusedAndLogged)
{
    const auto sealed = ps::seal_config_string("x", 128);
    // A second seal would open to another sealed string instead of the text, so the input comes
    // back as it was.
    EXPECT_EQ(ps::seal_config_string(sealed, 128), sealed);
    EXPECT_TRUE(capture->contains("error|vesk_common::password_security|Duplicate encryption!"));
}

TEST_F(SealingTest, ValueThatDoesNotOpenIsAbsentNotTheSecret)
{
    auto sealed = ps::seal_config_string("secret-pin", 128);
    // Index 10 is the ninth Base64 character after the prefix and lies in the nonce, so the tag
    // check fails. Choosing between A and B makes sure the character really changes.
    sealed[10] = sealed[10] == 'A' ? 'B' : 'A';
    const auto opened = ps::open_config_string(sealed);
    // Unlike malformed text, a complete box that fails to open gives empty text, so its stored
    // form is not taken for the password.
    EXPECT_EQ(opened.text, "");
    EXPECT_FALSE(opened.was_sealed);

    // Sealed under another machine's key: absent as well.
    const auto foreign = ps::seal_config_string("other-machine", 128);
    ps::set_machine_uid_provider([] { return std::optional<std::string>("another-machine-id"); });
    EXPECT_EQ(ps::open_config_string(foreign).text, "");
    ASSERT_TRUE(capture->contains("warning|vesk_common::password_security|"));
    // The new machine id also contains other-machine, so the first check catches a logged id as
    // well as a logged secret.
    for (const auto& line : capture->lines()) {
        EXPECT_EQ(line.find("other-machine"), std::string::npos) << "never log the value: " << line;
        EXPECT_EQ(line.find(foreign), std::string::npos);
    }
}

// The first stored form: "00" + Base64(box) under one fixed nonce.
std::string legacy_seal(const std::string& plain, const std::string& key_source)
{
    // Must equal the nonce used for opening the 00 form, or the values made here would not open.
    static const unsigned char nonce[24] = {0x50, 0x65, 0x6c, 0x6c, 0x6f, 0x72, 0x61, 0x2d, 0x63, 0x6f, 0x6e, 0x66,
                                            0x69, 0x67, 0x2d, 0x6e, 0x6f, 0x6e, 0x63, 0x65, 0x2d, 0x76, 0x30, 0x30};
    unsigned char key[32] = {};
    // Short sources are padded with zero bytes and long ones cut at 32, so the last four of the
    // machine id's 36 characters play no part.
    std::memcpy(key, key_source.data(), std::min<std::size_t>(32, key_source.size()));
    std::vector<unsigned char> box(plain.size() + 16);
    crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key);
    // The length from libsodium counts the closing NUL, which pop_back removes below. For 1234 the
    // box is 20 bytes, the buffer 29 and the text 28 characters.
    std::string b64(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.pop_back();
    return "00" + b64;
}

TEST_F(SealingTest, LegacyValuesOpenAndAreRewrittenInTheNewForm)
{
    const std::string uid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const auto old = legacy_seal("1234", uid);
    const auto opened = ps::open_config_string(old);
    EXPECT_EQ(opened.text, "1234");
    EXPECT_TRUE(opened.was_sealed);
    EXPECT_TRUE(opened.needs_store);

    config_test::write_file(file("2"), "unlock_pin = '" + old + "'\n");
    EXPECT_EQ(cfg::Config::get_unlock_pin(), "1234");
    const auto stored = reparse("2")["unlock_pin"].value_or(std::string());
    EXPECT_EQ(stored.substr(0, 2), "01");
    EXPECT_EQ(ps::open_config_string(stored).text, "1234");
}

TEST_F(SealingTest, WithoutMachineIdTheKeyComesFromTheSecretHalf)
{
    ps::set_machine_uid_provider([] { return std::optional<std::string>(); });
    const auto sealed = ps::seal_config_string("proxy-pass", 128);
    ASSERT_EQ(sealed.substr(0, 2), "01");
    const auto pair = cfg::Config::get_key_pair();
    ASSERT_EQ(pair.first.size(), 64u);

    // Base64 text is longer than what it encodes, so its size is enough. For proxy-pass len is 24
    // nonce + 16 tag + 10 text = 50, which is why try_open takes off 40.
    std::vector<unsigned char> raw(sealed.size());
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), sealed.data() + 2, sealed.size() - 2, nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL), 0);
    auto try_open = [&](const std::vector<std::uint8_t>& source) {
        std::vector<unsigned char> out(len - 40);
        return crypto_secretbox_open_easy(out.data(), raw.data() + 24, len - 24, raw.data(), source.data()) == 0;
    };
    EXPECT_TRUE(try_open(std::vector<std::uint8_t>(pair.first.begin(), pair.first.begin() + 32)));
    EXPECT_FALSE(try_open(pair.second)) << "the public half must not be the key";
    EXPECT_EQ(ps::open_config_string(sealed).text, "proxy-pass");

    // Values an older version sealed under the public half still open.
    const std::string public_half(pair.second.begin(), pair.second.end());
    EXPECT_EQ(ps::open_config_string(legacy_seal("old", public_half)).text, "old");
}

TEST_F(SealingTest, TemporaryPasswordFollowsItsOptions)
{
    const auto first = ps::temporary_password();
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(first.find_first_of("01lo"), std::string::npos);
    EXPECT_EQ(ps::temporary_password(), first);

    cfg::Config::set_option("temporary-password-length", "10");
    cfg::Config::set_option("allow-numeric-one-time-password", "Y");
    ps::update_temporary_password();
    const auto numeric = ps::temporary_password();
    EXPECT_EQ(numeric.size(), 10u);
    EXPECT_EQ(numeric.find_first_not_of("0123456789"), std::string::npos);

    cfg::Config::set_option("allow-numeric-one-time-password", "y");
    // A leading zero is not accepted: 08 gives the default length of six, not eight.
    cfg::Config::set_option("temporary-password-length", "08");
    EXPECT_EQ(ps::new_temporary_password().size(), 6u);
}

TEST_F(SealingTest, HideCmNeedsAllThreeOptions)
{
    EXPECT_FALSE(ps::hide_cm());
    cfg::Config::set_option("approve-mode", "password");
    cfg::Config::set_option("allow-hide-cm", "Y");
    EXPECT_FALSE(ps::hide_cm());
    cfg::Config::set_option("verification-method", "use-permanent-password");
    EXPECT_TRUE(ps::hide_cm());
}
