// A full pull of a 10,000-peer book with 100 tags from the local account
// server (the book list, the peer pages, decoding, the cache save) beside a
// baseline measured in the same run: the same requests sent by the same
// direct client and their bodies parsed as JSON, nothing else.

#include "bench_wait.h"
#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/account/ab_model.h"
#include "models/account/account_payloads.h"
#include "models/account/http_service.h"
#include "models/account/user_model.h"
#include "models/platform/platform_ffi.h"
#include "test_support/local_servers.h"
#include "test_support/temp_home.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// Times a forced address book pull by wall clock against resending the HTTP requests that such a
// pull makes. One shared Setup writes the seed book, starts the account server, brings up the
// engine and signs in; both benchmarks reuse it and its token. The full benchmark runs the model's
// pull and checks the peer count. The baseline first does one pull of its own, reads that pull's
// requests back from the server's log and sends them one after another. Waiting on futures goes
// through await, which keeps the event loop turning.
constexpr int kPeers = 10000;
// seedBook takes tag numbers modulo this, so a peer never carries a tag that is not in the book's
// own tag list.
constexpr int kTags = 100;

template <class T>
T await(QFuture<T> f)
{
    // Pumping events instead of blocking lets replies that are delivered through this thread's
    // event loop arrive; a plain wait here could hold up the very work it waits for.
    waitFor([&f] { return f.isFinished(); });
    if constexpr (!std::is_void_v<T>) {
        return f.result();
    } else {
        // The future is already finished here, so this does not block; it rethrows an exception
        // stored in the future, as result() does for the other types.
        f.waitForFinished();
    }
}

std::string seedBook()
{
    nlohmann::json tags = nlohmann::json::array();
    for (int t = 0; t < kTags; ++t) {
        tags.push_back({{"name", "tag" + std::to_string(t)}, {"color", 4278190335u}});
    }
    nlohmann::json peers = nlohmann::json::array();
    for (int i = 0; i < kPeers; ++i) {
        // The remainders spread the values: every fifth peer has an alias, and user names repeat
        // after 977 peers. Peer 13 gets tag13 and tag91 (13 * 7 = 91), while peer 50 gets tag50
        // twice, since 350 % 100 is 50 again.
        peers.push_back({{"id", std::to_string(100000000 + i)},
                         {"alias", i % 5 ? "" : "Office " + std::to_string(i)},
                         {"username", "user" + std::to_string(i % 977)},
                         {"hostname", "host-" + std::to_string(i)},
                         {"platform", i % 3 ? "Windows" : "Linux"},
                         {"tags", {"tag" + std::to_string(i % kTags), "tag" + std::to_string((i * 7) % kTags)}}});
    }
    // The extra pair of braces around the book makes "books" an array holding one object.
    return nlohmann::json{{"account", {{"books", {{{"name", "My address book"}, {"tags", tags}, {"peers", peers}}}}}}}
        .dump();
}

// The server, the window's engine over the stand-in core, signed in.
struct Setup {
    Setup()
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << seedBook();
        // The server is an optional so that it can start here, after the seed file has been
        // written and closed, and not while the members are being constructed.
        server.emplace();
        if (server->url().empty()) {
            throw std::runtime_error("the account server did not start");
        }
        app::PlatformFFI& ffi = engine.registry().get<app::PlatformFFI>();
        ffi.setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        await(ffi.init(QStringLiteral("main")));
        bridge::PelloraImpl& core = ffi.core();
        // The engine learns the server's address before the login below, which has to reach this
        // local server.
        await(core.mainSetOption(QStringLiteral("api-server"), QString::fromStdString(server->url())));
        app::LoginRequest request;
        request.username = QStringLiteral("tester");
        request.password = QStringLiteral("test-peer");
        request.type = QStringLiteral("account");
        const app::LoginResponse in = await(engine.registry().get<app::UserModel>().login(request));
        token = in.accessToken.value_or(QString());
        await(core.mainSetLocalOption(QStringLiteral("access_token"), token));
    }

    // Declared first and so destroyed last: the engine goes first, then the server, then the home
    // directory.
    test_support::TempHome home;
    std::optional<test_support::AccountServerProcess> server;
    engine::Engine engine{{}, {}};
    QString token;
};

Setup& setup()
{
    // Built on first use and kept for the run. If the constructor throws, the next call tries
    // again.
    static Setup s;
    return s;
}

struct Request {
    app::HttpMethod method;
    QString uri;
    // Stays unset when the log has no body, a null one or an empty string.
    std::optional<QString> body;
};

// The requests one full pull sent, read back from the server's log.
std::vector<Request> pullRequests()
{
    std::vector<Request> out;
    std::ifstream in(core::stateDirectory() / "account_requests.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    // The last pull: from its last "/api/ab/personal" on.
    std::size_t first = 0;
    // Keeps the index of the last match: with personal requests at 1 and 6 the result starts at 6.
    // With none in the log it starts at 0 and returns everything.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].value("path", "") == "/api/ab/personal") {
            first = i;
        }
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        const nlohmann::json& r = lines[i];
        // The log holds only paths, so the running server's address is put in front again.
        QUrl url(QString::fromStdString(setup().server->url() + r.value("path", "")));
        QUrlQuery query;
        if (r.contains("query")) {
            for (const auto& pair : r["query"]) {
                query.addQueryItem(QString::fromStdString(pair[0].get<std::string>()),
                                   QString::fromStdString(pair[1].get<std::string>()));
            }
        }
        url.setQuery(query);
        const std::string method = r.value("method", "GET");
        std::optional<QString> body;
        if (r.contains("body") && !r["body"].is_null()) {
            // A body logged as a string is used as it is; a body logged as parsed JSON is turned
            // back into text.
            const std::string text = r["body"].is_string() ? r["body"].get<std::string>() : r["body"].dump();
            if (!text.empty()) {
                body = QString::fromStdString(text);
            }
        }
        out.push_back({method == "POST" ? app::HttpMethod::post : app::HttpMethod::get, url.toString(), body});
    }
    return out;
}

void BM_AbPull_Full(benchmark::State& state)
{
    Setup& s = setup();
    app::AbModel& ab = s.engine.registry().get<app::AbModel>();
    for (auto _ : state) {
        await(ab.pullAb(app::ForcePullAb::listAndCurrent));
        // Checked on each pass, because a pull that brought too few peers would otherwise count as
        // a fast one. The break is needed since SkipWithError does not end a range-based loop by
        // itself.
        if (ab.current().peers().size() != kPeers) {
            state.SkipWithError("the book did not arrive whole");
            break;
        }
    }
    // Read after the timed loop. The log holds earlier pulls too, but only the last one is
    // counted.
    state.counters["requests"] = static_cast<double>(pullRequests().size());
}
// Real time is used because waiting for the server process costs this process little CPU time.
BENCHMARK(BM_AbPull_Full)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AbPull_BaselineFetchAndParse(benchmark::State& state)
{
    Setup& s = setup();
    // Puts a complete pull at the end of the log, so this benchmark also works when it is run
    // alone.
    await(s.engine.registry().get<app::AbModel>().pullAb(app::ForcePullAb::listAndCurrent));
    const std::vector<Request> requests = pullRequests();
    const app::HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + s.token},
                                   {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    for (auto _ : state) {
        for (const Request& r : requests) {
            // Each reply is awaited before the next request goes out, so the requests never
            // overlap.
            const app::HttpReply reply =
                await(app::HttpService::sendRequest(s.engine, r.uri, r.method, headers, r.body));
            benchmark::DoNotOptimize(QJsonDocument::fromJson(reply.body).isObject());
        }
    }
    state.counters["requests"] = static_cast<double>(requests.size());
}
BENCHMARK(BM_AbPull_BaselineFetchAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
