/*
 * Turns address-book replies into JSON, sends a book's requests through its window, and runs the
 * pull that the books share. A reply of the wrong shape ends in a thrown std::runtime_error whose
 * text is fit to show. AbEnv holds its window by a guarded pointer: with the window gone, requests
 * give a failed future, toasts do nothing and texts stay untranslated. BaseAb::pullAb admits one
 * pull of a book at a time and wraps the pullAbImpl of the concrete book, where the lists get
 * replaced. The setters change the members first and signal afterwards, so listeners read the new
 * state.
 */
#include "models/account/ab_books.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/session_dialogs.h"
#include "models/account/user_model.h"
#include "models/platform/core_access.h"
#include "models/shell/translation.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <stdexcept>

namespace app {
namespace {

// Being noreturn, it lets decodeResp end on a call to it without a return value. The text is
// stored as UTF-8, so a handler has to read what() back with fromUtf8, as runPull does.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Returns the document if it parses and has the shape `check` asks for, whatever the status: a 401
// with {"error":"x"} comes back as a normal object, and the caller has to look for "error" itself.
// In other cases it throws.
template <class Check>
QJsonDocument decodeResp(const QString& body, int status, Check check, const char* expected)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && check(doc)) {
        return doc;
    }
    // A short body is taken as the server's own message. An empty body, or one of 128 characters
    // and more, gives way to the parser's error, or to `expected` when the JSON was valid but of
    // the wrong kind.
    QString message = !body.isEmpty() && body.size() < 128
                          ? body
                          : (error.error != QJsonParseError::NoError ? error.errorString() : QLatin1String(expected));
    // For example, status 502 with the body "Bad gateway" gives "HTTP 502, Bad gateway".
    if (status != 200) {
        message = QStringLiteral("HTTP %1, ").arg(status) + message;
    }
    fail(message);
}

// The reply's bytes are parsed as they came: a body of thousands of records
// decoded to text and encoded back costs as much as parsing it. Anything the
// bytes do not give (malformed UTF-8, which the text reads as replacement
// characters, or a failure and its words) goes the way of the text.
template <class Check>
QJsonDocument decodeReply(const HttpReply& reply, Check check, const char* expected)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (error.error == QJsonParseError::NoError && check(doc)) {
        return doc;
    }
    // This parses a second time, now from the decoded text, so a reply with a few bad bytes can
    // still succeed here. If it does not, decodeResp words the failure.
    return decodeResp(decodeHttpResponse(reply), reply.statusCode, check, expected);
}

bool isObject(const QJsonDocument& d)
{
    return d.isObject();
}

bool isArray(const QJsonDocument& d)
{
    return d.isArray();
}

} // namespace

// Lenient about all fields but the note: a missing or mistyped text reads as empty, while a note
// of a wrong type throws and so yields no profile at all.
AbProfile AbProfile::fromJson(const QJsonObject& json)
{
    AbProfile p;
    const auto text = [&json](const char* key) {
        const QJsonValue v = json.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    p.guid = text("guid");
    p.name = text("name");
    p.owner = text("owner");
    // An absent or null note stays nullopt, which keeps it apart from a note that is an empty
    // text.
    const QJsonValue note = json.value(QStringLiteral("note"));
    if (note.isString()) {
        p.note = note.toString();
    } else if (!note.isUndefined() && !note.isNull()) {
        fail(QStringLiteral("type error: \"note\" is not a text"));
    }
    p.info = json.value(QStringLiteral("info"));
    const QJsonValue rule = json.value(QStringLiteral("rule"));
    // toInteger also gives 0 for a number that is no whole qint64, so a rule of 2.5 reads as 0,
    // which shareRuleCanWrite refuses.
    p.rule = rule.isDouble() ? rule.toInteger() : 0;
    return p;
}

bool shareRuleCanWrite(qint64 rule)
{
    return rule == 2 || rule == 3;
}

QString shareRuleDesc(qint64 rule)
{
    switch (rule) {
    case 1:
        return QStringLiteral("Read-only");
    case 2:
        return QStringLiteral("Read/Write");
    case 3:
        return QStringLiteral("Full Control");
    default:
        return QString::number(rule);
    }
}

QJsonObject jsonDecodeRespMap(const QString& body, int status)
{
    return decodeResp(body, status, isObject, "not a JSON object").object();
}

QJsonArray jsonDecodeRespList(const QString& body, int status)
{
    return decodeResp(body, status, isArray, "not a JSON list").array();
}

QJsonObject jsonDecodeRespMap(const HttpReply& reply)
{
    return decodeReply(reply, isObject, "not a JSON object").object();
}

QJsonArray jsonDecodeRespList(const HttpReply& reply)
{
    return decodeReply(reply, isArray, "not a JSON list").array();
}

// Only status 200 with an empty body counts as success. An "error" value wins over the status;
// without one the text is built from status and body: 500 with "oops" gives "HTTP 500, oops", 500
// with no body gives "HTTP 500".
QString jsonDecodeActionResp(const HttpReply& reply)
{
    const QString body = decodeHttpResponse(reply);
    if (reply.statusCode == 200 && body.isEmpty()) {
        return {};
    }
    QString message;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (doc.isObject() && doc.object().contains(QStringLiteral("error"))) {
        message = jsonTextForm(doc.object().value(QStringLiteral("error")));
    }
    // An "error" that is an empty text lands here too, so the failure still gets some words.
    if (message.isEmpty()) {
        if (reply.statusCode != 200) {
            message = QStringLiteral("HTTP %1").arg(reply.statusCode);
        }
        if (!body.isEmpty()) {
            message += (message.isEmpty() ? QString() : QStringLiteral(", ")) + body;
        }
    }
    return message.isEmpty() ? QStringLiteral("unknown error") : message;
}

QString jsonTextForm(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString();
    }
    // QJsonDocument takes an array or object at its top, so the value is wrapped in an array and
    // the two brackets are cut off again: 404 becomes "[404]", then "404".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

PeerList peersFromJson(const QJsonArray& list, bool strict)
{
    PeerList peers;
    for (const QJsonValue& v : list) {
        QString error;
        PeerPtr peer = v.isObject() ? peerFromJson(v.toObject(), &error) : nullptr;
        if (!peer) {
            // In strict mode one bad element gives up the whole list. Nothing has been handed out
            // by then, so the caller's old list is untouched.
            if (strict) {
                fail(v.isObject() ? error : QStringLiteral("type error: a peer is not an object"));
            }
            continue;
        }
        peers.append(peer);
    }
    return peers;
}

QMap<QString, qint64> tagColorsFromJson(const QJsonObject& object)
{
    QMap<QString, qint64> colors;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Entries that are not numbers are dropped without an error. Values are qint64 because a
        // colour such as 0xFF0071FF is 4278219263, more than a signed 32-bit integer holds.
        if (it.value().isDouble()) {
            colors.insert(it.key(), it.value().toInteger());
        }
    }
    return colors;
}

QJsonObject tagColorsToJson(const QMap<QString, qint64>& colors)
{
    QJsonObject object;
    for (auto it = colors.begin(); it != colors.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

engine::Engine& AbEnv::window() const
{
    if (!engine) {
        fail(QStringLiteral("the window has gone"));
    }
    return *engine;
}

// Falls back to the text as given when the window or its Translation is not there, so error
// messages can be built at any time.
QString AbEnv::translate(const QString& text) const
{
    if (engine) {
        if (auto translation = engine->registry().find<Translation>()) {
            return translation->translate(text);
        }
    }
    return text;
}

void AbEnv::toast(const QString& type, const QString& text) const
{
    if (engine) {
        if (auto dialogs = engine->registry().find<SessionDialogs>()) {
            dialogs->showToast(type, text, 2000);
        }
    }
}

void AbEnv::errorToast(const QString& text) const
{
    toast(QStringLiteral("error"), text);
}

namespace {
// Joins base and path as they are, so the path brings its own leading slash. With no query there
// is no "?"; the pairs a=1 and b=x y add "?a=1&b=x%20y".
QString urlOf(const QString& base, const QString& path, const std::vector<std::pair<QString, QString>>& query)
{
    QString url = base + path;
    if (!query.empty()) {
        QUrlQuery q;
        for (const auto& [key, value] : query) {
            q.addQueryItem(key, value);
        }
        url += QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
    }
    return url;
}
} // namespace

namespace {

// The window owns an address-book request: none outlives it.
QFuture<HttpReply> requestWithBase(engine::Engine* /*owner*/, AbEnv env, QFuture<QString> baseAsked,
                                   HttpMethod method, QString path, std::vector<std::pair<QString, QString>> query,
                                   std::optional<QString> body, HttpHeaders extraHeaders)
{
    // The parameters are taken by value because they must live in the coroutine across this wait;
    // references to the caller's temporaries would dangle.
    const QString base = co_await baseAsked;
    // The window may have gone during the wait. requestAt checks for that again through the
    // guarded pointer in `env`.
    co_return co_await env.requestAt(base, method, std::move(path), std::move(query), std::move(body),
                                     std::move(extraHeaders));
}

QFuture<HttpReply> readWithBase(engine::Engine* owner, QFuture<QString> baseAsked, QString path,
                                std::vector<std::pair<QString, QString>> query)
{
    const QString base = co_await baseAsked;
    // A read carries no body, so it names no body type either.
    co_return co_await HttpService::sendRequest(*owner, urlOf(base, path, query), HttpMethod::get,
                                                getHttpHeaders(*owner));
}

// Reports the loss through the future instead of throwing from the call, so callers handle it
// where they handle a failed request.
QFuture<HttpReply> windowGone()
{
    return QtFuture::makeExceptionalFuture<HttpReply>(
        std::make_exception_ptr(std::runtime_error("the window has gone")));
}

} // namespace

QFuture<HttpReply> AbEnv::request(HttpMethod method, QString path, std::vector<std::pair<QString, QString>> query,
                                  std::optional<QString> body, HttpHeaders extraHeaders) const
{
    // A window that has gone fails the base asked, before any wait.
    return requestWithBase(engine.data(), *this, apiServer(), method, std::move(path), std::move(query),
                           std::move(body), std::move(extraHeaders));
}

QFuture<QString> AbEnv::apiServer() const
{
    if (!engine) {
        return QtFuture::makeExceptionalFuture<QString>(
            std::make_exception_ptr(std::runtime_error("the window has gone")));
    }
    return coreOf(*engine).mainGetApiServer();
}

QFuture<HttpReply> AbEnv::requestAt(QString base, HttpMethod method, QString path,
                                    std::vector<std::pair<QString, QString>> query, std::optional<QString> body,
                                    HttpHeaders extraHeaders) const
{
    if (!engine) {
        return windowGone();
    }
    HttpHeaders headers = getHttpHeaders(*engine);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // The caller's headers go in last, after the standard ones and the content type. LegacyAb
    // passes its Accept-Encoding this way.
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it) {
        headers.insert(it.key(), it.value());
    }
    return HttpService::sendRequest(*engine, urlOf(base, path, query), method, headers, body);
}

QFuture<HttpReply> AbEnv::read(QString path, std::vector<std::pair<QString, QString>> query) const
{
    if (!engine) {
        return windowGone();
    }
    return readWithBase(engine.data(), apiServer(), std::move(path), std::move(query));
}

void AbEnv::signOut() const
{
    if (engine) {
        engine->registry().get<UserModel>().reset(true);
    }
}

QFuture<void> BaseAb::pullAb(bool quiet)
{
    // The future is ready at once and does not follow the running pull: a caller awaiting it goes
    // on before that pull has brought its data.
    if (pullBusy_) {
        return QtFuture::makeReadyFuture();
    }
    return runPull(quiet);
}

QFuture<void> BaseAb::runPull(bool quiet)
{
    // Holds the book until the coroutine ends, even if the model drops it meanwhile.
    // shared_from_this needs the book to be owned by a shared pointer already.
    const AbPtr keep = shared_from_this();
    pullBusy_ = true;
    if (!quiet) {
        loadingShown_.setValue(true);
        pullErrorText_.setValue(QString());
    }
    // Reset for quiet pulls as well, so a pull that throws leaves false here and not the result of
    // the one before.
    pullSucceeded_ = false;
    qCDebug(lcAccount).noquote() << "pullAb" << name();
    try {
        auto pullRun = pullAbImpl(quiet);
        pullSucceeded_ = co_await pullRun;
    } catch (const std::exception& e) {
        // The exception stops here so that the lines below are reached. If pullBusy_ stayed true,
        // each later pullAb would return without pulling.
        qCWarning(lcAccount).noquote() << QStringLiteral("Error occurred while pulling address book: ") +
                                              QString::fromUtf8(e.what());
    }
    loadingShown_.setValue(false);
    pullBusy_ = false;
}

// Tip and reason are translated separately and joined as "tip: reason".
QString BaseAb::pullFailure(const QString& error) const
{
    return env_.translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + env_.translate(error);
}

// take() removes the tags first, so a value that is no list is simply gone. A list is put back
// filtered, in its old order and even when empty: with book tags a and b, ["a","x",3] becomes
// ["a"].
void BaseAb::removeNonExistentTags(QJsonObject& peer) const
{
    const QJsonValue tags = peer.take(QStringLiteral("tags"));
    if (!tags.isArray()) {
        return;
    }
    QJsonArray kept;
    for (const QJsonValue& tag : tags.toArray()) {
        if (tag.isString() && tagContainBy(tag.toString())) {
            kept.append(tag);
        }
    }
    peer.insert(QStringLiteral("tags"), kept);
}

void BaseAb::setSelectedTags(const QStringList& tags)
{
    // The comparison minds order, so the same tags in another order count as a change.
    if (selectedTags_ != tags) {
        selectedTags_ = tags;
        emit selectedTagsChanged();
    }
}

void BaseAb::setPeers(PeerList peers)
{
    peers_ = std::move(peers);
    emit peersChanged();
}

// Both members are replaced before the one signal, so no listener sees the new tags with the old
// colours.
void BaseAb::setTags(QStringList tags, QMap<QString, qint64> colors)
{
    tags_ = std::move(tags);
    tagColors_ = std::move(colors);
    emit tagsChanged();
}

QFuture<std::optional<QString>> DummyAb::addPeers(QList<QJsonObject>)
{
    // A text means failure to the caller and nullopt would mean success, so the placeholder
    // answers with its own name.
    return QtFuture::makeReadyFuture(std::optional<QString>(kDummyAddressBook));
}

QFuture<void> DummyAb::syncFromRecent(PeerList)
{
    return QtFuture::makeReadyFuture();
}

QFuture<bool> DummyAb::pullAbImpl(bool)
{
    // A pull of the placeholder thus ends with pullSucceeded() false.
    co_return false;
}

} // namespace app
