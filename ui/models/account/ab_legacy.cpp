/*
 * Keeps an address book that travels whole: a GET of /api/ab replaces the lists in memory, and a
 * POST sends all of them back as one document. Changes are allowed only after a pull that read the
 * book in full, which pulledWhole_ records and refusal() checks. A change is made to the lists in
 * memory first and then pushed; a failed push does not undo it. Pushes of one book run one after
 * another, the later ones waiting in pushWaiters_. Pull and push failures are kept as translated
 * texts for the views.
 */
#include "models/account/ab_legacy.h"

#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "models/account/user_model.h"
#include "models/shell/theme_values.h"

#include <QJsonDocument>

namespace app {
namespace {


QList<quint32> usedColors(const QMap<QString, qint64>& colors)
{
    QList<quint32> used;
    for (qint64 c : colors) {
        used.append(static_cast<quint32>(c));
    }
    return used;
}

// Compares exactly the fields mergeLegacyPeer can write. A field added there has to be added here,
// or runSyncFromRecent would not notice its change and not push it.
bool peerSyncEqual(const Peer& a, const Peer& b)
{
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname &&
           a.alias == b.alias;
}

} // namespace

// Non-empty values of `from` overwrite, but the alias is only filled in when `into` has none. For
// example, hostname "pc2" and alias "B" merged into hostname "pc1" and alias "A" give "pc2" and
// "A"; an empty username in `from` leaves the old one.
void mergeLegacyPeer(const Peer& from, Peer& into)
{
    for (QString Peer::*field : {&Peer::hash, &Peer::username, &Peer::hostname, &Peer::platform}) {
        if (!(from.*field).isEmpty()) {
            into.*field = from.*field;
        }
    }
    if (into.alias.isEmpty()) {
        into.alias = from.alias;
    }
}

void LegacyAb::fillMissingColors(QMap<QString, qint64>& colors, const QStringList& tags) const
{
    for (const QString& tag : tags) {
        if (!colors.contains(tag)) {
            // The used colours are gathered anew for each tag, so a colour just given to one tag
            // is known when the next is chosen.
            colors.insert(tag, str2color2(tag, usedColors(colors)));
        }
    }
}

// Returns true only when the reply carried "data" and it was read. That value is a text holding
// JSON, and "tag_colors" inside it is again a text holding JSON, so up to three parses are needed.
// Everything is built in locals first, so a failure at any depth leaves the old lists standing.
QFuture<bool> LegacyAb::pullAbImpl(bool quiet)
{
    const AbPtr keep = shared_from_this();
    // Declared outside the try so the 401 test at the end can see it. It stays 0 when the request
    // fails before a reply.
    int status = 0;
    bool result = false;
    try {
        HttpHeaders gzip;
        gzip.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
        auto pullReply = env_.request(HttpMethod::get, QStringLiteral("/api/ab"), std::vector<std::pair<QString, QString>>(),
                                  std::nullopt, gzip);
        const HttpReply reply =
            co_await pullReply;
        status = reply.statusCode;
        const QString body = decodeHttpResponse(reply);
        if (body.toLower() == QLatin1String("null")) {
            // The user has no book yet: an empty one is the server's book.
            setPeers({});
            setTags({}, {});
            // The result is false, yet the book counts as read, so a user without a book can make
            // the first change and push it.
            pulledWhole_ = true;
            lastPullError_.clear();
            co_return false;
        }
        // Leaves the lists, pulledWhole_ and the last error as the previous pull set them.
        if (body.isEmpty()) {
            co_return false;
        }
        const QJsonObject o = jsonDecodeRespMap(body, status);
        // jsonDecodeRespMap accepts an object under any status, so a refusal sent as JSON is
        // recognised only by this key.
        if (o.contains(QStringLiteral("error"))) {
            ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
        }
        if (o.contains(QStringLiteral("data"))) {
            const QJsonValue data = o.value(QStringLiteral("data"));
            if (!data.isString()) {
                ab_detail::fail(QStringLiteral("type error: \"data\" is not a text"));
            }
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(data.toString().toUtf8(), &error);
            if (error.error != QJsonParseError::NoError) {
                ab_detail::fail(error.errorString());
            }
            if (!doc.isNull()) {
                if (!doc.isObject()) {
                    ab_detail::fail(QStringLiteral("type error: the book is not an object"));
                }
                // Read whole before anything is replaced.
                const QJsonObject book = doc.object();
                QStringList tags;
                if (const QJsonValue t = book.value(QStringLiteral("tags")); t.isArray()) {
                    for (const QJsonValue& tag : t.toArray()) {
                        // Tags that are not texts are kept in their JSON form, so the number 7
                        // becomes the tag "7".
                        tags.append(jsonTextForm(tag));
                    }
                }
                PeerList peers;
                if (const QJsonValue p = book.value(QStringLiteral("peers")); p.isArray()) {
                    // Strict on purpose: if an unreadable peer were skipped, the next push would
                    // send the list without it.
                    peers = peersFromJson(p.toArray(), true);
                }
                QMap<QString, qint64> colors;
                if (const QJsonValue c = book.value(QStringLiteral("tag_colors")); c.isString()) {
                    const QJsonDocument map = QJsonDocument::fromJson(c.toString().toUtf8());
                    if (!map.isObject()) {
                        ab_detail::fail(QStringLiteral("type error: \"tag_colors\" is not an object"));
                    }
                    colors = tagColorsFromJson(map.object());
                }
                fillMissingColors(colors, tags);
                // The online state is carried over by id from the peers about to be replaced;
                // peers new to the book start as offline.
                QSet<QString> online;
                for (const PeerPtr& peer : peers_) {
                    if (peer->online) {
                        online.insert(peer->id);
                    }
                }
                for (const PeerPtr& peer : peers) {
                    peer->online = online.contains(peer->id);
                }
                // Tags and colours go in before the peers, so a listener to peersChanged already
                // finds the tags those peers refer to.
                setTags(tags, colors);
                setPeers(peers);
            }
            pulledWhole_ = true;
            lastPullError_.clear();
            result = true;
        }
    } catch (const std::exception& e) {
        // Stored even for a quiet pull, because refusal() shows it when the user next tries a
        // change. With pulledWhole_ false, changes are turned away until a later pull succeeds.
        lastPullError_ = pullFailure(QString::fromUtf8(e.what()));
        pulledWhole_ = false;
        if (!quiet) {
            pullErrorText_.setValue(lastPullError_);
        }
    }
    // A quiet pull sets no error text, so its 401 alone does not sign the user out; an error still
    // shown from an earlier pull is needed as well.
    if (!pullErrorText_.value().isEmpty() && status == 401) {
        env_.signOut();
    }
    co_return result;
}

// Gives the reason a change may not be made, or nullopt if it may. A push sends the lists whole,
// so one made from a book that was not fully read would leave out what is missing here. An empty
// lastPullError_ means no pull has failed, hence the "not been loaded" text.
std::optional<QString> LegacyAb::refusal() const
{
    if (pulledWhole_) {
        return std::nullopt;
    }
    return lastPullError_.isEmpty() ? pullFailure(QStringLiteral("The address book has not been loaded"))
                                    : lastPullError_;
}

// Writes the form pullAbImpl reads, with the colours as a JSON text inside the object. It is not
// const because tags without a colour get one first, and that colour stays in the book.
QJsonObject LegacyAb::serialize()
{
    fillMissingColors(tagColors_, tags_);
    QJsonArray peers;
    for (const PeerPtr& peer : peers_) {
        peers.append(toObject(toCustomJson(*peer, true)));
    }
    return QJsonObject{
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags_)},
        {QStringLiteral("peers"), peers},
        {QStringLiteral("tag_colors"),
         QString::fromUtf8(QJsonDocument(tagColorsToJson(tagColors_)).toJson(QJsonDocument::Compact))},
    };
}

QFuture<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc)
{
    return runPush(toastIfFail, toastIfSucc);
}

QFuture<bool> LegacyAb::runPush(bool toastIfFail, bool toastIfSucc)
{
    const AbPtr keep = shared_from_this();
    qCDebug(lcAccount).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
    // Without a window or a login the push ends with false, and neither a toast nor an error text
    // is set.
    if (!env_.engine || !env_.engine->registry().get<UserModel>().isLogin()) {
        co_return false;
    }
    // Waits in line until the push before it ends. With pushes A, B and C asked in quick
    // succession, B and C queue here; the document B builds after its wait already holds the
    // change made for C.
    if (pushRunning_) {
        co_await coro::fromCallback<void>(this, [this](auto ourTurn, auto) { pushWaiters_.push_back(ourTurn); });
    }
    pushRunning_ = true;
    pushErrorText_.setValue(QString());
    // changeAlias, changeTagForPeers and changePersonalHashPassword edit peers in place without a
    // signal of their own; this is where the views learn of it.
    emit peersChanged();
    bool ok = false;
    try {
        // The book as it is now, with every change made before this push started.
        const QString document = QString::fromUtf8(QJsonDocument(serialize()).toJson(QJsonDocument::Compact));
        // The document goes as a text inside an outer object, {"data":"{...}"}, so it is encoded
        // twice.
        const QString body = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("data"), document}}).toJson(QJsonDocument::Compact));
        auto pushReply = env_.request(HttpMethod::post, QStringLiteral("/api/ab"),
                                                      std::vector<std::pair<QString, QString>>(), body);
        const HttpReply reply = co_await pushReply;
        const QString text = decodeHttpResponse(reply);
        // An empty body or "null" would make jsonDecodeRespMap throw, so these two forms of
        // success are settled before it is called.
        if (reply.statusCode == 200 && (text.isEmpty() || text.toLower() == QLatin1String("null"))) {
            ok = true;
        } else {
            const QJsonObject o = jsonDecodeRespMap(text, reply.statusCode);
            // Tested before the status, so the server's own words win over a bare "HTTP 500".
            if (o.contains(QStringLiteral("error"))) {
                ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
            }
            if (reply.statusCode != 200) {
                ab_detail::fail(QStringLiteral("HTTP %1").arg(reply.statusCode));
            }
            ok = true;
        }
    } catch (const std::exception& e) {
        pushErrorText_.setValue(env_.translate(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") +
                                env_.translate(QString::fromUtf8(e.what())));
    }
    // Cleared before the next waiter is called, since that push sets the flag again itself. The
    // waiter also leaves the queue before its call, and each finished push wakes just one.
    pushRunning_ = false;
    if (!pushWaiters_.empty()) {
        auto next = std::move(pushWaiters_.front());
        pushWaiters_.pop_front();
        next();
    }
    if (!ok && toastIfFail) {
        env_.errorToast(pushErrorText_.value());
    } else if (ok && toastIfSucc) {
        env_.toast(QStringLiteral("success"), env_.translate(QStringLiteral("Successful")));
    }
    co_return ok;
}

// Common path of the changes: on refusal it shows the reason and `change` is not run. Otherwise
// `change` runs before this returns, so a lambda capturing `this` need not outlive the call.
// `toasts` governs only the push; a refusal is shown either way.
QFuture<bool> LegacyAb::refusedOr(const std::function<void()>& change, bool toasts)
{
    if (const auto why = refusal()) {
        env_.errorToast(*why);
        return QtFuture::makeReadyFuture(false);
    }
    change();
    return pushAb(toasts, toasts);
}

// Fills only what is empty, from the first group peer with the same id, so values the book already
// has are kept.
void LegacyAb::mergePeerFromGroup(Peer& peer) const
{
    if (!env_.engine) {
        return;
    }
    for (const PeerPtr& g : env_.engine->registry().get<GroupModel>().peerList()) {
        if (g->id == peer.id) {
            for (QString Peer::*field : {&Peer::username, &Peer::hostname, &Peer::platform}) {
                if ((peer.*field).isEmpty()) {
                    peer.*field = (*g).*field;
                }
            }
            return;
        }
    }
}

QFuture<std::optional<QString>> LegacyAb::addPeers(QList<QJsonObject> peers)
{
    return runAddPeers(std::move(peers));
}

QFuture<std::optional<QString>> LegacyAb::runAddPeers(QList<QJsonObject> maps)
{
    const AbPtr keep = shared_from_this();
    if (const auto why = refusal()) {
        co_return *why;
    }
    for (QJsonObject map : maps) {
        // The legacy book keeps no passwords.
        map.remove(QStringLiteral("password"));
        const PeerPtr peer = peerFromJson(map);
        // A map that gives no peer is skipped, and the returned text does not mention it.
        if (!peer) {
            continue;
        }
        const auto at = std::find_if(peers_.begin(), peers_.end(), [&peer](const PeerPtr& p) { return p->id == peer->id; });
        if (at == peers_.end()) {
            peers_.append(peer);
        } else {
            // The new data is merged before the group's, so the group only fills what both left
            // empty. An id given twice in one call ends as a single peer, the second merged into
            // the first.
            mergeLegacyPeer(*peer, **at);
            mergePeerFromGroup(**at);
        }
    }
    emit peersChanged();
    auto pushRun = pushAb();
    const bool pushed = co_await pushRun;
    // On failure the added peers stay in memory, so the next successful push sends them too.
    co_return pushed ? std::nullopt : std::optional<QString>(QStringLiteral("Failed to push to server"));
}

QFuture<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tags)
{
    return refusedOr([this, ids, tags] {
        for (const PeerPtr& peer : peers_) {
            if (ids.contains(peer->id)) {
                // Replaces the peer's tags as a whole and does not add to them.
                peer->tags = QJsonArray::fromStringList(tags);
            }
        }
    });
}

QFuture<bool> LegacyAb::changeAlias(QString alias, QString id)
{
    const auto at = std::find_if(peers_.begin(), peers_.end(), [&id](const PeerPtr& p) { return p->id == id; });
    // An id that is not in the book gives false with no toast and no push.
    if (at == peers_.end()) {
        return QtFuture::makeReadyFuture(false);
    }
    const PeerPtr peer = *at;
    return refusedOr([peer, alias] { peer->alias = alias; });
}

QFuture<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash)
{
    const auto at = std::find_if(peers_.begin(), peers_.end(), [&id](const PeerPtr& p) { return p->id == id; });
    // Nothing to do counts as success, which spares a push of the whole book.
    if (at == peers_.end() || (*at)->hash == hash) {
        return QtFuture::makeReadyFuture(true);
    }
    const PeerPtr peer = *at;
    // The push is silent whether it succeeds or fails, but a refusal still shows its toast.
    return refusedOr([peer, hash] { peer->hash = hash; }, false);
}

QFuture<bool> LegacyAb::deletePeers(QStringList ids)
{
    return refusedOr([this, ids] {
        peers_.removeIf([&ids](const PeerPtr& p) { return ids.contains(p->id); });
        emit peersChanged();
    });
}

// The colours passed in are not used; fillMissingColors picks them. Names the book already has are
// skipped.
QFuture<bool> LegacyAb::addTags(QStringList names, QMap<QString, qint64>)
{
    return refusedOr([this, names] {
        for (const QString& name : names) {
            if (!tags_.contains(name)) {
                tags_.append(name);
            }
        }
        fillMissingColors(tagColors_, tags_);
        emit tagsChanged();
    });
}

QFuture<bool> LegacyAb::renameTag(QString oldName, QString newName)
{
    // Renaming onto an existing tag would merge the two. A tag renamed to its own name is refused
    // here as well.
    if (tags_.contains(newName)) {
        env_.errorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        return QtFuture::makeReadyFuture(false);
    }
    return refusedOr([this, oldName, newName] {
        // The name is escaped and anchored so that only the whole tag matches: renaming "a.b"
        // touches neither "axb" nor "a.bc".
        tags_.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(oldName) +
                                                  QStringLiteral("$")),
                               newName);
        for (const PeerPtr& peer : peers_) {
            for (qsizetype i = 0; i < peer->tags.size(); ++i) {
                if (peer->tags.at(i).toString() == oldName) {
                    peer->tags.replace(i, newName);
                }
            }
        }
        if (tagColors_.contains(oldName)) {
            // take() removes the old entry while handing over its colour, so the renamed tag keeps
            // it.
            tagColors_.insert(newName, tagColors_.take(oldName));
        }
        emit tagsChanged();
    });
}

QFuture<bool> LegacyAb::setTagColor(QString name, qint64 color)
{
    return refusedOr([this, name, color] {
        if (tags_.contains(name)) {
            // The casts keep the low 32 bits and store them as a non-negative number: -1 becomes
            // 4294967295.
            tagColors_.insert(name, static_cast<qint64>(static_cast<quint32>(color)));
            emit tagsChanged();
        }
    });
}

QFuture<bool> LegacyAb::deleteTag(QString name)
{
    return refusedOr([this, name] {
        // The tag leaves the selection first, so the views do not go on filtering by a tag that no
        // longer exists.
        QStringList selected = selectedTags_;
        selected.removeAll(name);
        setSelectedTags(selected);
        tags_.removeAll(name);
        tagColors_.remove(name);
        for (const PeerPtr& peer : peers_) {
            for (qsizetype i = 0; i < peer->tags.size(); ++i) {
                if (peer->tags.at(i).toString() == name) {
                    peer->tags.removeAt(i);
                    break;
                }
            }
        }
        emit tagsChanged();
    });
}

QFuture<void> LegacyAb::syncFromRecent(PeerList recent)
{
    return runSyncFromRecent(std::move(recent));
}

// Merges recent peers into the book in the background: a refusal ends it without a toast, and the
// push shows none either.
QFuture<void> LegacyAb::runSyncFromRecent(PeerList recent)
{
    const AbPtr keep = shared_from_this();
    if (refusal()) {
        co_return;
    }
    bool changed = false;
    for (const PeerPtr& r : recent) {
        const auto at = std::find_if(peers_.begin(), peers_.end(), [&r](const PeerPtr& p) { return p->id == r->id; });
        if (at == peers_.end()) {
            peers_.append(r);
            changed = true;
            continue;
        }
        // The merge edits the peer in place, so the comparison needs a copy from before. A recent
        // peer that brings nothing new compares equal and causes no push.
        const PeerPtr before = (*at)->copy();
        mergeLegacyPeer(*r, **at);
        changed = changed || !peerSyncEqual(**at, *before);
    }
    if (changed) {
        auto pushRun = pushAb(false, false);
        co_await pushRun;
        // The model is a guarded pointer and may have gone during the push. The tab is refreshed
        // even if the push failed, as the peers in memory did change.
        if (env_.model) {
            env_.model->refreshTab();
        }
    }
}

} // namespace app
