// Stored, favourite and discovered peers, online answers and build switches
// of the stand-in core, driven through its C interface.

#include "core/stand_in.h"
#include "core/wire_abi.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using core_test::Mailbox;
using core_test::syncText;
using core_test::text;
using Json = nlohmann::ordered_json;

// Tests put a stored state or an answers file in place, make a call, and read its effect mostly
// from the global event stream that SetUp opens on events_. The message on a call's own port only
// tells that the call was answered; peer lists and online results arrive as named events. In the
// list events the "peers" field is itself JSON text and is parsed a second time. Events are
// numbered from the start of the test, so a second load of the same list has to ask for number 1.
class PeerListsTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        // The hook goes in before the stream is started, so that events have somewhere to go from
        // the first one on.
        store_post_object_hook(&Mailbox::post);
        events_ = core_test::newPort();
        wire_start_global_event_stream(events_, text("main"));
    }

    // Replaces the whole stored state, so it belongs before the calls that are to see it. The
    // directory is created first because ofstream does not create missing ones, and the temporary
    // stream is closed at the end of its statement, which leaves the file complete on return.
    static void seed(const char* state)
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json") << state;
    }

    // Each call gets a port of its own, so waiting for one message there means waiting for this
    // call's answer. The answer itself is dropped; a test that needs it, such as the one with
    // hasPassword, waits on the port itself.
    template <class F>
    static void call(F f)
    {
        const int64_t port = core_test::newPort();
        f(port);
        Mailbox::instance().waitFor(port, 1);
    }

    // The n-th global event of this name (0 the first), as JSON.
    Json event(const std::string& name, size_t n = 0)
    {
        // The closing quote is part of the search, so a name that merely begins with this one does
        // not match. It also relies on events being written without a space after the colon.
        const std::string needle = "\"name\":\"" + name + "\"";
        size_t seen = 0;
        // The first pass looks at what has already arrived. If the event is not there, the code
        // waits for one more message and looks through the whole list again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (const auto& m : Mailbox::instance().messages(events_)) {
                // The counter moves only on a matching name: with n = 1 the first match compares 0
                // with 1 and is passed over, and the second is returned.
                if (m.find(needle) != std::string::npos && seen++ == n) {
                    // Cuts from the first opening brace to the last closing one, dropping whatever
                    // the message has around the object.
                    return Json::parse(m.substr(m.find('{'), m.rfind('}') - m.find('{') + 1));
                }
            }
            // The next pass starts again at the first message, so matches already counted would
            // otherwise be counted twice.
            seen = 0;
            Mailbox::instance().waitFor(events_, Mailbox::instance().messages(events_).size() + 1);
        }
        // Becomes a JSON null, which callers can test with is_null before they use the event.
        return nullptr;
    }

    size_t count(const std::string& name)
    {
        size_t n = 0;
        for (const auto& m : Mailbox::instance().messages(events_)) {
            n += m.find("\"name\":\"" + name + "\"") != std::string::npos;
        }
        return n;
    }

    // Builds the list argument in the form the C interface takes. The length is fixed at creation,
    // so the loop fills exactly that many slots; an empty vector gives a list of length 0.
    static wire_StringList* texts(const std::vector<std::string>& items)
    {
        wire_StringList* list = new_StringList_0(static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            list->ptr[i] = text(items[i]);
        }
        return list;
    }

    int64_t events_ = 0;
};

TEST_F(PeerListsTest, RecentPeersComeNewestFirstInTheFullForm)
{
    // The two odd ids are deliberate: 999 is recent but has no record, and 000 has a record but is
    // not recent. The result is 222 and 111 from the recent list, 999 left out, and 000 added at
    // the end.
    seed(R"({"peers": {
        "111": {"info": {"username": "ann", "hostname": "lab", "platform": "Windows"},
                "options": {"alias": "Office", "force-always-relay": "Y"}, "tags": ["a", "b"], "hash": "secret"},
        "222": {},
        "000": {"options": {"alias": "Old"}}},
      "recent": ["222", "111", "999"], "fav": ["111", "333"]})");
    call([](int64_t p) { wire_main_load_recent_peers(p); });
    const Json recent = event("load_recent_peers");
    // Stops here when no event came, since indexing a null value throws.
    ASSERT_FALSE(recent.is_null());
    EXPECT_EQ(recent["ids"], "222,111,000") << "recent order, then stored peers by id; no record, no entry";
    const Json peers = Json::parse(recent["peers"].get<std::string>());
    ASSERT_EQ(peers.size(), 3u);
    // Comparing the dumped text also fixes the order of the fields, which ordered_json keeps as
    // received. Two values differ from the stored record: the hash "secret" comes out empty, and
    // the option "Y" becomes "true".
    EXPECT_EQ(peers[1].dump(),
              R"({"id":"111","hash":"","password":"","username":"ann","hostname":"lab","platform":"Windows",)"
              R"("alias":"Office","tags":["a","b"],"forceAlwaysRelay":"true","rdpPort":"","rdpUsername":"",)"
              R"("loginName":"","device_group_name":"","same_server":null})")
        << "the remembered hash stays in the core";
    // The record of 222 is an empty object, so this is the value for an option that was never set.
    EXPECT_EQ(peers[0]["forceAlwaysRelay"], "false");
    EXPECT_EQ(peers[2]["alias"], "Old");

    call([](int64_t p) { wire_main_load_fav_peers(p); });
    const Json fav = Json::parse(event("load_fav_peers")["peers"].get<std::string>());
    ASSERT_EQ(fav.size(), 2u);
    EXPECT_EQ(fav[0]["alias"], "Office");
    // A favourite without a record is still listed, unlike the recent id 999 above.
    EXPECT_EQ(fav[1]["id"], "333");
}

TEST_F(PeerListsTest, RemembersPasswordsAndForgetsThem)
{
    seed(R"({"peers": {"111": {"hash": "secret"}, "222": {}}, "recent": ["111", "222"]})");
    // Returns the raw answer, which the checks search for "true" or "false".
    const auto hasPassword = [](const char* id) {
        const int64_t port = core_test::newPort();
        wire_main_peer_has_password(port, text(id));
        return Mailbox::instance().waitFor(port, 1).front();
    };
    EXPECT_NE(hasPassword("111").find("true"), std::string::npos);
    EXPECT_NE(hasPassword("222").find("false"), std::string::npos);
    call([](int64_t p) { wire_main_forget_password(p, text("111")); });
    // The record still exists at this point; only its password is gone. Removing the peer itself
    // is tested next.
    EXPECT_NE(hasPassword("111").find("false"), std::string::npos);

    call([](int64_t p) { wire_main_set_peer_alias(p, text("222"), text("Desk")); });
    call([](int64_t p) { wire_main_remove_peer(p, text("111")); });
    call([](int64_t p) { wire_main_load_recent_peers(p); });
    // The first load of recent peers in this test, so the event's default number 0 is the right
    // one, although other calls came before it.
    const Json peers = Json::parse(event("load_recent_peers")["peers"].get<std::string>());
    // Removing 111 also takes it out of the recent result, which leaves 222 with its new alias.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]["alias"], "Desk");
}

TEST_F(PeerListsTest, DiscoveredPeersComeFromTheAnswersAndCanBeRemoved)
{
    core_test::writeAnswers(R"({"peer_lists": {"discovered": [
        {"id": "501", "hostname": "printer-pc", "platform": "Linux"}, {"id": "502"}]}})");
    call([](int64_t p) { wire_main_load_lan_peers(p); });
    EXPECT_EQ(Json::parse(event("load_lan_peers")["peers"].get<std::string>()).size(), 2u);

    // The removal comes before the new discovery, because the test is about a removed peer staying
    // away although the answers file still lists it.
    call([](int64_t p) { wire_main_remove_discovered(p, text("501")); });
    call([](int64_t p) { wire_main_discover(p); });
    // The discovery's finds come a little later, without the removed peer.
    const Json again = event("load_lan_peers", 1);
    ASSERT_FALSE(again.is_null());
    const Json peers = Json::parse(again["peers"].get<std::string>());
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]["id"], "502");
}

TEST_F(PeerListsTest, OnlineQueriesSplitTheAskedIds)
{
    // Id 4 is online but is never asked for, so it must not show up in the result. Asking for 1, 2
    // and 3 gives "2" as online and "1,3" as offline, in the order asked.
    core_test::writeAnswers(R"({"peer_lists": {"online": ["2", "4"]}})");
    call([](int64_t p) { wire_query_onlines(p, texts({"1", "2", "3"})); });
    const Json answer = event("callback_query_onlines");
    EXPECT_EQ(answer["onlines"], "2");
    EXPECT_EQ(answer["offlines"], "1,3");
    call([](int64_t p) { wire_query_onlines(p, texts({})); });
    // Even an empty query sends an event, with both fields empty, so whoever asked is not left
    // waiting.
    const Json empty = event("callback_query_onlines", 1);
    EXPECT_EQ(empty["onlines"], "");
    EXPECT_EQ(empty["offlines"], "");
}

TEST_F(PeerListsTest, BuildSwitchesAnswerFromTheBuildArea)
{
    // Called once without and once with the build area, so both runs ask the same questions in the
    // same order. The expected lists are matched by position.
    const auto answers = [] {
        return std::vector<std::string>{
            syncText(wire_is_custom_client()),
            syncText(wire_is_disable_ab()),
            syncText(wire_is_disable_account()),
            syncText(wire_is_disable_group_panel()),
            syncText(wire_main_is_option_fixed(text("peer-tab-index"))),
            syncText(wire_main_is_option_fixed(text("peer-sorting"))),
            syncText(wire_main_get_buildin_option(text("hide-username-on-card"))),
            syncText(wire_is_incoming_only()),
            syncText(wire_is_outgoing_only()),
            syncText(wire_is_disable_settings()),
            syncText(wire_plugin_feature_is_enabled()),
        };
    };
    // The seventh value is empty, not "false", because a built-in option answers with text.
    EXPECT_EQ(answers(), (std::vector<std::string>{"false", "false", "false", "false", "false", "false", "", "false",
                                                   "false", "false", "false"}))
        << "a plain build without the keys";
    core_test::writeAnswers(R"({"build": {"custom_client": true, "disable_ab": true, "disable_account": true,
        "disable_group_panel": true, "fixed_options": ["peer-tab-index"],
        "buildin_options": {"hide-username-on-card": "Y"}, "incoming_only": true, "outgoing_only": true,
        "disable_settings": true, "plugin_feature": true}})");
    // The sixth value stays "false": fixed_options names only peer-tab-index, so peer-sorting is
    // not fixed. It shows that the list is searched by name and does not switch on every option.
    EXPECT_EQ(answers(), (std::vector<std::string>{"true", "true", "true", "true", "true", "false", "Y", "true",
                                                   "true", "true", "true"}));
}

} // namespace
