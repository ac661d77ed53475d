// The stand-in's plugins over a loopback HTTP server: a signed index, and
// packages that are kept only when they match the index's digest.

#include "release_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <string>

namespace {

using core_test::syncText;
using core_test::text;
using core_test::writeFile;
using json = nlohmann::json;

// The fixture publishes a signed index of three plugins and their packages, and the answers file
// tells the core which key and index address to use. Tests then reload the list, install or remove
// plugins, and read the outcome from events, not from the answer on the call's port. Digests are
// computed here from the manifest text itself, so the manifest can be edited without updating a
// constant. One plugin is good, one has a package that does not match its digest, and one has no
// package address.
std::string sha256Hex(const std::string& data)
{
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two characters for each byte and one for the closing zero: 32 bytes need 65. The zero is
    // what ends the text when the array is turned into a string on return.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// The tests count on this content: two controls at one location, the default "1" for option k, and
// a single entry title.
const std::string kManifest = R"({"ui": {"host|main|settings|plugin": [
    {"t": "Checkbox", "c": {"key": "k", "text": "Keep"}},
    {"t": "Button", "c": {"key": "b", "text": "Say hello"}}]},
  "options": {"k": "1"}, "entries": ["Hello entry"]})";

// Keeps the signed index as text, so that a test can spoil one part of the site and publish the
// good one again.
class PluginsTest : public core_test::ReleaseTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, as the lines below use its site(), url() and key_.
        ReleaseTest::SetUp();
        writeFile(site() / "p.json", kManifest);
        // One extra space keeps the package valid JSON with the same meaning, so only the digest
        // can tell it from the good one.
        writeFile(site() / "q.json", kManifest + " ");
        const auto entry = [this](const char* id, const std::string& package, const std::string& digest) {
            json e = {{"source", {{"name", "test"}}},
                      {"meta", {{"id", id}, {"name", id}, {"version", "1.0"}, {"author", "a"}}},
                      {"sha256", digest}};
            // An empty package name leaves the address out of the entry altogether, which is the
            // case plugin r stands for.
            if (!package.empty()) {
                e["package_url"] = url("/" + package);
            }
            return e;
        };
        index_ = json::array({entry("p", "p.json", sha256Hex(kManifest)),
                              entry("q", "q.json", sha256Hex(kManifest)), // the server's differs
                              entry("r", "", sha256Hex(kManifest))})
                     .dump();
        publishIndex();
    }

    // Signs exactly the bytes it writes, then names the matching key. Together this restores the
    // index, the signature and the key, so it also undoes whatever a test spoiled.
    void publishIndex()
    {
        writeFile(site() / "index.json", index_);
        writeFile(site() / "index.json.sig", key_.sign(index_));
        answer(key_.publicBase64());
    }

    // Key and index address are written together, so a test that swaps the key still leaves the
    // core with a source to load from.
    void answer(const std::string& key)
    {
        core_test::writeAnswers(json{{"update", {{"release_key", key}}}, {"plugins", {{"source", url("/index.json")}}}}
                                    .dump());
    }

    // The list the core sends after a reload, by id: [installed, invalid reason].
    std::map<std::string, std::pair<std::string, std::string>> reload()
    {
        call([](int64_t p) { wire_plugin_list_reload(p); });
        return lastList();
    }
    // Reads the next plugin_manager event without asking for a reload, for lists the core sends by
    // itself. An event without a list gives an empty map, the same as an empty list.
    std::map<std::string, std::pair<std::string, std::string>> lastList()
    {
        const json event = nextEvent("plugin_manager");
        std::map<std::string, std::pair<std::string, std::string>> out;
        if (!event.is_object() || !event.contains("plugin_list")) {
            return out;
        }
        for (const json& e : json::parse(event["plugin_list"].get<std::string>())) {
            // Both parts are empty text for a plugin that is neither installed nor refused. If an
            // id came twice, the later entry would win.
            out[e["meta"]["id"]] = {e["installed_version"], e["invalid_reason"]};
        }
        return out;
    }
    // The flag chooses the direction: true installs and false uninstalls. The result is the event
    // that follows, holding "plugin_install" or "plugin_uninstall".
    json install(const char* id, bool b)
    {
        call([&](int64_t p) { wire_plugin_install(p, text(id), b); });
        return nextEvent("plugin_manager");
    }

    // The exact text that was signed. It is kept as a string because the signature covers bytes,
    // and writing the JSON out anew could change them.
    std::string index_;
};

TEST_F(PluginsTest, OnlyAVerifiedPackageIsInstalled)
{
    auto list = reload();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list["p"], std::make_pair(std::string(), std::string()));
    EXPECT_EQ(list["r"].second, "the index gives no http(s) package URL");

    // The whole object is compared, so an additional field would fail the test, while the order of
    // the fields does not matter.
    EXPECT_EQ(install("p", true), json({{"name", "plugin_manager"}, {"plugin_install", "finished"}, {"id", "p"}}));
    const json failed = install("q", true);
    EXPECT_EQ(failed["plugin_install"], "error: the package does not match its SHA-256 digest");
    // The failed install sends two events in turn: the error, and then a list that carries the
    // reason without the "error: " prefix.
    EXPECT_EQ(lastList()["q"].second, "the package does not match its SHA-256 digest") << "the list follows";
    EXPECT_NE(install("r", true)["plugin_install"].get<std::string>().find("error: "), std::string::npos);

    // A fresh list shows what was really kept: p with its version, and q with none after its
    // failed install.
    list = reload();
    EXPECT_EQ(list["p"].first, "1.0");
    EXPECT_EQ(list["q"].first, "");
    EXPECT_EQ(syncText(wire_plugin_is_enabled(text("p"))), "true");
    EXPECT_EQ(syncText(wire_plugin_is_enabled(text("q"))), "false");

    EXPECT_EQ(install("p", false), json({{"name", "plugin_manager"}, {"plugin_uninstall", ""}, {"id", "p"}}));
    EXPECT_EQ(reload()["p"].first, "");
}

TEST_F(PluginsTest, AnIndexThatFailsItsCheckOffersNothing)
{
    // Each row breaks one link of the check: the key, the signature file or the signed text.
    const struct {
        const char* name;
        std::function<void()> spoil;
    } rows[] = {
        {"wrong key", [this] { answer(core_test::KeyPair().publicBase64()); }},
        {"no signature", [this] { std::filesystem::remove(site() / "index.json.sig"); }},
        {"tampered", [this] { writeFile(site() / "index.json", index_ + " "); }},
    };
    for (const auto& row : rows) {
        // Undoes the row before. Without it the tampered row would still lack its signature, and
        // would be refused for the wrong reason.
        publishIndex();
        row.spoil();
        EXPECT_TRUE(reload().empty()) << row.name;
        // Installing is tried as well, since a plugin missing from the list could still be asked
        // for by its id.
        EXPECT_NE(install("p", true)["plugin_install"].get<std::string>().find("error: "), std::string::npos)
            << row.name;
    }
}

TEST_F(PluginsTest, ControlsOptionsAndEntriesComeFromTheManifest)
{
    reload();
    install("p", true);
    // One call leads to both kinds of event read below: the controls for a location, and the entry
    // to register.
    call([](int64_t p) { wire_plugin_sync_ui(p, text("main")); });
    const json ui = nextEvent("plugin_reload");
    EXPECT_EQ(ui["id"], "p");
    EXPECT_EQ(ui["location"], "host|main|settings|plugin");
    // The controls arrive as JSON text inside the event, here an array with the checkbox and the
    // button.
    EXPECT_EQ(json::parse(ui["ui"].get<std::string>()).size(), 2u);
    const json entry = nextEvent("native_ui");
    EXPECT_EQ(entry["action"], "register_ui_entry");
    EXPECT_EQ(entry["title"], "Hello entry");
    // Only the type is checked, as the number itself is not fixed by the manifest.
    EXPECT_TRUE(entry["on_tap_cb"].is_number_integer());

    EXPECT_EQ(syncText(wire_plugin_get_shared_option(text("p"), text("k"))), "1") << "the manifest's default";
    // The same message form serves both controls; the key decides what happens. Key k is the
    // checkbox, so its value is stored and reported back as an option.
    const std::string msg =
        R"({"id":"p","name":"p","location":"host|main|settings|plugin","key":"k","value":"0","action":""})";
    call([&](int64_t p) { wire_plugin_event(p, text("p"), text(""), text(msg)); });
    const json option = nextEvent("plugin_option");
    EXPECT_EQ(option, json({{"name", "plugin_option"}, {"location", "host|main|settings|plugin"}, {"id", "p"},
                            {"peer", ""}, {"key", "k"}, {"value", "0"}}));
    // The stored value now takes the place of the manifest's default "1".
    EXPECT_EQ(syncText(wire_plugin_get_shared_option(text("p"), text("k"))), "0");

    // Key b is the button, which has no value to store. Pressing it brings up a message box titled
    // with the button's own text.
    const std::string press =
        R"({"id":"p","name":"p","location":"host|main|settings|plugin","key":"b","value":"","action":""})";
    call([&](int64_t p) { wire_plugin_event(p, text("p"), text(""), text(press)); });
    const json box = json::parse(nextEvent("plugin_event")["content"].get<std::string>());
    EXPECT_EQ(box["t"], "MsgBox");
    EXPECT_EQ(box["c"]["title"], "Say hello");

    syncText(wire_plugin_enable(text("p"), false));
    EXPECT_EQ(syncText(wire_plugin_is_enabled(text("p"))), "false");
}

} // namespace
