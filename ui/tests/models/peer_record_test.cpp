// The peer record's JSON forms, the peer lists fed by their events, and the
// search and sort of the peers views.

#include "models/peers/peer.h"

#include "bridge_test_support.h"
#include "models/account/ab_books.h"
#include "models/peers/peer_json_reader.h"
#include "models/peers/peer_search.h"
#include "models/peers/peers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonParseError>

namespace app {
namespace {

// Makes a fresh shared record per call. Arguments left out give empty texts, which the search and
// sort tests rely on for peers without an alias.
PeerPtr peer(const QString& id, const QString& alias = {}, const QString& host = {}, const QString& user = {})
{
    auto p = std::make_shared<Peer>();
    p->id = id;
    p->alias = alias;
    p->hostname = host;
    p->username = user;
    return p;
}

// Keeps the order of the list and any duplicates, so comparing the result checks the sorting as
// well as the membership.
QStringList ids(const PeerList& peers)
{
    QStringList out;
    for (const auto& p : peers) {
        out.append(p->id);
    }
    return out;
}

// A text that is malformed or not an object gives an empty object without a failure. A typing
// error in a table row would therefore be tested as an empty peer.
QJsonObject parseObject(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Fills the fields the forms write, except sameServer, which stays unset so that the full form has
// to write it as null. The online flag is set on purpose: a form or a copy that carried it over
// would be noticed.
Peer fullPeer()
{
    Peer p;
    p.id = QStringLiteral("123456789");
    p.hash = QStringLiteral("h");
    p.password = QStringLiteral("pw");
    p.username = QStringLiteral("ann");
    p.hostname = QStringLiteral("LAB-PC");
    p.platform = QStringLiteral("Windows");
    p.alias = QStringLiteral("Office");
    p.tags = QJsonArray{QStringLiteral("work")};
    p.forceAlwaysRelay = true;
    p.rdpPort = QStringLiteral("3389");
    p.rdpUsername = QStringLiteral("admin");
    p.online = true;
    p.loginName = QStringLiteral("boss");
    p.deviceGroupName = QStringLiteral("floor 2");
    return p;
}

// The forms are written by hand for speed: every text must come out as the
// JSON document writes it, escapes and odd code units included.
TEST(PeerRecord, FormsWriteTextsAsTheJsonDocumentDoes)
{
    // The code units are picked at the borders of the encoding: 0x7f is the last one-byte
    // character in UTF-8, 0x07ff the last of two bytes, 0x0800 the first of three and 0xffff the
    // last of three. Then come a proper surrogate pair, single halves at the start, at the end and
    // alone, and a pair in the wrong order, which is two unpaired halves.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash /"),
        QStringLiteral("\b\f\n\r\t"),
        QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
        QStringLiteral("caf\u00e9 \u00ff \u07ff \u0800 \u20ac \uffff"),
        QString::fromUcs4(U"\U0001F600 astral"),
        QString(QChar(0xd83d)) + QStringLiteral(" lone high"),
        QStringLiteral("lone low ") + QChar(0xde00),
        QString(QChar(0xd83d)),
        QString(QChar(0xde00)) + QChar(0xd83d),
    };
    for (const QString& text : texts) {
        Peer p = fullPeer();
        p.alias = text;
        p.hash = text;
        // Tags may hold more than texts, so the list mixes in a number, a boolean, null, a nested
        // list and an object. The object uses the text as its key, which puts the escaping of keys
        // under test too.
        p.tags = QJsonArray{text, 5, true, QJsonValue(), QJsonArray{text}, QJsonObject{{text, 1.5}}};
        for (const bool withHash : {false, true}) {
            const JsonForm form = toCustomJson(p, withHash);
            // The form and the direct writer are two separate ways to the same bytes. They have to
            // change together, or this comparison fails for the variant with or without the hash.
            QByteArray direct;
            appendCustomJsonText(direct, p, withHash);
            EXPECT_EQ(direct, toJsonText(form)) << text.toStdString();
            // The document sorts an object's keys and the form keeps its
            // order, so the document is asked value by value.
            for (const auto& [key, value] : form) {
                const QByteArray alone = toJsonText({{key, value}});
                // QJsonDocument takes just an array or an object at the top, so the single value
                // is wrapped in a list of one.
                QByteArray expected = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
                // Cuts the two brackets off again: ["plain"] has 9 bytes, and the 7 from position
                // 1 on are the text with its quotes.
                expected = expected.mid(1, expected.size() - 2);
                // The key is put in without escaping, which is right as long as the form's keys
                // are plain names such as hostname.
                EXPECT_EQ(alone, "{\"" + key.toUtf8() + "\":" + expected + "}") << key.toStdString();
            }
        }
    }
}

TEST(PeerRecord, EachFormWritesItsKeysInOrder)
{
    const Peer p = fullPeer();
    // Covers the values fullPeer() leaves out: a relay flag that is off and a known sameServer.
    // The relay flag is written as the text "true" or "false", whereas same_server is a JSON
    // boolean or null.
    Peer unset = p;
    unset.forceAlwaysRelay = false;
    unset.sameServer = true;
    const struct {
        const char* name;
        JsonForm form;
        const char* text;
    } rows[] = {
        {"full", toJson(p),
         R"({"id":"123456789","hash":"h","password":"pw","username":"ann","hostname":"LAB-PC","platform":"Windows",)"
         R"("alias":"Office","tags":["work"],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"admin",)"
         R"("loginName":"boss","device_group_name":"floor 2","same_server":null})"},
        {"full, same server, not relayed", toJson(unset),
         R"({"id":"123456789","hash":"h","password":"pw","username":"ann","hostname":"LAB-PC","platform":"Windows",)"
         R"("alias":"Office","tags":["work"],"forceAlwaysRelay":"false","rdpPort":"3389","rdpUsername":"admin",)"
         R"("loginName":"boss","device_group_name":"floor 2","same_server":true})"},
        {"custom with hash", toCustomJson(p, true),
         R"({"id":"123456789","username":"ann","hostname":"LAB-PC","platform":"Windows","alias":"Office","tags":["work"],"hash":"h"})"},
        {"custom without hash", toCustomJson(p, false),
         R"({"id":"123456789","username":"ann","hostname":"LAB-PC","platform":"Windows","alias":"Office","tags":["work"]})"},
        {"group cache", toGroupCacheJson(p),
         R"({"id":"123456789","username":"ann","hostname":"LAB-PC","platform":"Windows","loginName":"boss","device_group_name":"floor 2"})"},
    };
    for (const auto& row : rows) {
        // Compares the exact text, so moving a key within a form fails here even though the JSON
        // would mean the same.
        EXPECT_EQ(toJsonText(row.form).toStdString(), row.text) << row.name;
        // Every form reads back; what it leaves out reads back empty.
        const PeerPtr back = peerFromJson(toObject(row.form));
        // Has to stop the test on a null record, because the lines after it dereference the
        // pointer.
        ASSERT_TRUE(back) << row.name;
        EXPECT_EQ(back->id, p.id);
        EXPECT_EQ(back->hostname, p.hostname);
        EXPECT_FALSE(back->online) << "the online flag is in no form";
    }
    // The way back from the full form: the text "true" turns into the flag again, and the null
    // written for same_server reads as unset, not as false.
    const PeerPtr full = peerFromJson(toObject(toJson(p)));
    EXPECT_TRUE(full->forceAlwaysRelay);
    EXPECT_EQ(full->rdpUsername, p.rdpUsername);
    EXPECT_FALSE(full->sameServer.has_value());
    EXPECT_EQ(peerFromJson(toObject(toGroupCacheJson(p)))->loginName, QStringLiteral("boss"));
    // The source peer has a hash and is always relayed. The custom form without hash carries
    // neither, so both come back at their defaults.
    const PeerPtr custom = peerFromJson(toObject(toCustomJson(p, false)));
    EXPECT_TRUE(custom->hash.isEmpty());
    EXPECT_FALSE(custom->forceAlwaysRelay);
}

TEST(PeerRecord, ReadingTakesOnlyTheTextTrueForRelayAndChecksTypes)
{
    // An object without keys is a valid record with everything at its default, not a failure.
    // Callers therefore can't take a non-null result as proof of an id.
    const PeerPtr empty = peerFromJson({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->id.isEmpty() && empty->alias.isEmpty() && empty->tags.isEmpty());
    EXPECT_FALSE(empty->forceAlwaysRelay);
    EXPECT_FALSE(empty->sameServer.has_value());
    EXPECT_FALSE(empty->online);

    // The flag is compared with the exact lower-case text. A JSON boolean true, "True" and "1" all
    // read as off, and none of them makes the record fail, in contrast to the wrongly typed fields
    // further down.
    const struct {
        const char* json;
        bool relay;
    } relays[] = {
        {R"({"forceAlwaysRelay":"true"})", true},   {R"({"forceAlwaysRelay":true})", false},
        {R"({"forceAlwaysRelay":"True"})", false},  {R"({"forceAlwaysRelay":"1"})", false},
        {R"({"forceAlwaysRelay":null})", false},    {R"({"forceAlwaysRelay":"false"})", false},
    };
    for (const auto& row : relays) {
        const PeerPtr p = peerFromJson(parseObject(row.json));
        ASSERT_TRUE(p) << row.json;
        EXPECT_EQ(p->forceAlwaysRelay, row.relay) << row.json;
    }

    // A field of the wrong type refuses the whole record instead of falling back to a default, and
    // the message names the JSON key, not the member it is read into.
    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"id":123})", "\"id\" is not a text"},
        {R"({"alias":["x"]})", "\"alias\" is not a text"},
        {R"({"tags":"a,b"})", "\"tags\" is not a list"},
        {R"({"same_server":"yes"})", "\"same_server\" is not a boolean"},
    };
    for (const auto& row : bad) {
        // Declared inside the loop so that a message left by an earlier row can't satisfy this
        // one.
        QString error;
        EXPECT_EQ(peerFromJson(parseObject(row.json), &error), nullptr) << row.json;
        EXPECT_EQ(error.toStdString(), row.error);
    }
    // Null counts as absent for a text, a list and a boolean alike, so it passes where the wrong
    // types above are refused.
    const PeerPtr nulls = peerFromJson(parseObject(R"({"id":null,"tags":null,"same_server":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->id.isEmpty());
    EXPECT_FALSE(nulls->sameServer.has_value());
    // An explicit false is kept apart from an unset value, hence the comparison with a filled
    // optional.
    EXPECT_EQ(peerFromJson(parseObject(R"({"same_server":false})"))->sameServer, std::optional<bool>(false));
}

TEST(PeerRecord, CopyHasItsOwnTagsAndStartsOffline)
{
    // The original is online and has one tag. Adding a tag to the copy must leave that count at 1,
    // and the copy must not take over the online flag.
    Peer original = fullPeer();
    const PeerPtr copy = original.copy();
    copy->tags.append(QStringLiteral("home"));
    EXPECT_EQ(original.tags.size(), 1);
    EXPECT_FALSE(copy->online);
    EXPECT_EQ(copy->alias, original.alias);
}

TEST(PeerLists, DecodingFailuresGiveAnEmptyListAndAreLogged)
{
    // In order: no JSON, an object where a list is expected, an element that is no object, a
    // wrongly typed id and wrongly typed tags. In the third and fourth text the first record is
    // good, yet the list still comes out empty: one bad record drops them all.
    const char* rows[] = {
        "not json", R"({"id":"1"})", R"([{"id":"1"},3])", R"([{"id":"1"},{"id":2}])", R"([{"tags":{}}])",
    };
    for (const char* text : rows) {
        bridge_test::PrintCapture printed;
        EXPECT_TRUE(Peers::decodePeers(QString::fromUtf8(text)).isEmpty()) << text;
        EXPECT_TRUE(printed.contains(QStringLiteral("peers(): "))) << text;
    }
    // An empty text gives an empty list too, but no claim is made here about what gets printed.
    EXPECT_TRUE(Peers::decodePeers(QString()).isEmpty());
    EXPECT_EQ(ids(Peers::decodePeers(QStringLiteral(R"([{"id":"1"},{"id":"2"}])"))),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

// Builds the event of a load. The "ids" key is put in just when a value is passed, because a
// missing key and an empty text lead to different listed ids.
QVariantMap loadEvent(const QString& peersText, std::optional<QString> listed = std::nullopt)
{
    QVariantMap event{{QStringLiteral("name"), QStringLiteral("load_recent_peers")},
                      {QStringLiteral("peers"), peersText}};
    if (listed) {
        event.insert(QStringLiteral("ids"), *listed);
    }
    return event;
}

// Both values are comma-separated ids, and an empty text names nobody.
QVariantMap onlineEvent(const QString& on, const QString& off)
{
    return {{QStringLiteral("onlines"), on}, {QStringLiteral("offlines"), off}};
}

TEST(PeerLists, LoadsKeepOnlineFlagsByIdAndTheListedIds)
{
    // Made without a source, so this list lives on the "peers" text of its events.
    Peers list(QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"), {}, nullptr);
    int changed = 0;
    QObject::connect(&list, &Peers::changed, [&changed] { ++changed; });

    // An empty peers text is a load of no records, and "a,b" is split at the comma into two listed
    // ids.
    list.updatePeers(loadEvent(QString(), QStringLiteral("a,b")));
    EXPECT_TRUE(list.peers().isEmpty());
    EXPECT_EQ(list.listedIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    list.updatePeers(loadEvent(QString(), QString()));
    EXPECT_EQ(list.listedIds(), QStringList{QString()}) << "an empty id text is one empty id";
    // Both loads count although the list was empty before and after, so a load notifies without
    // looking for a difference.
    EXPECT_EQ(changed, 2);

    // This event has no "ids" key, which clears the ids listed by the load before.
    list.updatePeers(loadEvent(QStringLiteral(R"([{"id":"1"},{"id":"2"}])")));
    EXPECT_TRUE(list.listedIds().isEmpty());
    list.updateOnlineState(onlineEvent(QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(list.lastUpdate(), UpdateEvent::online);
    // Flags are carried over by id and not by position. Peer 1 went online at index 0 and now
    // stands at index 1, still online, while the new peer 3 takes index 0 and is offline.
    list.updatePeers(loadEvent(QStringLiteral(R"([{"id":"3"},{"id":"1"}])")));
    EXPECT_EQ(list.lastUpdate(), UpdateEvent::load);
    EXPECT_FALSE(list.peers()[0]->online) << "a new id starts offline";
    EXPECT_TRUE(list.peers()[1]->online) << "a reloaded id keeps its flag";

    // Not applied: no "peers" text.
    changed = 0;
    list.updatePeers({{QStringLiteral("name"), QStringLiteral("load_recent_peers")}});
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(list.peers().size(), 2);
    // An invalid text empties the list, notified as a load.
    list.updatePeers(loadEvent(QStringLiteral("[1]")));
    // The counter was zeroed before the ignored event, so this 1 belongs to the invalid text
    // alone.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(list.peers().isEmpty());
}

TEST(PeerLists, OnlineAnswersSetEveryHolderOfAnIdAndNotifyOnlyOnChange)
{
    Peers list(QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"), {}, nullptr);
    // Id 1 appears twice, which the list keeps as two records. The event is named for recent peers
    // while the list was made for favourites, and it is applied all the same: updatePeers() does
    // not sort events by their name.
    list.updatePeers(loadEvent(QStringLiteral(R"([{"id":"1"},{"id":"2"},{"id":"1"}])")));
    int changed = 0;
    QObject::connect(&list, &Peers::changed, [&changed] { ++changed; });

    // The rows run in sequence on one list, so each starts from the flags the row before it left.
    // The first sets both holders of 1, the second repeats that without effect, the third clears
    // them and the fourth turns on 2. Reordering the rows changes what they expect.
    const struct {
        const char* on;
        const char* off;
        bool notified;
        bool first, second, third;
    } rows[] = {
        {"1", "", true, true, false, true},           // both holders of 1
        {"1", "", false, true, false, true},          // nothing changes, nobody hears
        {"", "1,9", true, false, false, false},       // an unknown id is ignored
        {"2,x", "", true, false, true, false},
        {"", "", false, false, true, false},
    };
    for (const auto& row : rows) {
        changed = 0;
        list.updateOnlineState(onlineEvent(QString::fromLatin1(row.on), QString::fromLatin1(row.off)));
        // One answer gives at most one notification: the first row changes two records and still
        // counts 1.
        EXPECT_EQ(changed, row.notified ? 1 : 0) << row.on << "|" << row.off;
        EXPECT_EQ(list.peers()[0]->online, row.first) << row.on << "|" << row.off;
        EXPECT_EQ(list.peers()[1]->online, row.second) << row.on << "|" << row.off;
        EXPECT_EQ(list.peers()[2]->online, row.third) << row.on << "|" << row.off;
    }
}

TEST(PeerLists, ASourcedListTakesItsSourceOnEveryLoad)
{
    // Captured by reference below, so it must outlive the list. The source returns a copy of the
    // list, but the copy holds the same record pointers.
    PeerList held{peer(QStringLiteral("g1"))};
    Peers list(QStringLiteral("group peer"), QStringLiteral("load_group_peers"), [&held] { return std::optional(held); },
               nullptr);
    // The source is already asked during construction, before any event has come in.
    EXPECT_EQ(ids(list.peers()), QStringList{QStringLiteral("g1")});
    held.append(peer(QStringLiteral("g2")));
    // The event has no "peers" text. A list without a source would ignore it, whereas this one
    // goes back to its source and finds g2.
    list.updatePeers({{QStringLiteral("name"), QStringLiteral("load_group_peers")}});
    EXPECT_EQ(ids(list.peers()), (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
    // Records are shared: the flag set through the list shows in the source.
    list.updateOnlineState(onlineEvent(QStringLiteral("g2"), QString()));
    EXPECT_TRUE(held[1]->online);
}

TEST(PeerSearch, MatchPeerLooksAtLowerCasedFields)
{
    // The peer's fields are lower-cased for the comparison but the search text is not, so "ab"
    // finds LAB-PC and "AB" doesn't. Whoever calls matchPeer() has to lower-case the text first,
    // as matchPeers() is expected to do. Id, host name, user name and alias are each hit by a row.
    const PeerPtr lab = peer(QStringLiteral("123"), QString(), QStringLiteral("LAB-PC"), QStringLiteral("Ann"));
    const PeerPtr office = peer(QStringLiteral("456"), QStringLiteral("Office"));
    const struct {
        const char* text;
        const PeerPtr& p;
        bool matches;
    } rows[] = {
        {"", lab, true},     {"ab", lab, true},  {"AB", lab, false}, {"ann", lab, true},
        {"12", lab, true},   {"off", office, true}, {"xyz", office, false},
        {"", office, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(matchPeer(QString::fromLatin1(row.text), *row.p), row.matches) << row.text;
    }
    EXPECT_FALSE(matchPeer(QStringLiteral("x"), *peer(QStringLiteral("1")))) << "an empty alias never matches";
}

TEST(PeerSearch, SortsFiltersSearchesAndKeepsTheRecentOrder)
{
    // The starting order 3, 1, 2 differs from the sorted orders below. Upper and lower case are
    // mixed so that a case-sensitive sort would show: it would put user name Z before x and y, and
    // host name C before a and b.
    PeerList peers{peer(QStringLiteral("3"), QString(), QStringLiteral("b"), QStringLiteral("Z")),
                   peer(QStringLiteral("1"), QStringLiteral("Zed"), QStringLiteral("C"), QStringLiteral("y")),
                   peer(QStringLiteral("2"), QString(), QStringLiteral("a"), QStringLiteral("x"))};
    peers[2]->online = true;
    // The sort by id uses the alias where there is one, giving 2, 3, Zed. By status the online
    // peer 2 comes first and 3 and 1 keep their places. An unknown key sorts as Remote ID and
    // reports that it was replaced, and with keepOrder the key has no effect on the order.
    const struct {
        const char* key;
        bool keepOrder;
        QStringList order;
        bool replaced;
    } rows[] = {
        {"Remote ID", false, {"2", "3", "1"}, false}, // the alias Zed sorts after the ids
        {"Remote Host", false, {"2", "3", "1"}, false},
        {"Username", false, {"2", "1", "3"}, false},
        {"Status", false, {"2", "3", "1"}, false}, // stable within each group
        {"Nonsense", false, {"2", "3", "1"}, true},
        {"Username", true, {"3", "1", "2"}, false},
    };
    for (const auto& row : rows) {
        // A new list for each row, because matchPeers() sorts the list it is given and the next
        // row would otherwise start from that order. The records themselves are shared.
        PeerList list{peers[0], peers[1], peers[2]};
        const MatchResult result = matchPeers(QStringLiteral("  "), QString::fromLatin1(row.key), list,
                                              MatchOptions{{}, row.keepOrder});
        EXPECT_EQ(ids(result.peers), row.order) << row.key << " blanks search nothing";
        EXPECT_EQ(result.sortKeyReplaced, row.replaced) << row.key;
        EXPECT_EQ(ids(list), row.order) << row.key << " sorted in place";
    }
    PeerList list = peers;
    // Peer 3 matches z by its user name and peer 1 by its alias, while the filter leaves out peer
    // 2. Sorting the passed list by id would have moved 2 to the front, so the order 3, 1, 2
    // checked last shows it was not touched.
    const MatchResult found = matchPeers(QStringLiteral(" Z "), QStringLiteral("Remote ID"), list,
                                         MatchOptions{[](const Peer& p) { return p.id != QLatin1String("2"); }, false});
    EXPECT_EQ(ids(found.peers), (QStringList{QStringLiteral("3"), QStringLiteral("1")})) << "trimmed, lower-cased, filtered";
    EXPECT_EQ(ids(list), (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2")}))
        << "a filtered search leaves the list alone";
}

TEST(PeerSearch, StoredCardLayoutParses)
{
    // A number beyond the known layouts falls back to the list, but a text that is no number gives
    // no value, so the caller can tell a missing setting from a stored one.
    const struct {
        const char* stored;
        std::optional<PeerUiType> type;
    } rows[] = {{"0", PeerUiType::grid}, {"1", PeerUiType::tile}, {"2", PeerUiType::list},
                {"7", PeerUiType::list}, {"", std::nullopt},      {"big", std::nullopt}};
    for (const auto& row : rows) {
        EXPECT_EQ(parsePeerCardUiType(QString::fromLatin1(row.stored)), row.type) << row.stored;
    }
}

} // namespace
} // namespace app

namespace app {
namespace {

// The list reader against the generic parser followed by peerFromJson: the
// same records, or a failure for both.
TEST(PeerLists, TheListReaderAgreesWithTheGenericParser)
{
    // The rows don't say whether they should be read; the generic parser decides that at run time.
    // Escapes in the raw strings reach the reader as JSON escapes, while the \x bytes in the
    // ordinary strings are the UTF-8 itself, with \xff as a byte that is invalid there.
    const char* rows[] = {
        R"([])",
        R"( [ {} , {"id":"1"} ] )",
        R"([{"id":"1","hostname":"LAB \"PC\"\\ \/ \b\f\n\r\t","alias":"\u00e9t\u00e9 \ud83d\ude00","tags":["a",1,{"x":[]}]}])",
        R"([{"id":"é😀","username":null,"tags":null,"same_server":false,"forceAlwaysRelay":"true"}])",
        R"([{"forceAlwaysRelay":true,"same_server":null,"extra":{"deep":[1,-2.5e+3,0.1,true,null,"x"]},"id":"2"}])",
        R"([{"id":"3","id":"4"}])",
        R"([{"id":"5","tags":[]},{"tags":[ "a" , "\"q\"" ,"\u00e9\ud83d\ude00"]},{"tags":["x",null,2]}])",
        R"([{"tags":["\ud800","b\/c"]},{"tags":["a"],"tags":["b"]},{"tags":[["a"]]}])",
        "[{\"tags\":[\"\xc3\xa9\xe2\x82\xac\"]}]",
        R"([{"tags":["a",]}])",
        R"([{"tags":["a" "b"]}])",
        R"([{"tags":["a"}])",
        R"([{"\u0069d":"6","x":1e999}])",
        R"([{"x":-1e999},{"x":1e308},{"x":1e-400},{"x":2.5e-310},{"x":123456789012345678901234567890}])",
        R"([{"x":1e-400}])",
        R"([{"x":-0.0},{"x":9007199254740993},{"x":1E+2}])",
        R"([{"id":1}])",
        R"([{"tags":"a"}])",
        R"([{"same_server":"yes"}])",
        R"([{"id":"1"},2])",
        R"({"id":"1"})",
        R"([{"id":"1"}] x)",
        R"([{"id":"1"},])",
        R"([{"id":"1}])",
        R"([{"n":01}])",
        R"([{"n":tru}])",
        "[{\"id\":\"\xff\"}]",
        "",
        "   ",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        QString error;
        const std::optional<PeerList> read = readPeerArray(QByteArrayView(text), &error);

        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &parseError);
        std::optional<PeerList> generic;
        // A document that parses but is an object at the top counts as a failure too, as it does
        // for the list reader.
        if (parseError.error == QJsonParseError::NoError && doc.isArray()) {
            generic = PeerList();
            for (const QJsonValue& v : doc.array()) {
                const PeerPtr p = v.isObject() ? peerFromJson(v.toObject()) : nullptr;
                // An element that is no object, or a record peerFromJson() refuses, throws away
                // what was gathered so far. That gives the same all-or-nothing result the reader
                // has to show.
                if (!p) {
                    generic.reset();
                    break;
                }
                generic->append(p);
            }
        }
        ASSERT_EQ(read.has_value(), generic.has_value()) << error.toStdString();
        // Past the assertion above, an empty result means that both sides failed. The reader must
        // then have given a reason, and there is nothing to dereference.
        if (!read) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_EQ(read->size(), generic->size());
        for (qsizetype i = 0; i < read->size(); ++i) {
            // Records are compared through the full form, which covers their stored fields, tags
            // included, in one text.
            EXPECT_EQ(toJsonText(toJson(*read->at(i))), toJsonText(toJson(*generic->at(i))));
        }
    }
    // Stricter than the generic parser, which takes an unknown escape as the
    // letter, a number ending in its point and raw control characters.
    EXPECT_FALSE(readPeerArray(R"([{"id":"\x"}])"));
    EXPECT_FALSE(readPeerArray(R"([{"n":1.}])"));
    EXPECT_FALSE(readPeerArray("[{\"id\":\"a\tb\"}]")) << "a raw tab in a text";
    // Nesting is bounded.
    const QByteArray deep = "[{\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}]";
    QString error;
    // The 5000 brackets are balanced and the text is otherwise well formed, so depth is the one
    // reason to refuse it. They sit under a key the record doesn't use, which shows that skipped
    // values are bounded as well.
    EXPECT_FALSE(readPeerArray(deep, &error));
    EXPECT_EQ(error, QStringLiteral("nested too deep"));
}

// The page reader of the book pull against the generic reading of a page
// (the document, its "total" and its "data" through peersFromJson): a page
// it reads gives the same total and records; what it leaves goes the
// generic way, so its refusals only need to be right about what it reads.
TEST(PeerLists, ThePageReaderAgreesWithTheGenericReading)
{
    const struct {
        const char* text;
        // False means the page is left to the generic reading, not that it is broken: a repeated
        // "total" or an "error" key is valid JSON and still not read here. A repeated key inside a
        // record, by contrast, is read.
        bool read;
    } rows[] = {
        {R"({"total":2,"data":[{"id":"1","tags":["a","b"]},{"id":"2","tags":[]}]})", true},
        {R"( {"data":[],"total":0,"extra":{"x":[1,"}",{"y":null}]}} )", true},
        {R"({"total":1.5,"data":[]})", true},
        {R"({"total":"3","data":[{"id":"1"}]})", true},
        {R"({"total":-4,"data":[]})", true},
        {R"({"total":9007199254740993,"data":[]})", true},
        {R"({"to\u0074al":2,"data":[{"\u0069d":"7","alias":"\u00e9t\u00e9"}]})", true},
        {R"({"total":1,"data":[{"id":"1","tags":["\ud800x","\"q\"",null]}]})", true},
        {"{\"total\":1,\"data\":[{\"id\":\"\xc3\xa9\",\"tags\":[\"\xe2\x82\xac\"]}]}", true},
        {R"({"total":1,"data":[{"id":"1","id":"2","tags":["a"],"tags":["b"]}]})", true},
        {R"({"total":1e400,"data":[]})", false},
        {R"({"total":1,"data":[],"x":-1e999})", false},
        {R"({"total":1,"data":[{"id":"1","x":[1e999]}]})", false},
        {R"({"error":"no","total":1,"data":[]})", false},
        {R"({"total":1,"total":2,"data":[]})", false},
        {R"({"total":1,"data":[],"data":[]})", false},
        {R"({"total":1})", false},
        {R"({"data":[]})", false},
        {R"({"total":1,"data":null})", false},
        {R"({"total":1,"data":{}})", false},
        {R"({"total":1,"data":[{"id":1}]})", false},
        {R"({"total":1,"data":[2]})", false},
        {R"({"total":1,"data":[{"tags":"a"}]})", false},
        {R"({"total":1,"data":[{"id":"1"}]} x)", false},
        {"{\"total\":1,\"data\":[{\"id\":\"\xff\"}]}", false},
        {R"([])", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        QString error;
        // New for each row, so that no row depends on tag lists met in an earlier one.
        PeerTagLists tagLists;
        const std::optional<PeerPage> read = readPeerPage(QByteArrayView(row.text), tagLists, &error);
        ASSERT_EQ(read.has_value(), row.read) << error.toStdString();
        if (!read) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(row.text), &parseError);
        // From here on the reader has accepted the page, so the generic parser must accept it too.
        // A page read here that the document refuses would be a disagreement.
        ASSERT_EQ(parseError.error, QJsonParseError::NoError);
        ASSERT_TRUE(doc.isObject());
        const QJsonObject o = doc.object();
        EXPECT_FALSE(o.contains(QStringLiteral("error")));
        // The total is handed on as the JSON value it was, unchecked: 1.5, -4 and the text "3" all
        // pass through. The type is compared as well, so that "3" can't quietly become a number.
        EXPECT_EQ(read->total, o.value(QStringLiteral("total")));
        EXPECT_EQ(read->total.type(), o.value(QStringLiteral("total")).type());
        ASSERT_TRUE(o.value(QStringLiteral("data")).isArray());
        PeerList generic;
        // The list is declared outside because the macro runs its statement in a block of its own.
        // peersFromJson() reports a bad record by throwing, which must not happen for a page the
        // reader took.
        ASSERT_NO_THROW(generic = peersFromJson(o.value(QStringLiteral("data")).toArray(), true));
        ASSERT_EQ(read->data.size(), generic.size());
        for (qsizetype i = 0; i < generic.size(); ++i) {
            EXPECT_EQ(toJsonText(toJson(*read->data.at(i))), toJsonText(toJson(*generic.at(i))));
            EXPECT_EQ(read->data.at(i)->tags, generic.at(i)->tags);
        }
    }

    // The pages of one read share what they learnt of tag lists; each page's
    // text is gone before the next is read.
    PeerTagLists tagLists;
    // The first two records have the same tags on different pages, and the third has them in
    // reverse order with a blank between. A lookup that ignored the order would give it the wrong
    // list.
    const char* pages[] = {
        R"({"total":3,"data":[{"id":"1","tags":["a","b"]}]})",
        R"({"total":3,"data":[{"id":"2","tags":["a","b"]},{"id":"3","tags":["b", "a"]}]})",
    };
    QList<QJsonArray> tags;
    for (const char* page : pages) {
        // The temporary QByteArray ends with this statement. What tagLists keeps for the next
        // page, and the tags collected for the check below, must therefore not point into the
        // page's text.
        const std::optional<PeerPage> read = readPeerPage(QByteArray(page), tagLists);
        ASSERT_TRUE(read);
        for (const PeerPtr& p : read->data) {
            tags.append(p->tags);
        }
    }
    const QJsonArray ab{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(tags, (QList<QJsonArray>{ab, ab, QJsonArray{QStringLiteral("b"), QStringLiteral("a")}}));
}

} // namespace
} // namespace app
