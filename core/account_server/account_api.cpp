/*
 * Answers the HTTP requests of an account server from memory: sign-in by password, verification
 * code or browser, address books, and lists of users, devices and groups. Api::handle picks a
 * handler by method and path; the sign-in routes come first, and the rest need a bearer token that
 * accountOf turns into an account. Accounts and options are read from the answers passed with each
 * call, while books, groups, users and devices are copied from the seed at construction. Tokens,
 * pending sign-ins and pushed books live in the Api object, which takes no lock here, so calls on
 * it must not overlap.
 */
#include "account_api.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace account_server {
namespace {

using core::answers::AccountEntry;
using core::answers::AccountServer;

// The name decides the kind of a seeded book: an entry with exactly this name becomes its owner's
// personal book, any other a shared one.
const std::string kMyAddressBook = "My address book";
// What the code step accepts, for e-mail and authenticator codes alike.
const std::string kVerificationCode = "123456";

Reply json(int status, const Json& body)
{
    return Reply{status, body.dump(), "application/json"};
}

// The status is chosen apart from the text: bookChange sends some refusals with status 200, so a
// caller has to look for the error field as well.
Reply error(int status, const std::string& text)
{
    return json(status, Json{{"error", text}});
}

// Success without a result is an empty body, which tells it apart from an error sent with status
// 200.
Reply done()
{
    return Reply{200, "", "application/json"};
}

// Each byte becomes two digits, so randomHex(8) gives 16 characters. The generator is seeded once
// and shared by all calls.
std::string randomHex(std::size_t bytes)
{
    static std::random_device device;
    static std::mt19937_64 rng{device()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes * 2; ++i) {
        out.push_back(digits[rng() % 16]);
    }
    return out;
}

std::string lower(std::string s)
{
    // tolower is undefined for negative values, so each character passes through unsigned char
    // first.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The first match wins. A missing key and an empty value both give an empty string, so callers
// can't tell them apart.
std::string queryValue(const Query& query, const std::string& key)
{
    for (const auto& [k, v] : query) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

std::optional<Json> bodyJson(const Request& r)
{
    // With exceptions switched off, bad input, an empty body included, comes back as a discarded
    // value. Any valid JSON passes, even null or a number, so callers still have to check the type
    // they need.
    Json parsed = Json::parse(r.body, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// Gives an empty string when the value is not an object, the key is missing or the member is not a
// string. Handlers rely on this to read fields from a body of any shape without throwing.
std::string text(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into answers and must not outlive it.
const AccountEntry* findAccount(const AccountServer& answers, const std::string& name)
{
    for (const AccountEntry& a : answers.accounts) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}

// Applies to shared books only; bookChange does not ask for a personal one.
bool canChange(int64_t rule)
{
    return rule == 2 || rule == 3;
}

// Matches parts of words in any letter case, so verificationCode, tfaCode and access_token all
// count as secret.
bool isSecretKey(const std::string& key)
{
    const std::string k = lower(key);
    for (const char* word : {"password", "token", "secret", "code", "hash"}) {
        if (k.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Cuts one page out of the list, counting pages from 1, while total stays the size of the whole
// list. With 250 entries, current=3 and pageSize=100, the page starts at index 200 and holds 50
// entries. A page past the end has empty data.
Json page(const std::vector<Json>& all, const Query& query)
{
    long current = std::strtol(queryValue(query, "current").c_str(), nullptr, 10);
    long size = std::strtol(queryValue(query, "pageSize").c_str(), nullptr, 10);
    current = std::max(current, 1L);
    // strtol gives 0 for missing or unreadable text, so such a page size becomes 100; larger sizes
    // stop at 1000.
    size = size < 1 ? 100 : std::min(size, 1000L);
    Json data = Json::array();
    const std::size_t from = static_cast<std::size_t>(current - 1) * static_cast<std::size_t>(size);
    for (std::size_t i = from; i < all.size() && i < from + static_cast<std::size_t>(size); ++i) {
        data.push_back(all[i]);
    }
    return Json{{"total", all.size()}, {"data", std::move(data)}};
}

// Works on its own copy and walks down through objects and arrays, so the caller's value is
// untouched unless it was moved in.
Json maskSecrets(Json value)
{
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            // An empty secret stays empty, so the result still shows that nothing was given.
            if (isSecretKey(key) && item.is_string() && !item.get_ref<const std::string&>().empty()) {
                item = "***";
            } else {
                item = maskSecrets(std::move(item));
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) {
            item = maskSecrets(std::move(item));
        }
    } else if (value.is_string()) {
        // A JSON text inside the JSON (the legacy book's document).
        Json nested = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
        // Only a nested object or array is masked and written back as text. A string such as "42"
        // also parses, but it is returned unchanged, as is text that is not JSON.
        if (nested.is_object() || nested.is_array()) {
            return maskSecrets(std::move(nested)).dump();
        }
    }
    return value;
}

// Keeps the scheme and hides the rest: "Bearer abc" becomes "Bearer ***". A bare "Bearer " and an
// empty header stay as they are, and anything else becomes "***" as a whole.
std::string maskBearer(const std::string& authorization)
{
    const std::string prefix = "Bearer ";
    if (authorization.rfind(prefix, 0) == 0) {
        return authorization.size() > prefix.size() ? prefix + "***" : prefix;
    }
    return authorization.empty() ? authorization : "***";
}

Api::Api(const AccountServer& seed)
    : deviceGroups_(seed.deviceGroups), users_(seed.users), devices_(seed.devices)
{
    const std::string firstAccount = seed.accounts.empty() ? std::string() : seed.accounts.front().name;
    int shared = 0;
    for (const Json& entry : seed.books) {
        Book book;
        book.name = text(entry, "name");
        book.owner = text(entry, "owner");
        if (book.name == kMyAddressBook) {
            // A personal book without an owner goes to the first seeded account.
            if (book.owner.empty()) {
                book.owner = firstAccount;
            }
            Book& personal = personalBook(book.owner);
            // The copy only carries the guid and owner to the lookup below; tags and peers must go
            // into the stored book.
            book = personal;
        } else {
            // The counter moves only for entries without a guid, so the first of these is shared-1
            // even if books with their own guid came before it.
            book.guid = text(entry, "guid").empty() ? "shared-" + std::to_string(++shared) : text(entry, "guid");
            book.rule = entry.value("rule", Json(1)).is_number_integer() ? entry["rule"].get<int64_t>() : 1;
            book.info = entry.value("info", Json());
            books_.push_back(book);
        }
        // This always finds a book, because both branches above have put one into books_. The
        // reference is used up before the next entry can add another.
        Book& stored = *bookByGuid(book.guid, book.owner);
        if (entry.contains("tags") && entry["tags"].is_array()) {
            for (const Json& tag : entry["tags"]) {
                stored.tags.emplace_back(text(tag, "name"),
                                         tag.value("color", Json(0)).is_number() ? tag["color"].get<int64_t>() : 0);
            }
        }
        if (entry.contains("peers") && entry["peers"].is_array()) {
            for (const Json& peer : entry["peers"]) {
                stored.peers.push_back(peer);
            }
        }
    }
}

// Finds the account's book or creates it, so asking twice gives the same one. The guid follows
// from the name: account "ann" has "personal-ann".
Api::Book& Api::personalBook(const std::string& account)
{
    const std::string guid = "personal-" + account;
    for (Book& b : books_) {
        if (b.guid == guid) {
            return b;
        }
    }
    Book book;
    book.guid = guid;
    book.name = kMyAddressBook;
    book.owner = account;
    book.personal = true;
    books_.push_back(book);
    return books_.back();
}

Api::Book* Api::bookByGuid(const std::string& guid, const std::string& account)
{
    for (Book& b : books_) {
        // A shared book is found for every account, a personal one only for its owner. Another
        // account's personal book therefore looks the same to callers as one that does not exist.
        if (b.guid == guid && (!b.personal || b.owner == account)) {
            return &b;
        }
    }
    return nullptr;
}

Json Api::userJson(const AccountEntry& account) const
{
    return Json{{"name", account.name}, {"email", account.email}, {"note", ""}, {"status", 1}, {"is_admin", true}};
}

// Each sign-in adds a token and leaves earlier ones valid, so an account can be signed in several
// times at once.
Reply Api::signedIn(const AccountEntry& account)
{
    const std::string token = randomHex(16);
    tokens_[token] = account.name;
    return json(200, Json{{"access_token", token}, {"type", "access_token"}, {"user", userJson(account)}});
}

// No token is given yet. The secret remembers which account passed the first step, and the client
// sends it back to login with type email_code. The reply type is email_check for either kind of
// code; tfa_type tells which one is wanted.
Reply Api::needsCode(const AccountEntry& account)
{
    const std::string secret = randomHex(8);
    secrets_[secret] = account.name;
    return json(200, Json{{"type", "email_check"},
                          {"tfa_type", account.verify},
                          {"secret", secret},
                          {"user", userJson(account)}});
}

std::optional<AccountEntry> Api::accountOf(const Request& r, const AccountServer& answers) const
{
    // The name is looked up in lower case, so the headers must be stored that way.
    const auto header = r.headers.find("authorization");
    if (header == r.headers.end() || header->second.rfind("Bearer ", 0) != 0) {
        return std::nullopt;
    }
    const auto it = tokens_.find(header->second.substr(7));
    if (it == tokens_.end()) {
        return std::nullopt;
    }
    // The token holds only a name, which is looked up again on each request. An account gone from
    // answers is refused even though its token is still stored.
    if (const AccountEntry* a = findAccount(answers, it->second)) {
        return *a;
    }
    return std::nullopt;
}

// Serves both steps of a sign-in. A request of type email_code finishes one begun by needsCode and
// takes the account from the secret, not from a user name; any other type is a password sign-in.
Reply Api::login(const Request& r, const AccountServer& answers)
{
    const auto body = bodyJson(r);
    if (!body || !body->is_object()) {
        return error(400, "Bad request");
    }
    const std::string type = text(*body, "type");
    if (type == "email_code") {
        const auto it = secrets_.find(text(*body, "secret"));
        const AccountEntry* account = it == secrets_.end() ? nullptr : findAccount(answers, it->second);
        if (!account) {
            return error(401, "Verification expired, please sign in again");
        }
        const std::string code = account->verify == "tfa_check" ? text(*body, "tfaCode") : text(*body, "verificationCode");
        // A wrong code leaves the secret in place, so the client can try again with the same one.
        if (code != kVerificationCode) {
            return error(401, "Wrong verification code");
        }
        // The secret works once. Erasing it here is fine for account, which points into answers
        // and not into this map.
        secrets_.erase(it);
        return signedIn(*account);
    }
    const AccountEntry* account = findAccount(answers, text(*body, "username"));
    if (!account || account->password != text(*body, "password")) {
        // An unknown name and a wrong password get the same answer.
        return error(401, "Wrong username or password");
    }
    return account->verify.empty() ? signedIn(*account) : needsCode(*account);
}

Reply Api::oidcAuth(const Request& r)
{
    const std::string code = randomHex(8);
    // An empty name marks the sign-in as pending until oidcAuthorize fills it in. The client then
    // polls oidcQuery with the code, while the browser opens the url.
    oidcCodes_[code] = "";
    return json(200, Json{{"code", code}, {"url", r.base + "/oidc/authorize?code=" + code}});
}

Reply Api::oidcAuthorize(const Request& r, const AccountServer& answers)
{
    const auto it = oidcCodes_.find(queryValue(r.query, "code"));
    if (it == oidcCodes_.end()) {
        return Reply{404, "No such sign-in.", "text/plain; charset=utf-8"};
    }
    std::string user = queryValue(r.query, "user");
    // Without a user in the query the first account is signed in. If there are no accounts, the
    // empty name fails the lookup below.
    if (user.empty() && !answers.accounts.empty()) {
        user = answers.accounts.front().name;
    }
    if (!findAccount(answers, user)) {
        return Reply{404, "No such account.", "text/plain; charset=utf-8"};
    }
    it->second = user;
    return Reply{200, "Signed in as " + user + ". You may close this page.", "text/plain; charset=utf-8"};
}

Reply Api::oidcQuery(const Request& r, const AccountServer& answers)
{
    const auto it = oidcCodes_.find(queryValue(r.query, "code"));
    if (it == oidcCodes_.end()) {
        return error(400, "Invalid code");
    }
    // Status 202 means still waiting; the code is kept for the next poll.
    if (it->second.empty()) {
        return Reply{202, "", "application/json"};
    }
    const AccountEntry* account = findAccount(answers, it->second);
    // The code is spent with this answer, whether or not the account still exists. The name has to
    // be looked up before the erase, which destroys it.
    oidcCodes_.erase(it);
    if (!account) {
        return error(400, "No such account");
    }
    return account->verify.empty() ? signedIn(*account) : needsCode(*account);
}

// The book's guid is the last part of the path. The checks run in a fixed order for all
// operations: unknown book 404, no right to change it 403, unreadable body 400. Entries that
// already exist or can't be found are answered with status 200 and an error text.
Reply Api::bookChange(const Request& r, const std::string& account)
{
    const std::string guid = r.path.substr(r.path.rfind('/') + 1);
    Book* book = bookByGuid(guid, account);
    if (!book) {
        return error(404, "No such address book");
    }
    if (!book->personal && !canChange(book->rule)) {
        return error(403, "No permission");
    }
    const auto body = bodyJson(r);
    if (!body) {
        return error(400, "Bad request");
    }
    const std::string& p = r.path;
    const auto peerIt = [book](const std::string& id) {
        return std::find_if(book->peers.begin(), book->peers.end(), [&](const Json& peer) { return text(peer, "id") == id; });
    };
    const auto tagIt = [book](const std::string& name) {
        return std::find_if(book->tags.begin(), book->tags.end(), [&](const auto& t) { return t.first == name; });
    };
    if (r.method == "POST" && p.rfind("/api/ab/peer/add/", 0) == 0) {
        const std::string id = text(*body, "id");
        // A body that is not an object also has an empty id, so only objects with an id get past
        // this line.
        if (id.empty()) {
            return error(400, "The peer has no id");
        }
        if (peerIt(id) != book->peers.end()) {
            return error(200, "Peer already exists");
        }
        book->peers.push_back(*body);
        return done();
    }
    if (r.method == "PUT" && p.rfind("/api/ab/peer/update/", 0) == 0) {
        auto it = peerIt(text(*body, "id"));
        if (it == book->peers.end()) {
            return error(200, "Peer not found");
        }
        // Fields in the body replace those of the peer, and fields it leaves out are kept. The
        // merge is one level deep: a sent tags array replaces the old one entirely.
        for (const auto& [key, value] : body->items()) {
            (*it)[key] = value;
        }
        return done();
    }
    if (r.method == "DELETE" && p.rfind("/api/ab/peer/", 0) == 0) {
        if (!body->is_array()) {
            return error(400, "Bad request");
        }
        // Unknown ids and entries that are not strings are skipped, and the request still
        // succeeds.
        for (const Json& id : *body) {
            if (id.is_string()) {
                auto it = peerIt(id.get<std::string>());
                if (it != book->peers.end()) {
                    book->peers.erase(it);
                }
            }
        }
        return done();
    }
    const auto color = [&](const Json& b) { return b.value("color", Json(0)).is_number() ? b["color"].get<int64_t>() : 0; };
    if (r.method == "POST" && p.rfind("/api/ab/tag/add/", 0) == 0) {
        const std::string name = text(*body, "name");
        if (tagIt(name) != book->tags.end()) {
            return error(200, "Tag already exists");
        }
        book->tags.emplace_back(name, color(*body));
        return done();
    }
    if (r.method == "PUT" && p.rfind("/api/ab/tag/rename/", 0) == 0) {
        const std::string from = text(*body, "old");
        const std::string to = text(*body, "new");
        auto it = tagIt(from);
        if (it == book->tags.end()) {
            return error(200, "Tag not found");
        }
        // Both checks come before any change, so a refused rename leaves the book as it was.
        // Renaming a tag to its own name is refused here too.
        if (tagIt(to) != book->tags.end()) {
            return error(200, "Tag already exists");
        }
        it->first = to;
        // Peers refer to tags by name, so the new name has to be written into each peer or they
        // would keep pointing at a tag that is gone.
        for (Json& peer : book->peers) {
            if (peer.contains("tags") && peer["tags"].is_array()) {
                for (Json& tag : peer["tags"]) {
                    if (tag == from) {
                        tag = to;
                    }
                }
            }
        }
        return done();
    }
    if (r.method == "PUT" && p.rfind("/api/ab/tag/update/", 0) == 0) {
        auto it = tagIt(text(*body, "name"));
        if (it == book->tags.end()) {
            return error(200, "Tag not found");
        }
        it->second = color(*body);
        return done();
    }
    if (r.method == "DELETE" && p.rfind("/api/ab/tag/", 0) == 0) {
        if (!body->is_array()) {
            return error(400, "Bad request");
        }
        for (const Json& name : *body) {
            if (!name.is_string()) {
                continue;
            }
            book->tags.erase(std::remove_if(book->tags.begin(), book->tags.end(),
                                            [&](const auto& t) { return t.first == name.get<std::string>(); }),
                             book->tags.end());
            // The name is taken out of the peers too, even if the book's own list did not have it.
            // For a peer with tags a, b and c, deleting b leaves a and c in their order.
            for (Json& peer : book->peers) {
                if (peer.contains("tags") && peer["tags"].is_array()) {
                    Json kept = Json::array();
                    for (const Json& tag : peer["tags"]) {
                        if (tag != name) {
                            kept.push_back(tag);
                        }
                    }
                    peer["tags"] = kept;
                }
            }
        }
        return done();
    }
    return error(404, "Not found");
}

// Before the first push the body is a bare null; afterwards it is an object whose data is the
// pushed text, unchanged.
Reply Api::legacyPull(const std::string& account)
{
    const auto it = legacy_.find(account);
    if (it == legacy_.end() || !it->second) {
        return Reply{200, "null", "application/json"};
    }
    return json(200, Json{{"data", *it->second}});
}

Reply Api::legacyPush(const Request& r, const std::string& account)
{
    const auto body = bodyJson(r);
    // The object check must come first, because value() throws on other types.
    if (!body || !body->is_object() || !body->value("data", Json()).is_string()) {
        return error(400, "Bad request");
    }
    // The text is stored unparsed, and each push replaces the whole earlier one.
    legacy_[account] = (*body)["data"].get<std::string>();
    return done();
}

Reply Api::handle(const Request& r, const AccountServer& answers)
{
    const std::string route = r.method + " " + r.path;
    if (route == "POST /api/login") {
        return login(r, answers);
    }
    if (route == "GET /api/login-options") {
        return json(200, Json(answers.loginOptions));
    }
    if (route == "POST /api/oidc/auth") {
        return oidcAuth(r);
    }
    if (route == "GET /oidc/authorize") {
        return oidcAuthorize(r, answers);
    }
    if (route == "GET /api/oidc/auth-query") {
        return oidcQuery(r, answers);
    }
    // The routes above work without a token, since a client still signing in has none. A new route
    // that needs an account belongs below this check.
    const auto account = accountOf(r, answers);
    if (!account) {
        return error(401, "Invalid token");
    }
    const std::string& me = account->name;
    if (route == "POST /api/currentUser") {
        return json(200, userJson(*account));
    }
    if (route == "POST /api/logout") {
        const auto header = r.headers.find("authorization");
        // accountOf has already found this header and its Bearer prefix, so neither needs checking
        // again. Only this token ends; others of the same account stay valid.
        tokens_.erase(header->second.substr(7));
        return done();
    }
    if (route == "POST /api/ab/personal") {
        // The personal book is created by the first request that asks for it, unless the seed
        // already held one.
        return answers.legacyOnly ? Reply{404, "", "text/plain"} : json(200, Json{{"guid", personalBook(me).guid}});
    }
    if (route == "POST /api/ab/settings") {
        return answers.legacyOnly ? Reply{404, "", "text/plain"}
                                  : json(200, Json{{"max_peer_one_ab", answers.maxPeerOneAb}});
    }
    if (route == "POST /api/ab/shared/profiles") {
        std::vector<Json> profiles;
        for (const Book& b : books_) {
            // Every account sees all shared books, whoever owns them; rule tells the client what
            // it may do with each.
            if (!b.personal) {
                profiles.push_back(
                    Json{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"note", ""}, {"info", b.info}, {"rule", b.rule}});
            }
        }
        Reply reply = json(200, page(profiles, r.query));
        // Set on each reply whose body was cut by page().
        reply.paged = true;
        return reply;
    }
    if (route == "POST /api/ab/peers") {
        const Book* book = bookByGuid(queryValue(r.query, "ab"), me);
        if (!book) {
            return error(404, "No such address book");
        }
        Reply reply = json(200, page(book->peers, r.query));
        reply.paged = true;
        return reply;
    }
    if (r.method == "POST" && r.path.rfind("/api/ab/tags/", 0) == 0) {
        const Book* book = bookByGuid(r.path.substr(r.path.rfind('/') + 1), me);
        if (!book) {
            return error(404, "No such address book");
        }
        Json tags = Json::array();
        for (const auto& [name, color] : book->tags) {
            tags.push_back(Json{{"name", name}, {"color", color}});
        }
        return json(200, tags);
    }
    // The method is not checked here; bookChange does that and answers 404 for a combination it
    // does not know. The slash after tag keeps the tags route above apart from this one.
    if (r.path.rfind("/api/ab/peer/", 0) == 0 || r.path.rfind("/api/ab/tag/", 0) == 0) {
        return bookChange(r, me);
    }
    if (route == "GET /api/ab") {
        return legacyPull(me);
    }
    if (route == "POST /api/ab") {
        return legacyPush(r, me);
    }
    // These three lists come from the seed and are the same for every account, so one pointer is
    // enough to share the paging below. No match leaves it null and ends in the 404.
    const std::vector<Json>* list = route == "GET /api/device-group/accessible" ? &deviceGroups_
                                    : route == "GET /api/users"                 ? &users_
                                    : route == "GET /api/peers"                 ? &devices_
                                                                                : nullptr;
    if (list) {
        Reply reply = json(200, page(*list, r.query));
        reply.paged = true;
        return reply;
    }
    return error(404, "Not found");
}

} // namespace account_server
