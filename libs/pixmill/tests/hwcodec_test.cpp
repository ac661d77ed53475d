/*
 * Checks how hardware codec records are read, written, cached and stored, first as plain text
 * conversions and then through a state object that writes to disk. The parsing tests compare whole
 * records or expect a refusal, and the JSON tests also feed the written text back to the parser.
 * The fixture tests run under a temporary home folder, hand text to a HwCodecState and look at the
 * cached record, the TOML file and the captured log lines. The last test covers the atomic file
 * write on its own.
 */
#include "pixmill/common/hwcodec.h"
#include "test_support/log_capture.h"

#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace {

using namespace pixmill::common::hwcodec;
namespace fs = std::filesystem;

// Leaves mc_name unset, which is what a parsed record is expected to hold even when the text gives
// one, so the result can be compared directly with parser output.
CodecInfo codec(std::string name, CodecFormat format, std::int32_t priority, HwDeviceType device)
{
    return CodecInfo{std::move(name), std::nullopt, format, priority, device};
}

// Returns the raw bytes, so that a comparison also notices changes in layout. A file that cannot
// be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using test_support::LogCapture;

TEST(ParseHwCodecConfig, AcceptedForms)
{
    // Shared by several cases below, which spell the same codec in different ways and must all
    // give an equal record.
    const auto vaapi_h264 = codec("h264_vaapi", CodecFormat::H264, 0, HwDeviceType::Vaapi);
    const auto cuda_vp9 = codec("vp9_cuda", CodecFormat::VP9, -5, HwDeviceType::Cuda);
    struct Case {
        const char* name;
        std::string text;
        HwCodecConfig expected;
    };
    // The expected records are filled by position: signature, ram_encode, ram_decode. The cases
    // show that missing keys take their defaults, that records and codecs may be objects or
    // positional arrays, and that a name may also be an object with a single null value, so
    // {"VP9":null} reads like "VP9".
    const Case cases[] = {
        {"empty array", "[]", {}},
        {"empty object", "{}", {}},
        {"blanks around tokens", " \t\r\n{ \"signature\" : 7 }\n", {7, {}, {}}},
        {"only ram_decode",
         R"({"ram_decode":[{"name":"h264_vaapi","format":"H264","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}]})",
         {0, {}, {vaapi_h264}}},
        {"keys in any order, unknown keys and mc_name skipped",
         R"({"ram_encode":[{"hwdevice":"AV_HWDEVICE_TYPE_CUDA","mc_name":"x","priority":-5,"extra":{"a":[1]},"format":"VP9","name":"vp9_cuda"}],"other":null,"signature":1})",
         {1, {cuda_vp9}, {}}},
        {"names as objects with a null value",
         R"([2,[["vp9_cuda",{"VP9":null},-5,{"AV_HWDEVICE_TYPE_CUDA":null}]]])", {2, {cuda_vp9}, {}}},
        {"array with all three", R"([3,[],[["h264_vaapi","H264",0,"AV_HWDEVICE_TYPE_VAAPI"]]])",
         {3, {}, {vaapi_h264}}},
        {"largest signature and priority bounds",
         R"({"signature":18446744073709551615,"ram_encode":[["a","AV1",2147483647,"AV_HWDEVICE_TYPE_VULKAN"],["b","H265",-2147483648,"AV_HWDEVICE_TYPE_NONE"]]})",
         {std::numeric_limits<std::uint64_t>::max(),
          {codec("a", CodecFormat::AV1, std::numeric_limits<std::int32_t>::max(), HwDeviceType::Vulkan),
           codec("b", CodecFormat::H265, std::numeric_limits<std::int32_t>::min(), HwDeviceType::None)},
          {}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_hwcodec_config(c.text);
        // Stops at the first refused text, since value() is needed on the next line; the case name
        // tells which one it was.
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text;
        EXPECT_EQ(parsed.value(), c.expected) << c.name;
    }
}

TEST(ParseHwCodecConfig, RefusedTexts)
{
    // A valid entry, so that in the case using it the trailing comma is the only reason for the
    // refusal.
    const char* entry = R"({"name":"n","format":"H264","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_NONE"})";
    // Most texts differ from an accepted form in one point. The numbers sit just outside their
    // range: 2147483648 is one above the largest 32-bit priority, -2147483649 one below the
    // smallest, and 18446744073709551616 is 2^64, one above the largest signature. Names are case
    // sensitive, so "vp9" is refused where "VP9" is read. The empty text and "null" are refused
    // here, although HwCodecState takes both as a request for the default record.
    const std::string cases[] = {
        "",
        "null",
        "not json",
        "\xEF\xBB\xBF{}",
        "{} x",
        R"({"signature":1,"signature":2})",
        R"({"ram_encode":[{"name":"n","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",  // no priority
        R"({"ram_encode":[{"name":"n","name":"m","format":"H264","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
        R"({"ram_encode":[["n","vp9",0,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[["n","VP9",0,"AV_HWDEVICE_TYPE_NONE",1]]})",
        R"({"ram_encode":[["n","VP9",0]]})",
        R"({"ram_encode":[["n",{"VP9":1},0,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[["n",{"VP9":null,"H264":null},0,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[["n","VP9",0,"AV_HWDEVICE_TYPE_UNKNOWN"]]})",
        R"({"ram_encode":[["n","VP9",2147483648,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[["n","VP9",-2147483649,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[["n","VP9",1.0,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"ram_encode":[[1,"VP9",0,"AV_HWDEVICE_TYPE_NONE"]]})",
        R"({"signature":-1})",
        R"({"signature":1e2})",
        R"({"signature":18446744073709551616})",
        R"({"signature":"1"})",
        R"({"ram_encode":null})",
        std::string("{\"ram_encode\":[") + entry + ",]}",
        "[1,[],[],[]]",
        "\"text\"",
        "42",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_hwcodec_config(text).ok()) << text;
    }
}

TEST(HwCodecJson, PrettyAndCompactForms)
{
    // The quotes in the name make the writer escape them in both layouts.
    HwCodecConfig config{5, {codec("h264_\"q\"", CodecFormat::H264, -5, HwDeviceType::Qsv)}, {}};
    // Set only to show that the writer leaves it out: neither expected text below has an mc_name
    // key.
    config.ram_encode[0].mc_name = "never written";
    EXPECT_EQ(hwcodec_config_to_json(config, true),
              "{\n"
              "  \"signature\": 5,\n"
              "  \"ram_encode\": [\n"
              "    {\n"
              "      \"name\": \"h264_\\\"q\\\"\",\n"
              "      \"format\": \"H264\",\n"
              "      \"priority\": -5,\n"
              "      \"hwdevice\": \"AV_HWDEVICE_TYPE_QSV\"\n"
              "    }\n"
              "  ],\n"
              "  \"ram_decode\": []\n"
              "}");
    // The compact form has the same keys in the same order, without blanks or line breaks.
    EXPECT_EQ(hwcodec_config_to_json(config, false),
              R"({"signature":5,"ram_encode":[{"name":"h264_\"q\"","format":"H264","priority":-5,"hwdevice":"AV_HWDEVICE_TYPE_QSV"}],"ram_decode":[]})");

    // What is written reads back as the same record (less mc_name).
    HwCodecConfig big{std::numeric_limits<std::uint64_t>::max(), {},
                      {codec("x", CodecFormat::AV1, -5, HwDeviceType::VideoToolbox)}};
    // The largest 64-bit signature would lose digits if either direction went through a double, so
    // it must come back exact from both layouts.
    for (const bool pretty : {true, false}) {
        const auto back = parse_hwcodec_config(hwcodec_config_to_json(big, pretty));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value(), big);
    }
    // The text never carried mc_name, so the original must drop it before the two records can be
    // equal.
    config.ram_encode[0].mc_name.reset();
    EXPECT_EQ(parse_hwcodec_config(hwcodec_config_to_json(config, true)).value(), config);
}

TEST(HwCodecJson, EveryNameRoundTrips)
{
    // Walks the enumerators by number. The bounds 5 and 12 are written by hand, so a value
    // numbered past them is not covered until they are raised.
    for (int i = 0; i < 5; ++i) {
        const auto f = static_cast<CodecFormat>(i);
        EXPECT_EQ(codec_format_from_name(codec_format_name(f)), f);
    }
    for (int i = 0; i < 12; ++i) {
        const auto d = static_cast<HwDeviceType>(i);
        EXPECT_EQ(hw_device_type_from_name(hw_device_type_name(d)), d);
    }
    // A round trip alone would also pass with a wrong but consistent spelling, so one name is
    // pinned to its literal text.
    EXPECT_STREQ(hw_device_type_name(HwDeviceType::MediaCodec), "AV_HWDEVICE_TYPE_MEDIACODEC");
    EXPECT_EQ(codec_format_from_name("vp9"), std::nullopt);
}

// Gives each test its own state object and paths below the temporary home, so that a test neither
// sees another's cache nor touches the user's real configuration.
class HwCodecStateTest : public test_support::TempHomeTest {
protected:
    fs::path config_dir() const { return home() / ".config" / "Pellora"; }
    fs::path file() const { return config_dir() / "Pellora_hwcodec.toml"; }
    // The record is stored as JSON text inside the TOML key "config". A missing key gives a marker
    // that no expected text equals, so the comparison fails with a readable message.
    std::string stored_config() const
    {
        const auto table = toml::parse_file(file().string());
        return table["config"].value_or(std::string("<missing>"));
    }

    HwCodecState state_;
};

TEST_F(HwCodecStateTest, StoresLogsAndCachesAConfiguration)
{
    // Must exist before the call that logs, since the exact list of lines is compared at the end.
    LogCapture log("pixmill::common::hwcodec");
    EXPECT_FALSE(state_.config_set());
    EXPECT_EQ(state_.get_hwcodec_config(), std::nullopt);

    // Carries an mc_name on purpose: the cached record, the stored text and the debug line must
    // all be without it.
    const std::string text =
        R"({"signature":9,"ram_encode":[{"name":"hevc_vaapi","mc_name":"m","format":"H265","priority":3,"hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}]})";
    state_.set_hwcodec_config(text, config_dir(), "Pellora");

    const HwCodecConfig expected{9, {codec("hevc_vaapi", CodecFormat::H265, 3, HwDeviceType::Vaapi)}, {}};
    EXPECT_TRUE(state_.config_set());
    EXPECT_EQ(state_.get_hwcodec_config(), expected);
    EXPECT_EQ(stored_config(), hwcodec_config_to_json(expected, true));
    EXPECT_EQ(hwcodec_file_path(config_dir(), "Pellora"), file());

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask removes the file type bits from st_mode, leaving the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // Only the file itself: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);

    const std::vector<std::string> lines = {
        "info|set hwcodec config",
        "debug|HwCodecConfig { signature: 9, ram_encode: [CodecInfo { name: \"hevc_vaapi\", mc_name: None, "
        "format: H265, priority: 3, hwdevice: AV_HWDEVICE_TYPE_VAAPI }], ram_decode: [] }",
    };
    // Compares the whole list, so an additional line or a changed order fails too. Each entry is
    // the level, a bar and the message.
    EXPECT_EQ(log.lines(), lines);
}

TEST_F(HwCodecStateTest, EmptyNullAndEmptyArrayGiveTheDefaultRecord)
{
    for (const char* text : {"", "null", " null\n", "[]"}) {
        HwCodecState state;
        // Stores a different record first. Without it, a call that did nothing would leave the
        // file of the previous round, which already holds the default text.
        state.set_hwcodec_config(R"({"signature":4})", config_dir(), "Pellora");
        state.set_hwcodec_config(text, config_dir(), "Pellora");
        // A default record counts as set, unlike the state before the first call, where
        // get_hwcodec_config() gives nothing.
        EXPECT_TRUE(state.config_set()) << text;
        EXPECT_EQ(state.get_hwcodec_config(), HwCodecConfig{}) << text;
        EXPECT_EQ(stored_config(), "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}") << text;
    }
}

TEST_F(HwCodecStateTest, UnreadableTextKeepsThePreviousRecordAndFile)
{
    // Before anything was set, an unreadable text sets nothing.
    state_.set_hwcodec_config("{broken", config_dir(), "Pellora");
    EXPECT_FALSE(state_.config_set());
    EXPECT_FALSE(fs::exists(file()));

    state_.set_hwcodec_config(R"([11,[["av1_nvenc","AV1",1,"AV_HWDEVICE_TYPE_CUDA"]]])", config_dir(), "Pellora");
    // Taken after a good record was stored; each bad text must leave both the file bytes and the
    // cached record equal to these.
    const auto before = read_file(file());
    const auto record = state_.get_hwcodec_config();
    ASSERT_TRUE(record.has_value());

    // Created after the earlier calls, so the count below covers just the three refused texts, one
    // warning each.
    LogCapture log("pixmill::common::hwcodec");
    for (const char* bad : {"not json", R"({"ram_encode":[["n","vp9",0,"AV_HWDEVICE_TYPE_NONE"]]})",
                            R"({"signature":1,"signature":1})"}) {
        state_.set_hwcodec_config(bad, config_dir(), "Pellora");
        EXPECT_EQ(state_.get_hwcodec_config(), record) << bad;
        EXPECT_EQ(read_file(file()), before) << bad;
    }
    ASSERT_EQ(log.lines().size(), 3U);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(log.lines()[0].rfind("warning|Ignoring an unreadable hwcodec config", 0), 0U);
}

TEST_F(HwCodecStateTest, StoreFailureIsLoggedAndTheCacheStillUpdated)
{
    fs::create_directories(config_dir().parent_path());
    // A regular file at the folder's path makes storing fail whatever rights the test runs with,
    // which removing permissions would not do for root.
    std::ofstream(config_dir()) << "a file where the folder should be";
    // The failed store is reported under a different logger name from the one used for the other
    // messages.
    LogCapture log("vesk_common::config");

    state_.set_hwcodec_config(R"({"signature":3})", config_dir(), "Pellora");
    EXPECT_EQ(state_.get_hwcodec_config(), (HwCodecConfig{3, {}, {}}));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("error|Failed to store _hwcodec config: ", 0), 0U);
}

TEST_F(HwCodecStateTest, ProcessWideStateIsTheOneTheFunctionsUse)
{
    // Goes through the free functions, then asks hwcodec_state() directly to show that they share
    // one object. The second name given also decides the file name, here "Other_hwcodec.toml".
    set_hwcodec_config(R"({"signature":21})", config_dir(), "Other");
    EXPECT_EQ(get_hwcodec_config(), (HwCodecConfig{21, {}, {}}));
    EXPECT_TRUE(hwcodec_state().config_set());
    EXPECT_TRUE(fs::exists(config_dir() / "Other_hwcodec.toml"));
}

TEST(WriteFileAtomically, ReplacesTheWholeFile)
{
    test_support::TempDir dir;
    // The folder "sub" does not exist yet, so the first write must create it.
    const auto path = dir.path() / "sub" / "record.toml";
    ASSERT_TRUE(write_file_atomically(path, "first version, rather long\n").ok());
    // The second text is shorter than the first, so writing over the old file without truncating
    // it would leave a visible tail.
    ASSERT_TRUE(write_file_atomically(path, "second\n").ok());
    EXPECT_EQ(read_file(path), "second\n");
    // A single entry in the folder means that no temporary file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

} // namespace
