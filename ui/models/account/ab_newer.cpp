/*
 * Reads, changes and syncs one address book, personal or shared, over the server's paged
 * interface. A pull gathers the peers page by page, then the tags, into local lists and hands each
 * list to the book once its read has ended. The change methods only send requests and leave the
 * book's own peers and tags alone, so their effect shows after a later pull; the sync from recent
 * sessions instead writes into the peers directly. Each coroutine holds a shared pointer to the
 * book, because the model may replace its books while a request is under way.
 */
#include "models/account/ab_newer.h"

#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/peers/peer_json_reader.h"
#include "models/shell/theme_values.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>

namespace app {
namespace {

QString jsonText(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString jsonText(const QJsonArray& a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}


// Tells the paged read from the server's reply whether to ask for another
// page: the server may claim more than it sends.
struct Paging {
    // Zero also stands for "not known yet": the total is taken from a reply only while this is
    // zero.
    qint64 total = 0;
    // Takes the page just read and how many records it held. With a page size of 100 and a total
    // of 250, pages 1 and 2 ask for another (100 and 200 are below 250) and page 3 ends the read.
    // An empty page ends it whatever the total says, and kMaxPages bounds it when the total is
    // huge.
    bool more(int page, qsizetype recordsOnPage) const
    {
        return recordsOnPage > 0 && page < Ab::kMaxPages && static_cast<qint64>(page) * Ab::kPageSize < total;
    }
};

// A page's "total": an integer, or the read fails.
qint64 integerTotal(const QJsonValue& total)
{
    // toInteger() gives 0 for a number with a fraction, so 2.5 is compared with 0 and fails, while
    // 12.0 passes. A missing total is not a number and fails too.
    if (!total.isDouble() || total.toDouble() != static_cast<double>(total.toInteger())) {
        ab_detail::fail(QStringLiteral("type error: \"total\" is not an integer"));
    }
    return total.toInteger();
}

} // namespace

Ab::Ab(AbEnv env, AbProfile profile, bool personal)
    : BaseAb(std::move(env)), profile_(std::move(profile)), personal_(personal)
{
}

bool Ab::isFull() const
{
    // Without a model, or with a limit of zero, the book never counts as full.
    const int max = env_.model ? env_.model->maxPeersPerBook() : 0;
    return max > 0 && peers_.size() >= max;
}

QFuture<bool> Ab::pullAbImpl(bool quiet)
{
    // A suspended coroutine holds only a bare pointer to the book; this keeps the book alive until
    // the coroutine ends.
    const AbPtr keep = shared_from_this();
    PeerList peers;
    auto peersFetch = fetchPeers(&peers, quiet);
    bool ok = co_await peersFetch;
    setPeers(peers);
    QStringList names;
    QMap<QString, qint64> colors;
    auto tagsFetch = fetchTags(&names, &colors, quiet);
    // The await stands before the && so that the tags are read even when the peers failed, while
    // an earlier failure still makes the result false.
    ok = (co_await tagsFetch) && ok;
    setTags(names, colors);
    co_return ok;
}

// Shows the failure only for a pull that is not quiet; a quiet one leaves the text as it was.
void Ab::pullFailed(const std::exception& e, bool quiet)
{
    if (!quiet) {
        pullErrorText_.setValue(pullFailure(QString::fromUtf8(e.what())));
    }
}

// Must run after pullFailed, whose text it looks at. A quiet pull that gets 401 while no error
// text is set signs nobody out.
void Ab::signOutOnRejectedToken(int status)
{
    // A pull that failed with 401 (this one or the one before): the token is no longer valid.
    if (!pullErrorText_.value().isEmpty() && status == 401) {
        env_.signOut();
    }
}

// Appends to the caller's list, which must live until the future finishes; pullAbImpl ensures this
// by awaiting it. An exception stops the paging and gives false, and the records of the pages read
// before it stay in the list.
QFuture<bool> Ab::fetchPeers(PeerList* into, bool quiet)
{
    const AbPtr keep = shared_from_this();
    // Holds the status of the last reply, and stays 0 when no reply arrived, which the check for
    // 401 ignores.
    int status = 0;
    bool ok = true;
    try {
        // One base for every page of the read.
        auto apiServerAsked = env_.apiServer();
        const QString base = co_await apiServerAsked;
        Paging paging;
        // Where each id sits, so a record of an id seen before replaces it in
        // place without a search through every peer read so far.
        QHash<QString, qsizetype> at;
        PeerTagLists tagLists;
        // The index must match the list from the start, so peers the caller already put there are
        // entered first.
        for (qsizetype i = 0; i < into->size(); ++i) {
            at.insert(into->at(i)->id, i);
        }
        // Pages count from 1. The loop ends by its break or by an exception.
        for (int page = 1;; ++page) {
            std::vector<std::pair<QString, QString>> query;
            query.emplace_back(QStringLiteral("current"), QString::number(page));
            query.emplace_back(QStringLiteral("pageSize"), QString::number(kPageSize));
            query.emplace_back(QStringLiteral("ab"), profile_.guid);
            auto peersPageReply = env_.requestAt(base, HttpMethod::post, QStringLiteral("/api/ab/peers"), query);
            const HttpReply reply = co_await peersPageReply;
            status = reply.statusCode;
            // A plain page is read straight into records; anything else (an
            // error, a failure status, an odd shape) the generic way, which
            // says what is wrong with it.
            std::optional<PeerPage> read = status == 200 ? readPeerPage(reply.body, tagLists) : std::nullopt;
            if (!read) {
                const QJsonObject o = jsonDecodeRespMap(reply);
                // The server's own message goes before the status, so a failure that carries one
                // shows it rather than a bare "HTTP 500".
                if (o.contains(QStringLiteral("error"))) {
                    ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
                }
                if (status != 200) {
                    ab_detail::fail(QStringLiteral("HTTP %1").arg(status));
                }
                // A reply with status 200 but neither "error" nor "total" leaves the page unread;
                // it then counts as zero records and ends the paging without a failure.
                if (o.contains(QStringLiteral("total"))) {
                    read.emplace();
                    read->total = o.value(QStringLiteral("total"));
                    // Checked before the records, whose faults come second.
                    if (paging.total == 0) {
                        integerTotal(read->total);
                    }
                    if (const QJsonValue data = o.value(QStringLiteral("data")); data.isArray()) {
                        read->data = peersFromJson(data.toArray(), true);
                    }
                }
            }
            qsizetype records = 0;
            if (read) {
                // Only the first page's total matters: if it is zero or negative, no second page
                // is asked for, and otherwise later totals are ignored.
                if (paging.total == 0) {
                    paging.total = integerTotal(read->total);
                    // The index and the list grow once, not page by page;
                    // an empty page's claim is not believed.
                    if (!read->data.isEmpty()) {
                        // The clamp keeps a false claim from reserving more than the paging could
                        // ever fetch, and turns a negative total into 0.
                        const auto expected = static_cast<qsizetype>(
                            std::clamp<qint64>(paging.total, 0, static_cast<qint64>(kMaxPages) * kPageSize));
                        at.reserve(expected);
                        into->reserve(expected);
                    }
                }
                // Counts repeated ids as well, so a page that only replaces known peers still lets
                // the next page be asked for.
                records = read->data.size();
                for (PeerPtr& peer : read->data) {
                    // If page 1 holds A and B and page 2 holds a newer B and C, the list becomes
                    // A, newer B, C: the first position stays and the last record wins.
                    if (const auto seen = at.constFind(peer->id); seen != at.constEnd()) {
                        (*into)[*seen] = std::move(peer);
                    } else {
                        // The index entry comes first: the list's size is the place the peer is
                        // about to take, and its id can't be read once the pointer has been moved
                        // away.
                        at.insert(peer->id, into->size());
                        into->append(std::move(peer));
                    }
                }
            }
            if (!paging.more(page, records)) {
                break;
            }
        }
    } catch (const std::exception& e) {
        pullFailed(e, quiet);
        ok = false;
    }
    signOutOnRejectedToken(status);
    co_return ok;
}

// Fills both containers as it goes, so tags read before a faulty entry stay in them. As in
// fetchPeers, the caller must keep them alive until the future finishes.
QFuture<bool> Ab::fetchTags(QStringList* names, QMap<QString, qint64>* colors, bool quiet)
{
    const AbPtr keep = shared_from_this();
    int status = 0;
    bool ok = true;
    try {
        auto tagsReply = env_.request(HttpMethod::post, path("/api/ab/tags/"));
        const HttpReply reply = co_await tagsReply;
        status = reply.statusCode;
        const QJsonArray list = jsonDecodeRespList(reply);
        if (status != 200) {
            ab_detail::fail(QStringLiteral("HTTP %1").arg(status));
        }
        for (const QJsonValue& v : list) {
            if (!v.isObject()) {
                ab_detail::fail(QStringLiteral("type error: a tag is not an object"));
            }
            const QJsonObject tag = v.toObject();
            const QJsonValue color = tag.value(QStringLiteral("color"));
            // Checked before the name is added, so a tag with a bad colour leaves neither a name
            // nor a colour behind.
            if (!color.isDouble() || color.toDouble() != static_cast<double>(color.toInteger())) {
                ab_detail::fail(QStringLiteral("type error: \"color\" is not an integer"));
            }
            const QString name = tag.value(QStringLiteral("name")).toString();
            // A repeated name keeps its first place in the list, while the insert below lets its
            // last colour win.
            if (!names->contains(name)) {
                names->append(name);
            }
            colors->insert(name, color.toInteger());
        }
    } catch (const std::exception& e) {
        pullFailed(e, quiet);
        ok = false;
    }
    signOutOnRejectedToken(status);
    co_return ok;
}

QFuture<std::optional<QString>> Ab::addPeers(QList<QJsonObject> peers)
{
    return runAddPeers(std::move(peers));
}

// Gives no value on success, else the text of the first failure. Peers sent before the failure
// stay added on the server. The list is taken by value because the coroutine needs its own copy
// across the awaits.
QFuture<std::optional<QString>> Ab::runAddPeers(QList<QJsonObject> maps)
{
    const AbPtr keep = shared_from_this();
    // The limit looks at the book as it was before this call.
    const qsizetype before = peers_.size();
    try {
        // Each map is copied because a field is removed from it before it is sent.
        for (QJsonObject map : maps) {
            const QString id = map.value(QStringLiteral("id")).toString();
            // Peers already in the book are skipped before the limit is looked at, so adding only
            // known ids to a full book succeeds without a request.
            if (std::any_of(peers_.cbegin(), peers_.cend(), [&id](const PeerPtr& p) { return p->id == id; })) {
                continue;
            }
            const int max = env_.model ? env_.model->maxPeersPerBook() : 0;
            // With a limit of 100 and 99 peers in the book, a call with three new peers passes
            // this check for each of them; with 100 peers the first new one is refused.
            if (max > 0 && before >= max) {
                co_return env_.translate(QStringLiteral("exceed_max_devices"));
            }
            // A personal book sends a peer's hash but never its password, a shared book the
            // password but never the hash.
            map.remove(personal_ ? QStringLiteral("password") : QStringLiteral("hash"));
            auto addReply = env_.request(HttpMethod::post, path("/api/ab/peer/add/"), std::vector<std::pair<QString, QString>>(),
                                      jsonText(map));
            const HttpReply reply =
                co_await addReply;
            const QString error = jsonDecodeActionResp(reply);
            if (!error.isEmpty()) {
                co_return error;
            }
        }
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

// The common path of the single-request changes. An error reported by the server is shown as a
// toast, while an exception, such as one from the request or the decoding, is only logged under
// the name in `what`; both give false.
QFuture<bool> Ab::change(QString what, HttpMethod method, QString requestPath, QString body)
{
    const AbPtr keep = shared_from_this();
    try {
        auto changeReply = env_.request(method, requestPath, std::vector<std::pair<QString, QString>>(), body);
        const HttpReply reply =
            co_await changeReply;
        const QString error = jsonDecodeActionResp(reply);
        if (!error.isEmpty()) {
            env_.errorToast(error);
            co_return false;
        }
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << what + QStringLiteral(" err: ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

QFuture<bool> Ab::changeTagForPeers(QStringList ids, QStringList tags)
{
    return runChangeTagForPeers(std::move(ids), std::move(tags));
}

// Sends one request per id and stops at the first failure, so the ids before it keep their new
// tags on the server. An empty id list succeeds without a request.
QFuture<bool> Ab::runChangeTagForPeers(QStringList ids, QStringList tags)
{
    const AbPtr keep = shared_from_this();
    for (const QString& id : ids) {
        const QJsonObject body{{QStringLiteral("id"), id}, {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
        auto tagChange = change(QStringLiteral("changeTagForPeers"), HttpMethod::put, path("/api/ab/peer/update/"),
                             jsonText(body));
        if (!co_await tagChange) {
            co_return false;
        }
    }
    co_return true;
}

QFuture<bool> Ab::changeAlias(QString alias, QString id)
{
    return change(QStringLiteral("changeAlias"), HttpMethod::put, path("/api/ab/peer/update/"),
                  jsonText(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("alias"), alias}}));
}

QFuture<bool> Ab::changePersonalHashPassword(QString id, QString hash)
{
    if (!personal_) {
        return QtFuture::makeReadyFuture(false);
    }
    // An id this book doesn't hold counts as success: there is nothing to change, and no request
    // is sent.
    if (std::none_of(peers_.cbegin(), peers_.cend(), [&id](const PeerPtr& p) { return p->id == id; })) {
        return QtFuture::makeReadyFuture(true);
    }
    return change(QStringLiteral("changeSharedPassword"), HttpMethod::put, path("/api/ab/peer/update/"),
                  jsonText(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("hash"), hash}}));
}

QFuture<bool> Ab::changeSharedPassword(QString id, QString password)
{
    if (personal_) {
        return QtFuture::makeReadyFuture(false);
    }
    return change(QStringLiteral("changeSharedPassword"), HttpMethod::put, path("/api/ab/peer/update/"),
                  jsonText(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("password"), password}}));
}

// Sends all ids in one request, as a JSON array, unlike the tag change, which sends one request
// per peer.
QFuture<bool> Ab::deletePeers(QStringList ids)
{
    return change(QStringLiteral("deletePeers"), HttpMethod::delete_, path("/api/ab/peer/"),
                  jsonText(QJsonArray::fromStringList(ids)));
}

QFuture<bool> Ab::addTags(QStringList names, QMap<QString, qint64> colors)
{
    return runAddTags(std::move(names), std::move(colors));
}

// Adds the tags one request at a time and stops at the first failure; tags added before it remain
// on the server.
QFuture<bool> Ab::runAddTags(QStringList names, QMap<QString, qint64> colors)
{
    const AbPtr keep = shared_from_this();
    for (const QString& name : names) {
        QList<quint32> used;
        for (qint64 c : tagColors_) {
            // Colours are stored as 64-bit numbers; str2color2 is given their low 32 bits.
            used.append(static_cast<quint32>(c));
        }
        // A colour given by the caller wins; otherwise one is derived from the name and the
        // colours the book already uses.
        const qint64 color = colors.contains(name) ? colors.value(name) : static_cast<qint64>(str2color2(name, used));
        const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("color"), color}};
        auto tagsAdd = change(QStringLiteral("addTags"), HttpMethod::post, path("/api/ab/tag/add/"), jsonText(body));
        if (!co_await tagsAdd) {
            co_return false;
        }
    }
    co_return true;
}

QFuture<bool> Ab::renameTag(QString oldName, QString newName)
{
    // Compared with the tags of the last pull, before any request. Renaming a tag to its present
    // name is refused too.
    if (tags_.contains(newName)) {
        env_.errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        return QtFuture::makeReadyFuture(false);
    }
    return change(QStringLiteral("renameTag"), HttpMethod::put, path("/api/ab/tag/rename/"),
                  jsonText(QJsonObject{{QStringLiteral("old"), oldName}, {QStringLiteral("new"), newName}}));
}

QFuture<bool> Ab::setTagColor(QString name, qint64 color)
{
    return change(QStringLiteral("setTagColor"), HttpMethod::put, path("/api/ab/tag/update/"),
                  jsonText(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("color"), color}}));
}

QFuture<bool> Ab::deleteTag(QString name)
{
    return change(QStringLiteral("deleteTag"), HttpMethod::delete_, path("/api/ab/tag/"),
                  jsonText(QJsonArray{name}));
}

QFuture<void> Ab::syncFromRecent(PeerList recent)
{
    return runSyncFromRecent(std::move(recent));
}

// Gives true only when a difference was found and the server accepted it. The flag behind
// hashChanged is set here but never cleared, so the caller can gather it over many peers with one
// variable.
QFuture<bool> Ab::trySyncOnePeer(PeerPtr peer, PeerPtr recent, bool* hashChanged)
{
    const AbPtr keep = shared_from_this();
    QJsonObject changes;
    // An unset sameServer is treated like false: only a definite true skips these three fields.
    // The hash below is compared either way.
    if (peer->sameServer != std::optional<bool>(true)) {
        const std::pair<const char*, QString Peer::*> fields[] = {
            {"username", &Peer::username}, {"hostname", &Peer::hostname}, {"platform", &Peer::platform}};
        for (const auto& [key, member] : fields) {
            const QString& value = (*recent).*member;
            // An empty value in the recent session never erases what the book knows. If only the
            // username differs, the request carries just that and the id.
            if (!value.isEmpty() && value != (*peer).*member) {
                (*peer).*member = value;
                changes.insert(QLatin1String(key), value);
            }
        }
    }
    if (personal_ && !recent->hash.isEmpty() && recent->hash != peer->hash) {
        peer->hash = recent->hash;
        changes.insert(QStringLiteral("hash"), recent->hash);
        *hashChanged = true;
    }
    // Must come before the id is added, since the changes would never be empty afterwards and each
    // peer would cost a request.
    if (changes.isEmpty()) {
        co_return false;
    }
    changes.insert(QStringLiteral("id"), peer->id);
    auto updateReply = env_.request(HttpMethod::put, path("/api/ab/peer/update/"),
                                                  std::vector<std::pair<QString, QString>>(), jsonText(changes));
    const HttpReply reply = co_await updateReply;
    const QString error = jsonDecodeActionResp(reply);
    if (!error.isEmpty()) {
        qCWarning(lcAccount).noquote() << QStringLiteral("syncOnePeer errMsg: ") + error;
        co_return false;
    }
    co_return true;
}

// A peer the server refuses is passed over and the rest go on, but an exception ends the whole
// sync, including the notice and the cache save at its end.
QFuture<void> Ab::runSyncFromRecent(PeerList recent)
{
    const AbPtr keep = shared_from_this();
    try {
        bool updated = false;
        bool hashChanged = false;
        // A pull may replace the book's list during an await, which would break the iteration;
        // this copy stays put. It shares the peer objects, so the changes reach the book's own
        // peers.
        const PeerList mine = peers_;
        for (const PeerPtr& peer : mine) {
            const auto r = std::find_if(recent.cbegin(), recent.cend(),
                                        [&peer](const PeerPtr& p) { return p->id == peer->id; });
            if (r != recent.cend()) {
                auto synced = trySyncOnePeer(peer, *r, &hashChanged);
                if (co_await synced) {
                    updated = true;
                }
            }
        }
        // The view shows the current book, so an update to another book notifies nobody.
        if (updated && env_.model && env_.model->currentBookName() == profile_.name) {
            notifyPeers();
        }
        // Only a changed hash causes a save here; new usernames, hostnames or platforms alone do
        // not.
        if (hashChanged && env_.model) {
            env_.model->saveCache();
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("syncFromRecent err: ") + QString::fromUtf8(e.what());
    }
}

} // namespace app
