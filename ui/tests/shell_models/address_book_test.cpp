// The address books against the local account server: the book list and
// its pulls, paging, the legacy book, changes, the cache and the sync from
// recent sessions.

#include "models/account/ab_model.h"

#include "models/account/ab_legacy.h"
#include "models/account/account_cache.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/account/user_model.h"
#include "models/shell/window_role.h"
#include "tests/shell_models/account_server_test.h"

#include <QJsonArray>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test::resultOf;
using test::waitFor;
using test_support::waitUntil;

// Peers of a seed book: ids from `first`, tagged "work" every other one.
std::string seedPeers(int count, int first = 100)
{
    std::string peers = "[";
    for (int i = 0; i < count; ++i) {
        // Entry i gets the id first + i and the alias p followed by i, and odd entries get the
        // tag. seedPeers(3) gives 100 as p0, 101 as p1 with work, and 102 as p2. The comma goes
        // before an entry and not after it, so a count of 0 gives [].
        peers += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(first + i) + R"(","alias":"p)" +
                 std::to_string(i) + R"(","tags":)" + (i % 2 ? R"(["work"])" : "[]") + "}";
    }
    return peers + "]";
}

// The tests act on the engine's AbModel and check the result in up to three places: the model
// itself, the server's request log, and the book cache that the core keeps.
class AddressBookTest : public test::AccountServerTest {
protected:
    // Starts the server with the books and signs in as tester.
    void startSignedIn(const std::string& account)
    {
        // The joined string is a temporary that lives until start() returns, and start() has
        // written the text to the file by then.
        start((R"({"account": )" + account + "}").c_str());
        setApiServer();
        LoginRequest request;
        request.username = QStringLiteral("tester");
        request.password = QStringLiteral("test-peer");
        request.type = QStringLiteral("account");
        const auto in = resultOf(user().login(request));
        ASSERT_TRUE(in.value && in.value->accessToken) << in.failure.toStdString();
        // login() does not store the token, so the fixture does. The cache is tied to this
        // option's value.
        ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("access_token"), *in.value->accessToken)));
    }
    UserModel& user() { return engine_.registry().get<UserModel>(); }
    AbModel& ab() { return engine_.registry().get<AbModel>(); }
    // True means that the pull ended in time, not that it succeeded. A pull the server refuses
    // ends too, and its reason is read from pullErrorText().
    bool pull(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) { return waitFor(ab().pullAb(force)); }
    // Counts since the server started and by path alone, so a GET and a POST to one path count
    // together. A check of a single step has to take the count before it.
    std::size_t requestsTo(const char* path)
    {
        std::size_t n = 0;
        for (const QJsonObject& r : requests()) {
            n += r.value(QStringLiteral("path")).toString() == QLatin1String(path);
        }
        return n;
    }
    // The peer `id` as the core's book cache holds it; none when it is not there.
    std::optional<QJsonObject> cachedPeer(const char* id)
    {
        auto load = core().mainLoadAb();
        waitFor(load);
        const QJsonObject stored = QJsonDocument::fromJson(load.result().toUtf8()).object();
        // The cache is a list of books with their peers inside. The first match is returned, so an
        // id held by two books is found in the earlier one.
        for (const QJsonValue& e : stored.value(QStringLiteral("ab_entries")).toArray()) {
            for (const QJsonValue& p : e.toObject().value(QStringLiteral("peers")).toArray()) {
                if (p.toObject().value(QStringLiteral("id")).toString() == QLatin1String(id)) {
                    return p.toObject();
                }
            }
        }
        return std::nullopt;
    }
    static QStringList ids(const PeerList& peers)
    {
        QStringList out;
        for (const PeerPtr& p : peers) {
            out.append(p->id);
        }
        return out;
    }
};

// Three books with different rights: the personal one with peers 100 to 102, A with rule 1, which
// the tests expect to be read-only, and B with rule 3, which can be changed and has a shared
// password.
const std::string kThreeBooks = R"({"books": [
    {"name": "My address book", "tags": [{"name": "work", "color": 4278190335}], "peers": )" + seedPeers(3) + R"(},
    {"name": "A", "guid": "ga", "owner": "ann", "rule": 1, "peers": [{"id": "700"}]},
    {"name": "B", "guid": "gb", "owner": "bob", "rule": 3, "info": {"password": "shared-pw"}, "peers": [{"id": "800"}]}]})";

TEST_F(AddressBookTest, TheListPullMakesTheBooksInOrderAndSelectsTheLastChosen)
{
    startSignedIn(kThreeBooks);
    // The name is stored before the first pull, which picks the current book by it. Without it the
    // personal book would be current, as the other tests with these books show.
    ASSERT_TRUE(waitFor(core().setLocalGuiOption(QStringLiteral("current-ab-name"), QStringLiteral("B"))));
    ASSERT_TRUE(pull());
    EXPECT_FALSE(ab().legacyServer());
    EXPECT_EQ(ab().addressBookNames(), (QStringList{kMyAddressBook, QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(ab().currentBookName(), QStringLiteral("B"));
    EXPECT_EQ(ids(ab().current().peers()), QStringList{QStringLiteral("800")});
    EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{kMyAddressBook, QStringLiteral("B")}));
    EXPECT_EQ(ab().getdefaultSharedPassword(), std::optional<QString>(QStringLiteral("shared-pw")));
    EXPECT_TRUE(ab().book(kMyAddressBook)->pullSucceeded()) << "the personal book is pulled beside a shared one";
    EXPECT_EQ(ab().idExistIn(QStringLiteral("101")), QStringList{kMyAddressBook});
    // Three peers of the personal book and one of B make 4. A's peer 700 would make it 5.
    EXPECT_EQ(ab().allPeers().size(), 4) << "A has not been pulled";

    // The cache holds the personal and the current book, under the token's digest.
    auto load = core().mainLoadAb();
    ASSERT_TRUE(waitFor(load));
    const QString cache = load.result();
    const QJsonObject stored = QJsonDocument::fromJson(cache.toUtf8()).object();
    // The field holds the digest of the token and not the token, so the check computes the digest
    // from the stored option.
    EXPECT_EQ(stored.value(QStringLiteral("access_token")).toString(),
              accessTokenDigest(core().mainGetLocalOption(QStringLiteral("access_token"))));
    QStringList cached;
    for (const QJsonValue& e : stored.value(QStringLiteral("ab_entries")).toArray()) {
        cached.append(e.toObject().value(QStringLiteral("name")).toString());
    }
    EXPECT_EQ(cached, (QStringList{kMyAddressBook, QStringLiteral("B")}));

    // B gone from the server's profiles: dropped, and the personal book is current.
    writeAnswers(R"({"account": {"faults": {"POST /api/ab/shared/profiles": {"status": 500}}}})");
    // The profiles request fails with 500 here, and the pull goes on with the personal book alone,
    // so A is dropped as well as B.
    ASSERT_TRUE(pull());
    EXPECT_EQ(ab().addressBookNames(), QStringList{kMyAddressBook});
    EXPECT_EQ(ab().currentBookName(), kMyAddressBook);
}

// The rows share one server, which keeps the books it was started with: the answers written per
// row name only faults, and the 250 peers are still there.
TEST_F(AddressBookTest, PeerPagesFollowTheTotalButStopAtAnEmptyPage)
{
    startSignedIn(R"({"books": [{"name": "My address book", "peers": )" + seedPeers(250) + "}]}");
    struct Row {
        const char* what;
        const char* faults;
        std::size_t pages;
        qsizetype peers;
    };
    // 250 peers in 3 requests fits pages of 100, 100 and 50. A total far beyond the records could
    // ask for page after page, so the empty first page has to end the pull after 1 request.
    const Row rows[] = {
        {"250 peers", "{}", 3, 250},
        {"no total", R"({"POST /api/ab/peers": {"body": "no_total"}})", 1, 0},
        {"a total far beyond the records", R"({"POST /api/ab/peers": {"body": "huge_total"}})", 1, 0},
    };
    for (const Row& row : rows) {
        writeAnswers((std::string(R"({"account": {"faults": )") + row.faults + "}}").c_str());
        const std::size_t before = requestsTo("/api/ab/peers");
        ASSERT_TRUE(pull());
        EXPECT_EQ(requestsTo("/api/ab/peers") - before, row.pages) << row.what;
        // The last two rows expect 0 although the first left 250 peers in the book: a page that
        // can be read but brings no peers empties it.
        EXPECT_EQ(ab().current().peers().size(), row.peers) << row.what;
    }
}

// A plain page is read straight into records; every other reply of a page
// fails the pull, or reads, as the generic reading of its text does.
TEST_F(AddressBookTest, APeerPageTheServerSpoilsFailsOrReadsAsItsTextSays)
{
    // One peer has an alias and the other has none, so the rows also show that a missing alias
    // reads as an empty string.
    startSignedIn(R"({"books": [{"name": "My address book", "peers": [{"id": "100", "alias": "a", "tags": ["work"]},
                                                                     {"id": "101", "tags": ["work"]}]}]})");
    struct Row {
        const char* what;
        const char* faults;
        const char* error; // the end of the shown failure; empty for none
        QStringList aliases;
    };
    // The failing rows expect no peers, although the plain row left two in the book: a failed page
    // empties a newer book, unlike a legacy one, which keeps its peers. Bytes that are no UTF-8 do
    // not fail the page; they become replacement characters in front of the alias a.
    const Row rows[] = {
        {"a plain page", "{}", "", {QStringLiteral("a"), QString()}},
        {"an error", R"({"POST /api/ab/peers": {"error": "No access"}})", ": No access", {}},
        {"an error with a failure status", R"({"POST /api/ab/peers": {"status": 403, "error": "Denied"}})",
         ": Denied", {}},
        {"a failure status without a body", R"({"POST /api/ab/peers": {"status": 500}})",
         ": HTTP 500, illegal value", {}},
        {"no JSON", R"({"POST /api/ab/peers": {"status": 500, "body": "not_json"}})", "this is not JSON", {}},
        {"bytes that are no UTF-8", R"({"POST /api/ab/peers": {"body": "bad_utf8"}})", "",
         {QStringLiteral("\uFFFD\uFFFDa"), QString()}},
        {"no total", R"({"POST /api/ab/peers": {"body": "no_total"}})", "", {}},
    };
    for (const Row& row : rows) {
        writeAnswers((std::string(R"({"account": {"faults": )") + row.faults + "}}").c_str());
        ASSERT_TRUE(pull()) << row.what;
        const QString error = ab().current().pullErrorText().value();
        // The shown text begins with the model's own words, so only its end is compared with the
        // server's error.
        if (*row.error) {
            EXPECT_TRUE(error.endsWith(QString::fromUtf8(row.error))) << row.what << ": " << error.toStdString();
        } else {
            EXPECT_EQ(error, QString()) << row.what;
        }
        QStringList aliases;
        for (const PeerPtr& p : ab().current().peers()) {
            aliases.append(p->alias);
        }
        EXPECT_EQ(aliases, row.aliases) << row.what;
    }
}

// A 404 is taken as the sign of a server without the newer books. Any other failure may pass, and
// taking it for the same sign would throw away the three books already listed.
TEST_F(AddressBookTest, OnlyA404MakesTheServerLegacy)
{
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(pull());
    writeAnswers(R"({"account": {"faults": {"POST /api/ab/personal": {"status": 502}}}})");
    // The pull ends with the 502 shown as the current book's error, and the list of three names
    // stays as it was.
    ASSERT_TRUE(pull());
    EXPECT_FALSE(ab().legacyServer()) << "a failing server keeps its mode";
    EXPECT_EQ(ab().addressBookNames().size(), 3);
    EXPECT_TRUE(ab().current().pullErrorText().value().contains(QStringLiteral("HTTP 502")))
        << ab().current().pullErrorText().value().toStdString();

    // The same running server now behaves as a legacy one, and the next pull replaces the three
    // books with the single legacy book.
    writeAnswers(R"({"account": {"legacy_only": true}})");
    ASSERT_TRUE(pull());
    EXPECT_TRUE(ab().legacyServer());
    EXPECT_EQ(ab().addressBookNames(), QStringList{kLegacyAddressBook});
    EXPECT_EQ(ab().currentBookName(), kLegacyAddressBook);
}

// A legacy book is sent whole with a change, so a second engine pulls it afterwards. That way the
// checks see what the server kept and not what the first model still remembers.
TEST_F(AddressBookTest, TheLegacyBookGoesToTheServerWholeAndComesBack)
{
    startSignedIn(R"({"legacy_only": true})");
    ASSERT_TRUE(pull());
    ASSERT_EQ(ab().currentBookName(), kLegacyAddressBook);
    EXPECT_TRUE(ab().current().pullErrorText().value().isEmpty());
    const auto added = resultOf(ab().addIdToCurrent(QStringLiteral("123"), QStringLiteral("home"),
                                                    QStringLiteral("secret"), {}));
    ASSERT_TRUE(added.value) << added.failure.toStdString();
    // The inner value is the text of a refusal, so an empty one means that the peer was added.
    EXPECT_FALSE(*added.value) << added.value->value_or(QString()).toStdString();
    // Three names go in and one comes out: work is kept, while Untagged and the empty name are
    // skipped without failing the call.
    ASSERT_TRUE(resultOf(ab().addTags({QStringLiteral("Untagged"), QStringLiteral("work"), QString()})).value);
    ASSERT_TRUE(resultOf(ab().changeTagForPeers({QStringLiteral("123")}, {QStringLiteral("work")})).value);

    // Another window pulls the same book from the server.
    engine::Engine other{{}, {}};
    other.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    ASSERT_TRUE(waitFor(other.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    // This engine did not sign in, so its user name is set by hand. The token is the one already
    // stored in the shared home.
    other.registry().get<UserModel>().userName().setValue(QStringLiteral("tester"));
    ASSERT_TRUE(waitFor(other.registry().get<AbModel>().pullAb(ForcePullAb::listAndCurrent)));
    const BaseAb& copy = other.registry().get<AbModel>().current();
    EXPECT_EQ(copy.tags(), QStringList{QStringLiteral("work")}) << "\"Untagged\" and empty names are no tags";
    ASSERT_EQ(copy.peers().size(), 1);
    EXPECT_EQ(copy.peers()[0]->alias, QStringLiteral("home"));
    EXPECT_EQ(copy.peers()[0]->tags, QJsonArray{QStringLiteral("work")});
    EXPECT_TRUE(copy.peers()[0]->password.isEmpty()) << "the legacy book keeps no passwords";
    EXPECT_TRUE(copy.tagColors().contains(QStringLiteral("work"))) << "a new tag gets a colour";
    // The password secret was handed to addIdToCurrent() above. Searching the whole text of the
    // logged requests shows that it was in none of them.
    for (const QJsonObject& r : requests()) {
        EXPECT_FALSE(QJsonDocument(r).toJson().contains("secret"));
    }
}

// A push replaces the server's whole legacy book, so pushing from a copy that could not be
// refreshed might wipe out what others stored. After a failed pull the model therefore refuses
// changes until it has read the book again.
TEST_F(AddressBookTest, AFailedLegacyPullRefusesChangesSoTheServersBookStays)
{
    startSignedIn(R"({"legacy_only": true})");
    ASSERT_TRUE(pull());
    ASSERT_FALSE(*resultOf(ab().addIdToCurrent(QStringLiteral("1"), {}, {}, {})).value);
    // Only the GET is spoiled. A push would still be accepted, so the unchanged count below is due
    // to the model's refusal and not to the server.
    writeAnswers(R"({"account": {"legacy_only": true, "faults": {"GET /api/ab": {"status": 500, "body": "not_json"}}}})");
    ASSERT_TRUE(pull());
    const QString error = ab().current().pullErrorText().value();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ab().current().peers().size(), 1) << "the failed pull replaced nothing";
    const std::size_t pushes = requestsTo("/api/ab");
    const auto refused = resultOf(ab().addIdToCurrent(QStringLiteral("2"), {}, {}, {}));
    ASSERT_TRUE(refused.value && *refused.value);
    // The refusal repeats the error of the failed pull, which tells the user why the book cannot
    // be changed.
    EXPECT_EQ(**refused.value, error);
    // deletePeers() answers with a bool and not a text, so its refusal is false.
    EXPECT_FALSE(*resultOf(ab().deletePeers({QStringLiteral("1")})).value);
    EXPECT_EQ(requestsTo("/api/ab"), pushes) << "nothing was sent over the server's book";
    EXPECT_EQ(ab().current().peers().size(), 1);
}

// The 200 ms delay holds the first push open while the second change is made. Since a push carries
// the whole book, two at once could arrive in the wrong order and leave the server with the older
// book.
TEST_F(AddressBookTest, LegacyPushesGoOneAtATimeEachWithTheLatestBook)
{
    startSignedIn(R"({"legacy_only": true, "faults": {"POST /api/ab": {"delay_ms": 200}}})");
    ASSERT_TRUE(pull());
    auto first = ab().addIdToCurrent(QStringLiteral("1"), {}, {}, {});
    auto second = ab().addIdToCurrent(QStringLiteral("2"), {}, {}, {});
    ASSERT_TRUE(waitFor(first) && waitFor(second));
    std::vector<QJsonObject> pushes;
    for (const QJsonObject& r : requests()) {
        if (r.value(QStringLiteral("method")).toString() == QLatin1String("POST") &&
            r.value(QStringLiteral("path")).toString() == QLatin1String("/api/ab")) {
            pushes.push_back(r);
        }
    }
    ASSERT_EQ(pushes.size(), 2u);
    // The book is a JSON text inside the data string of the body, so it has to be parsed a second
    // time.
    const QJsonObject last = QJsonDocument::fromJson(
        pushes.back().value(QStringLiteral("body")).toObject().value(QStringLiteral("data")).toString().toUtf8()).object();
    EXPECT_EQ(last.value(QStringLiteral("peers")).toArray().size(), 2) << "the last push carries both peers";
}

TEST_F(AddressBookTest, ChangesOfANewerBookGoToTheServerAndComeBackWithThePull)
{
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(pull());
    // Peer 100 is already in the seed, so the call answers with a text instead of adding a second
    // entry.
    const auto exists = resultOf(ab().addIdToCurrent(QStringLiteral("100"), {}, {}, {}));
    ASSERT_TRUE(exists.value && *exists.value);
    EXPECT_EQ(**exists.value, QStringLiteral("100 already exists in address book My address book"));

    ASSERT_TRUE(*resultOf(ab().addTags({QStringLiteral("Untagged"), QStringLiteral("home"), QStringLiteral("network")})).value);
    ASSERT_TRUE(*resultOf(ab().changeAlias(QStringLiteral("renamed"), QStringLiteral("100"))).value);
    // network contains work on purpose: a plain text replacement would turn it into netjob, while
    // the rename has to touch whole names only.
    ab().current().setSelectedTags({QStringLiteral("work"), QStringLiteral("network")});
    ASSERT_TRUE(*resultOf(ab().renameTag(QStringLiteral("work"), QStringLiteral("job"))).value);
    EXPECT_EQ(ab().current().selectedTags(), (QStringList{QStringLiteral("job"), QStringLiteral("network")}))
        << "a selected tag stays selected; a name that only holds it stays as it was";
    // home already exists, and a rename onto an existing tag is refused, so the two tags are not
    // merged.
    EXPECT_FALSE(*resultOf(ab().renameTag(QStringLiteral("job"), QStringLiteral("home"))).value);
    ASSERT_TRUE(*resultOf(ab().deletePeers({QStringLiteral("102")})).value);

    const BaseAb& book = ab().current();
    // job takes the place of work at the front, and the added tags follow in the order they were
    // given.
    EXPECT_EQ(book.tags(), (QStringList{QStringLiteral("job"), QStringLiteral("home"), QStringLiteral("network")}));
    EXPECT_EQ(ids(book.peers()), (QStringList{QStringLiteral("100"), QStringLiteral("101")}));
    EXPECT_EQ(ab().find(QStringLiteral("100"))->alias, QStringLiteral("renamed"));
    // 101 is the one seed peer tagged work, so the rename has to reach the tags of the peers as
    // well as the list.
    EXPECT_EQ(ab().getPeerTags(QStringLiteral("101")), QJsonArray{QStringLiteral("job")});
    EXPECT_EQ(ab().currentAbTagColor(kUntagged), kUntaggedColor);
    EXPECT_EQ(requestsTo("/api/ab/tag/add/personal-tester"), 2u) << "one request a tag; \"Untagged\" is never sent";

    // A read-only shared book takes no change.
    ASSERT_TRUE(waitFor(ab().setCurrentName(QStringLiteral("A"))));
    // A has rule 1, which gives no right to write, so the change of its peer 700 answers false.
    EXPECT_FALSE(ab().current().canWrite());
    EXPECT_FALSE(*resultOf(ab().changeAlias(QStringLiteral("x"), QStringLiteral("700"))).value);
}

TEST_F(AddressBookTest, TheSyncTicksEveryThreeSecondsAndTakesRecentSessionsIntoTheBook)
{
    // A session reached peer 100 and learnt its host.
    std::filesystem::create_directories(core::stateDirectory());
    // The stream is a temporary object, so the file is complete before startSignedIn() initialises
    // the platform layer.
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"peers": {"100": {"info": {"username": "u", "hostname": "host-100", "platform": "Linux"}}}})";
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(pull());
    const char* update = "/api/ab/peer/update/personal-tester";
    ab().syncTick();
    EXPECT_EQ(requestsTo(update), 0u) << "the sync option is off";

    ASSERT_TRUE(waitFor(ab().setShouldAsync(true)));
    // The sync ends by telling the views; a tick while one runs starts none.
    QObject context;
    bool synced = false;
    // The flag is connected before the tick, so the signal cannot be missed. The connection ends
    // with context, a local of this test, so the lambda does not outlive the flag's use.
    QObject::connect(ab().book(kMyAddressBook).get(), &BaseAb::peersChanged, &context, [&synced] { synced = true; });
    ab().syncTick();
    // The server logs the request before the model has dealt with the answer, so the request, the
    // signal and the new host name are waited for one after another.
    ASSERT_TRUE(test_support::waitUntil([&] { return requestsTo(update) == 1; }));
    ASSERT_TRUE(test_support::waitUntil([&] { return synced; }));
    ASSERT_TRUE(test_support::waitUntil([&] { return ab().find(QStringLiteral("100"))->hostname == QStringLiteral("host-100"); }));
    const QJsonObject sent = requests().back().value(QStringLiteral("body")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("hostname")).toString(), QStringLiteral("host-100"));
    EXPECT_EQ(sent.value(QStringLiteral("id")).toString(), QStringLiteral("100"));

    // Between syncs (ticks 1 to 5) a difference stays.
    ab().find(QStringLiteral("100"))->hostname = QStringLiteral("stale");
    for (int tick = 1; tick < 6; ++tick) {
        ab().syncTick();
    }
    // The answer is not used. The trip through the core gives work that a tick may have started a
    // chance to show before the count is checked.
    ASSERT_TRUE(waitFor(core().mainGetMyId()));
    EXPECT_EQ(requestsTo(update), 1u);
    // Switching the sync on again makes the next tick sync with every recent peer.
    ASSERT_TRUE(waitFor(ab().setShouldAsync(true)));
    ab().syncTick();
    // The stale host name is still in the book, and it is what gives this sync a second update to
    // send.
    EXPECT_TRUE(test_support::waitUntil([&] { return requestsTo(update) == 2; }));
}

TEST_F(AddressBookTest, APasswordHashReachesThePersonalBookFromASessionAndFromRecentSessions)
{
    // Peer 101 was reached before and its remembered password has a hash.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json") << R"({"peers": {"101": {"info": {"hostname": "h"}}}})";
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(pull());
    // The two hashes differ, so a check can tell which way one came: from-session for peer 100
    // through a login, from-recent for peer 101 through the sync.
    writeAnswers(R"({"peer": {"password_hash": "from-session"}, "peer_lists": {"hashes": {"101": "from-recent"}}})");
    // The main window's global session object takes the events no handler took.
    engine_.registry().get<WindowRole>().setRole(DesktopType::main);
    FFI& global = engine_.registry().get<FFI>();
    // Listening has to start before the login below, or the event with the hash would find no
    // taker.
    global.ffiModel().updateEventListener(global.sessionId(), QString());
    const char* update = "/api/ab/peer/update/personal-tester";
    // The ids whose hash went to the server (the server's log hides the hash itself).
    const auto hashesSent = [&] {
        QStringList sent;
        for (const QJsonObject& r : requests()) {
            // An update without a hash, such as one for a host name alone, is not counted.
            const QJsonObject body = r.value(QStringLiteral("body")).toObject();
            if (r.value(QStringLiteral("path")).toString() == QLatin1String(update) &&
                body.contains(QStringLiteral("hash"))) {
                sent.append(body.value(QStringLiteral("id")).toString());
            }
        }
        return sent;
    };
    // Empty means either that the peer is not cached or that it has no hash yet; both are reasons
    // to go on waiting.
    const auto cachedHash = [&](const char* id) {
        const auto peer = cachedPeer(id);
        return peer ? peer->value(QStringLiteral("hash")).toString() : QString();
    };

    // A password login that is to be remembered hands the window its hash.
    const QUuid session = QUuid::createUuid();
    core().sessionAddSync(session, QStringLiteral("100"), false, false, false, false, false, QString(), false, QString(),
                          false, std::nullopt);
    ASSERT_TRUE(waitFor(core().sessionLogin(session, QString(), QString(), QStringLiteral("test-peer"), true)));
    // The hash is checked in the server's log, in the model and in the core's cache. Each is
    // waited for, since they need not change at the same moment.
    ASSERT_TRUE(waitUntil([&] { return hashesSent().contains(QStringLiteral("100")); }));
    ASSERT_TRUE(waitUntil([&] { return ab().find(QStringLiteral("100"))->hash == QStringLiteral("from-session"); }));
    EXPECT_TRUE(waitUntil([&] { return cachedHash("100") == QStringLiteral("from-session"); }));
    ASSERT_TRUE(waitFor(core().sessionClose(session)));

    // The sync from recent sessions takes the hash the core lists.
    ASSERT_TRUE(waitFor(ab().setShouldAsync(true)));
    ab().syncTick();
    ASSERT_TRUE(waitUntil([&] { return hashesSent().contains(QStringLiteral("101")); }));
    EXPECT_TRUE(waitUntil([&] { return cachedHash("101") == QStringLiteral("from-recent"); }));
    EXPECT_EQ(ab().find(QStringLiteral("101"))->hash, QStringLiteral("from-recent"));
}

// The refusal comes from the request for peers in the middle of a pull and not from the
// current-user check, so the book's own code has to start the sign-out.
TEST_F(AddressBookTest, ARejectedTokenDuringABookPullSignsOut)
{
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(pull());
    user().userName().setValue(QStringLiteral("tester"));
    writeAnswers(R"({"account": {"faults": {"POST /api/ab/peers": {"status": 401, "error": "Invalid token"}}}})");
    ASSERT_TRUE(pull());
    // The pull may end before the sign-out does, so the sign-out is waited for before the books
    // and the token are checked.
    EXPECT_TRUE(test_support::waitUntil([&] { return !user().isLogin(); }));
    EXPECT_TRUE(ab().books().empty());
    EXPECT_TRUE(core().mainGetLocalOption(QStringLiteral("access_token")).isEmpty());
}

// A pull that finds the book as it was leaves the core's cache alone; any
// change of the book, and a cleared cache, is written.
TEST_F(AddressBookTest, AnUnchangedBookIsNotWrittenAgainButEveryChangeIs)
{
    startSignedIn(kThreeBooks);
    // Counts the core's save calls in its call log. Reading the cache could not show this, because
    // writing the same book again leaves the same content.
    const auto saves = [] {
        std::size_t n = 0;
        for (const std::string& line : core::readCallLog()) {
            n += line.find(R"("fn":"main_save_ab")") != std::string::npos;
        }
        return n;
    };
    // No value means that the peer is not cached, while a cached peer without an alias gives an
    // empty string. The check after the reset depends on this difference.
    const auto cachedAlias = [&](const char* id) -> std::optional<QString> {
        const auto peer = cachedPeer(id);
        return peer ? std::optional<QString>(peer->value(QStringLiteral("alias")).toString()) : std::nullopt;
    };
    ASSERT_TRUE(pull());
    ASSERT_EQ(saves(), 1u);
    EXPECT_EQ(cachedAlias("100"), QStringLiteral("p0"));

    ASSERT_TRUE(pull());
    // This form pulls the current book without the list, and it has to skip the unneeded save as
    // well.
    ASSERT_TRUE(pull(ForcePullAb::current));
    EXPECT_EQ(saves(), 1u) << "the same book twice more";

    ASSERT_TRUE(*resultOf(ab().changeAlias(QStringLiteral("renamed"), QStringLiteral("100"))).value);
    // The change is saved once by itself. The pull after it finds the same book on the server and
    // adds no save.
    EXPECT_EQ(saves(), 2u);
    EXPECT_EQ(cachedAlias("100"), QStringLiteral("renamed"));
    ASSERT_TRUE(pull());
    EXPECT_EQ(saves(), 2u);

    // Cleared (as at a sign-out): the same book is written again.
    ASSERT_TRUE(waitFor(ab().reset()));
    EXPECT_EQ(cachedAlias("100"), std::nullopt);
    // The reset must also forget which book was written last. If it did not, this pull would find
    // nothing new and leave the cache empty.
    ASSERT_TRUE(pull());
    EXPECT_EQ(saves(), 3u);
    // The new alias was sent to the server with the change, so it comes back with the pull.
    EXPECT_EQ(cachedAlias("100"), QStringLiteral("renamed"));
}

// A new engine over the same home loads the cache without pulling, so any book it has comes from
// there and not from the server.
TEST_F(AddressBookTest, TheCacheShowsTheBooksOfTheSameTokenOnly)
{
    startSignedIn(kThreeBooks);
    ASSERT_TRUE(waitFor(core().setLocalGuiOption(QStringLiteral("current-ab-name"), QStringLiteral("B"))));
    ASSERT_TRUE(pull());
    struct Row {
        const char* what;
        bool sameToken;
        std::size_t books;
    };
    // The 2 books are the personal one and B, which was current during the pull; A was not pulled
    // and so was not cached. The row with the other token has to come last, because the first
    // token is not put back.
    const Row rows[] = {{"the same token", true, 2}, {"another token", false, 0}};
    for (const Row& row : rows) {
        if (!row.sameToken) {
            // The cache file itself stays as it is. Only the token changes, so its digest no
            // longer matches the one stored with the books.
            ASSERT_TRUE(waitFor(core().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("other"))));
        }
        // Each row gets an engine of its own, so books loaded in the first row cannot be counted
        // in the second.
        engine::Engine next{{}, {}};
        next.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(waitFor(next.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
        ASSERT_TRUE(waitFor(next.registry().get<AbModel>().loadCache()));
        EXPECT_EQ(next.registry().get<AbModel>().books().size(), row.books) << row.what;
    }
}

} // namespace
} // namespace app
