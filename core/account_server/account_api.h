#pragma once

// The account server's requests and replies, over data kept in memory: who
// is signed in, the books (personal, shared and legacy), the device groups,
// users and devices. No sockets here; the server feeds it parsed requests.

#include "test_answers.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace account_server {

using Json = nlohmann::ordered_json;
using Query = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method; // upper case
    std::string path;
    Query query;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    // "http://127.0.0.1:<port>", for the links the server hands out.
    std::string base;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // A paged list reply, which the "no_total" and "huge_total" faults bend.
    bool paged = false;
};

class Api {
public:
    // Seeds books, groups, users and devices from the answers.
    explicit Api(const core::answers::AccountServer& seed);

    Reply handle(const Request& request, const core::answers::AccountServer& answers);

private:
    struct Book {
        std::string guid;
        std::string name;
        std::string owner;
        int64_t rule = 1;
        Json info;
        bool personal = false;
        std::vector<Json> peers;
        std::vector<std::pair<std::string, int64_t>> tags;
    };

    // Sign-in.
    Reply login(const Request& r, const core::answers::AccountServer& answers);
    Reply signedIn(const core::answers::AccountEntry& account);
    Reply needsCode(const core::answers::AccountEntry& account);
    Json userJson(const core::answers::AccountEntry& account) const;
    std::optional<core::answers::AccountEntry> accountOf(const Request& r,
                                                         const core::answers::AccountServer& answers) const;
    Reply oidcAuth(const Request& r);
    Reply oidcAuthorize(const Request& r, const core::answers::AccountServer& answers);
    Reply oidcQuery(const Request& r, const core::answers::AccountServer& answers);

    // Books.
    Book& personalBook(const std::string& account);
    Book* bookByGuid(const std::string& guid, const std::string& account);
    Reply bookChange(const Request& r, const std::string& account);
    Reply legacyPull(const std::string& account);
    Reply legacyPush(const Request& r, const std::string& account);

    std::map<std::string, std::string> tokens_;     // token -> account
    std::map<std::string, std::string> secrets_;    // code-step secret -> account
    std::map<std::string, std::string> oidcCodes_;  // code -> account once authorized ("" before)
    std::vector<Book> books_;
    std::map<std::string, std::optional<std::string>> legacy_; // account -> document text
    std::vector<Json> deviceGroups_;
    std::vector<Json> users_;
    std::vector<Json> devices_;
};

// Paging by "current" (from 1) and "pageSize".
Json page(const std::vector<Json>& all, const Query& query);

// What the request log may show: secrets ("password", tokens, codes,
// hashes) as "***", also inside JSON texts nested in the body.
Json maskSecrets(Json value);
std::string maskBearer(const std::string& authorization);

} // namespace account_server
