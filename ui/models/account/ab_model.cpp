/*
 * Keeps the signed-in user's address books in step with the server, the core's cache and the
 * recently used peers. A list pull asks which kind of server it is, rebuilds books_, settles which
 * book is current and loads it. Changes go to the book that was current when they began; it is
 * pulled again unless it is legacy, and the cache is then saved. A timer offers recent peers to
 * the current book. books_ can change during any await, so work that needs its book afterwards
 * holds it by AbPtr, and pullGuard_ and syncRunning_ stop pulls and syncs from overlapping.
 */
#include "models/account/ab_model.h"

#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_legacy.h"
#include "models/account/ab_newer.h"
#include "models/account/account_cache.h"
#include "models/account/user_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme_values.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

namespace app {


// Turns a bad reply into an exception, so that the readers below handle HTTP errors, error texts
// and wrong types in the same catch block as transport failures.
void ab_detail::fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}
namespace {


// Reverses fail(): toStdString() wrote the message as UTF-8, so reading it back as UTF-8 keeps
// non-ASCII text from the server intact.
QString errorOf(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString jsonText(const QJsonDocument& doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace

AbModel::AbModel(engine::Engine* engine, QObject* parent) : ChangeNotifier(parent), engine_(engine)
{
    // Stands in whenever no book matches the current name, so currentPtr() has something to return
    // from the start, before any pull or cache load.
    placeholder_ = std::make_shared<DummyAb>(env());
    // Only the interval is set here; the timer stays idle until startSyncTimer() is called.
    syncTimer_.setInterval(500);
    connect(&syncTimer_, &QTimer::timeout, this, &AbModel::syncTick);
}

AbModel::~AbModel() = default;

AbEnv AbModel::env()
{
    return AbEnv{engine_, this};
}

QStringList AbModel::addressBookNames() const
{
    QStringList names;
    for (const auto& [name, book] : books_) {
        names.append(name);
    }
    return names;
}

// A linear search by exact name; null when there is no such book. The result shares ownership, so
// it stays valid if a later pull drops the book from books_.
AbPtr AbModel::book(const QString& name) const
{
    for (const auto& [key, book] : books_) {
        if (key == name) {
            return book;
        }
    }
    return nullptr;
}

// Never null: an empty or unknown current name yields the placeholder. Callers that must not act
// on it test isPlaceholder().
AbPtr AbModel::currentPtr() const
{
    AbPtr found = book(currentBookName_);
    return found ? found : placeholder_;
}

// The reference does not keep the book alive. Use it for immediate reads, and hold currentPtr()
// instead when the same book is needed after an await.
BaseAb& AbModel::current() const
{
    return *currentPtr();
}

// Only the two built-in names are translation keys; the name of a shared book is shown as it is.
// env() is not const, so this const method builds its own AbEnv without a model.
QString AbModel::translatedName(const QString& name) const
{
    if (name == kMyAddressBook || name == kLegacyAddressBook) {
        return AbEnv{engine_, nullptr}.translate(name);
    }
    return name;
}

// A known name keeps its position and only its book is exchanged, while a new name goes to the
// end. The order of books_ is therefore the order in which the name lists present the books.
void AbModel::putBook(const QString& name, AbPtr book)
{
    for (auto& entry : books_) {
        if (entry.first == name) {
            entry.second = std::move(book);
            return;
        }
    }
    books_.emplace_back(name, std::move(book));
    // The name is captured by value and compared when the signal arrives, so a book refreshes the
    // tab only while it is the current one, even if the user has switched since it was added.
    connect(books_.back().second.get(), &BaseAb::peersChanged, this, [this, name] {
        if (name == currentBookName_) {
            refreshTab();
        }
    });
}

// A call made during a running pull is dropped, not queued: its future is already finished and
// says nothing about the pull in progress, and its force value is lost.
QFuture<void> AbModel::pullAb(std::optional<ForcePullAb> force)
{
    if (pullGuard_) {
        return coro::ready();
    }
    return runPull(force);
}

QFuture<void> AbModel::runPull(std::optional<ForcePullAb> force)
{
    pullGuard_ = true;
    // Everything that may throw stays inside this block, because pullGuard_ is cleared only at the
    // end; an exception escaping the coroutine would leave it set and block later pulls.
    try {
        bridge::PelloraImpl& core = engine_ ? coreOf(*engine_)
                                            : throw std::runtime_error("no window");
        UserModel& user = engine_->registry().get<UserModel>();
        // Without force, a pull runs only while the list or the current book is still missing.
        // Force overrides that last test alone: a disabled address book, a signed-out user or a
        // known network error still stops the pull.
        const bool skip = core.isDisableAb() || user.userName().value().isEmpty() ||
                          !user.networkError().value().isEmpty() ||
                          (!force && bookListReady_ && current().pullSucceeded());
        if (!skip) {
            qCDebug(lcAccount).noquote() << QStringLiteral("pullAb, force: %1, quiet: false")
                                                .arg(force ? static_cast<int>(*force) : -1);
            // Until the list has been read, even a force of "current" goes this way. Nothing is
            // lost by that, since pullList() ends by pulling the current book itself.
            if (!bookListReady_ || force == ForcePullAb::listAndCurrent) {
                auto listPull = pullList();
                co_await listPull;
            } else if (!current().pullSucceeded() || force == ForcePullAb::current) {
                auto currentPull = current().pullAb(false);
                co_await currentPull;
            }
            peerUpdateListeners_.notify();
            emit peersUpdated();
            // The cache is replaced only after both the list and the current book were read, so a
            // failed pull leaves the last good copy in the core.
            if (bookListReady_ && current().pullSucceeded()) {
                saveCache();
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("pullAb: ") + errorOf(e);
    }
    // Reached by skipped and failed pulls too, so the tab is told to reload in each case, and the
    // guard opens only after that.
    refreshTab();
    pullGuard_ = false;
}

// Finds the server's mode, brings books_ in line with its list, then pulls the current book.
// Errors are shown or logged here and not passed on, so runPull() judges success by bookListReady_
// and pullSucceeded().
QFuture<void> AbModel::pullList()
{
    try {
        std::optional<QString> guid;
        try {
            auto personalGuidRead = getPersonalAbGuid();
            guid = co_await personalGuidRead;
        } catch (const std::exception& e) {
            // Only a 404 means a legacy server: a server that could not be
            // asked keeps the mode and the books it had.
            current().pullErrorText().setValue(
                AbEnv{engine_, this}.translate(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                AbEnv{engine_, this}.translate(errorOf(e)));
            co_return;
        }
        // From here the mode follows the answer: a guid means personal and shared books, none
        // means the legacy interface. Both members are set together, so the guid can be
        // dereferenced below whenever legacyServer_ is false.
        personalBookGuid_ = guid;
        legacyServer_ = !guid;
        // Zero means the limit is not known yet. A server that does not give one leaves it at
        // zero, so the question is asked again at the next list pull; a known limit is not asked
        // for twice.
        if (!legacyServer_ && maxPeersPerBook_ == 0) {
            auto settingsRead = getAbSettings();
            co_await settingsRead;
        }
        if (legacyServer_) {
            // Books of the other mode go, but an existing legacy book is kept as the same object,
            // with its peers and state, and is only created when there is none.
            std::erase_if(books_, [](const auto& entry) { return entry.first != kLegacyAddressBook; });
            if (!book(kLegacyAddressBook)) {
                putBook(kLegacyAddressBook, std::make_shared<LegacyAb>(env()));
            }
        } else {
            qCDebug(lcAccount) << "pull ab list";
            AbProfile personal;
            personal.guid = *personalBookGuid_;
            personal.name = kMyAddressBook;
            personal.owner = engine_->registry().get<UserModel>().userName().value();
            personal.rule = 1;
            // The personal profile comes first because the shared ones are appended to this list;
            // a book whose name is not in it at the end is dropped below.
            std::vector<AbProfile> profiles{personal};
            auto profilesRead = getSharedAbProfiles(&profiles);
            co_await profilesRead;
            // Books are matched by name, so a renamed shared book counts as one book gone and
            // another one new.
            std::erase_if(books_, [&profiles](const auto& entry) {
                return std::none_of(profiles.begin(), profiles.end(),
                                    [&entry](const AbProfile& p) { return p.name == entry.first; });
            });
            for (const AbProfile& profile : profiles) {
                AbPtr existing = book(profile.name);
                // The cast gives null both for a missing book and for one of another type, and
                // either leads to a new Ab. An existing Ab only takes the new profile, which keeps
                // the peers already on display until its own pull.
                auto* ab = dynamic_cast<Ab*>(existing.get());
                if (ab) {
                    ab->setSharedProfile(profile);
                } else {
                    putBook(profile.name, std::make_shared<Ab>(env(), profile, profile.guid == *personalBookGuid_));
                }
            }
        }
        emit booksChanged();
        // The remembered book is restored only the first time the list becomes ready. Doing it at
        // each list pull would undo a choice the user has made since.
        if (!bookListReady_) {
            bookListReady_ = true;
            trySetCurrentToLast();
        }
        // Runs when the current book was dropped or none was chosen. A switch to another book asks
        // for a full resync, because that book may lack recent peers which the earlier one already
        // had.
        if (!book(currentBookName_) && chooseCurrent(legacyServer_ ? kLegacyAddressBook : kMyAddressBook)) {
            resyncAllRecent_ = true;
        }
        // Held by AbPtr, since books_ may be changed or cleared while the pull is awaited, and
        // isPersonal() is asked of the same book afterwards.
        const AbPtr currentBook = currentPtr();
        auto currentBookPull = currentBook->pullAb(false);
        co_await currentBookPull;
        const AbPtr personalBook = book(kMyAddressBook);
        // With a shared book current, the personal one would otherwise stay unread, although
        // password hashes are changed there and the cache stores it too. One that was already
        // pulled is left alone.
        if (!currentBook->isPersonal() && personalBook && !personalBook->pullSucceeded()) {
            auto personalBookPull = personalBook->pullAb(false);
            co_await personalBookPull;
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("pull ab list error: ") + errorOf(e);
    }
}

// Has three outcomes that pullList() relies on: a guid, none for a legacy server, or an exception
// when the answer is unusable. Returning none for any other failure would make pullList() discard
// the user's books.
QFuture<std::optional<QString>> AbModel::getPersonalAbGuid()
{
    auto personalReply = env().request(HttpMethod::post, QStringLiteral("/api/ab/personal"));
    const HttpReply reply = co_await personalReply;
    // Tested before the body is decoded, so a 404 page that is not JSON still counts as a legacy
    // server and not as an error.
    if (reply.statusCode == 404) {
        qCDebug(lcAccount) << "HTTP 404, current api server is legacy mode";
        co_return std::nullopt;
    }
    // An error text in the body is preferred to the bare status, as it tells the user more than
    // "HTTP 500" would.
    const QJsonObject o = jsonDecodeRespMap(reply);
    if (o.contains(QStringLiteral("error"))) {
        ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
    }
    if (reply.statusCode != 200) {
        ab_detail::fail(QStringLiteral("HTTP %1").arg(reply.statusCode));
    }
    const QJsonValue guid = o.value(QStringLiteral("guid"));
    if (!guid.isString()) {
        ab_detail::fail(QStringLiteral("type error: \"guid\" is not a text"));
    }
    co_return guid.toString();
}

// Failures are logged and go no further: the peer limit is not needed to read the books, so
// pullList() carries on without it.
QFuture<void> AbModel::getAbSettings()
{
    try {
        auto settingsReply = env().request(HttpMethod::post, QStringLiteral("/api/ab/settings"));
        const HttpReply reply = co_await settingsReply;
        if (reply.statusCode == 404) {
            qCDebug(lcAccount) << "HTTP 404, api server doesn't support shared address book";
            co_return;
        }
        const QJsonObject o = jsonDecodeRespMap(reply);
        if (o.contains(QStringLiteral("error"))) {
            ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
        }
        if (reply.statusCode != 200) {
            ab_detail::fail(QStringLiteral("HTTP %1").arg(reply.statusCode));
        }
        const QJsonValue max = o.value(QStringLiteral("max_peer_one_ab"));
        // A missing field passes this test and is then read as 0, the same as an unknown limit; a
        // field of another type, such as the text "100", is refused.
        if (!max.isUndefined() && !max.isDouble()) {
            ab_detail::fail(QStringLiteral("type error: \"max_peer_one_ab\" is not an integer"));
        }
        maxPeersPerBook_ = static_cast<int>(max.toInteger());
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("get ab settings err: ") + errorOf(e);
    }
}

// Reads page after page into the caller's list, which must stay alive until the future finishes;
// pullList() ensures this by awaiting it while the list is its own local.
QFuture<bool> AbModel::getSharedAbProfiles(std::vector<AbProfile>* profiles)
{
    try {
        qint64 total = 0;
        for (int page = 1;; ++page) {
            std::vector<std::pair<QString, QString>> query;
            query.emplace_back(QStringLiteral("current"), QString::number(page));
            query.emplace_back(QStringLiteral("pageSize"), QString::number(Ab::kPageSize));
            auto profilesReply = env().request(HttpMethod::post, QStringLiteral("/api/ab/shared/profiles"), query);
            const HttpReply reply =
                co_await profilesReply;
            const QJsonObject o = jsonDecodeRespMap(reply);
            if (o.contains(QStringLiteral("error"))) {
                ab_detail::fail(jsonTextForm(o.value(QStringLiteral("error"))));
            }
            if (reply.statusCode != 200) {
                ab_detail::fail(QStringLiteral("HTTP %1").arg(reply.statusCode));
            }
            // Counts the records of this page alone, including those that replace an earlier
            // profile. A reply without "total" leaves it at 0 and so ends the loop.
            qsizetype records = 0;
            if (o.contains(QStringLiteral("total"))) {
                // The first non-zero total is kept for the whole read, so the end does not move if
                // later pages report another number.
                if (total == 0) {
                    total = o.value(QStringLiteral("total")).toInteger();
                }
                if (const QJsonValue data = o.value(QStringLiteral("data")); data.isArray()) {
                    for (const QJsonValue& v : data.toArray()) {
                        const AbProfile profile = AbProfile::fromJson(v.toObject());
                        ++records;
                        // Names are the keys of books_, so a name must not occur twice here: a
                        // later profile with the same name overwrites the earlier one in place.
                        const auto at = std::find_if(profiles->begin(), profiles->end(),
                                                     [&profile](const AbProfile& p) { return p.name == profile.name; });
                        if (at != profiles->end()) {
                            *at = profile;
                        } else {
                            profiles->push_back(profile);
                        }
                    }
                }
            }
            // A page without records or the page limit ends the read whatever "total" claims.
            if (records == 0 || page >= Ab::kMaxPages || static_cast<qint64>(page) * Ab::kPageSize >= total) {
                break;
            }
        }
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("_getSharedAbProfiles err: ") + errorOf(e);
        co_return false;
    }
}

QFuture<void> AbModel::setCurrentName(const QString& name)
{
    return runSetCurrentName(name);
}

// Takes the name by value, unlike setCurrentName(): a coroutine keeps only the reference of a
// reference parameter, and the caller's string may be gone after the await.
QFuture<void> AbModel::runSetCurrentName(QString name)
{
    const bool changed = chooseCurrent(name);
    const AbPtr currentBook = currentPtr();
    // A book that was read before is shown at once without a request. The placeholder has nothing
    // to pull.
    if (!currentBook->pullSucceeded() && !currentBook->isPlaceholder()) {
        auto chosenBookPull = currentBook->pullAb(false);
        co_await chosenBookPull;
    }
    refreshTab();
    // Choosing the same book again writes nothing. A real change saves the cache, because the
    // current book decides which shared book is stored there.
    if (changed) {
        resyncAllRecent_ = true;
        saveCache();
    }
}

// An unknown name falls back to the personal book, then to the legacy one, then to no name at all.
// The result tells whether the name differs from before, not whether the requested book was found;
// currentChanged is emitted either way.
bool AbModel::chooseCurrent(const QString& name)
{
    const QString old = currentBookName_;
    if (book(name)) {
        currentBookName_ = name;
    } else if (book(kMyAddressBook)) {
        currentBookName_ = kMyAddressBook;
    } else if (book(kLegacyAddressBook)) {
        currentBookName_ = kLegacyAddressBook;
    } else {
        currentBookName_.clear();
    }
    emit currentChanged();
    return old != currentBookName_;
}

// Changes nothing when the remembered book no longer exists, so callers still have to check the
// current name and pick a fallback.
void AbModel::trySetCurrentToLast()
{
    if (!engine_) {
        return;
    }
    const QString last = engine_->registry().get<AppOptions>().get(kCurrentAddressBook);
    if (book(last)) {
        currentBookName_ = last;
        emit currentChanged();
    }
}

// Sends the event whose name peersModel() registers with its Peers list, which is how a change in
// the current book gets to the tab.
void AbModel::refreshTab()
{
    if (engine_) {
        engine_->registry().get<PlatformFFI>().tryHandle(
            {{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
    }
}

void AbModel::peersChanged()
{
    emit peersUpdated();
    peerUpdateListeners_.notify();
    refreshTab();
}

// Tried once: the flag is set before the read starts, so a failed load is not repeated. Nothing is
// loaded while the current book is loading, as fresh data is then on its way.
QFuture<void> AbModel::loadCache()
{
    if (cacheLoadTried_ || current().loadingShown().value() || !engine_) {
        return coro::ready();
    }
    cacheLoadTried_ = true;
    QPointer<AbModel> self(this);
    return loadAccountCache(
        *engine_, [](bridge::PelloraImpl& core) { return core.mainLoadAb(); },
        [self] { return self && !self->current().loadingShown().value() && !self->pullGuard_; },
        [self](const QJsonObject& cache) {
            if (self) {
                self->deserializeCache(cache);
            }
        },
        [self](const QString& error) {
            if (self) {
                self->cacheLoadError_.setValue(error);
            }
        },
        QStringLiteral("load ab cache: "));
}

// Rebuilds books_ from the text made by serializeCacheInto(). Entries of the wrong shape are
// skipped one by one, so a single bad entry does not cost the rest; false means that no usable
// book was found.
bool AbModel::deserializeCache(const QJsonObject& cache)
{
    books_.clear();
    currentBookName_.clear();
    // Cached books are only a preview. With the list marked as not ready, the next pull asks the
    // server for it even without force.
    bookListReady_ = false;
    // The last account's cache text goes with it, and the core now holds
    // the text just read, not the last one written.
    forgetSavedCache();
    cacheBytes_ = QByteArray();
    cacheNext_ = QByteArray();
    cacheText_ = QString();
    const QJsonArray entries = cache.value(QStringLiteral("ab_entries")).toArray();
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject()) {
            continue;
        }
        const QJsonObject o = entry.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue guid = o.value(QStringLiteral("guid"));
        AbPtr book;
        // The legacy book is recognised by its name alone and comes first, since it has no guid to
        // check; other entries need both texts.
        if (name.toString() == kLegacyAddressBook) {
            book = std::make_shared<LegacyAb>(env());
        } else if (name.isString() && guid.isString()) {
            AbProfile profile;
            profile.guid = guid.toString();
            profile.name = name.toString();
            profile.rule = 1;
            book = std::make_shared<Ab>(env(), profile, profile.name == kMyAddressBook);
        } else {
            continue;
        }
        QStringList tags;
        if (const QJsonValue t = o.value(QStringLiteral("tags")); t.isArray()) {
            for (const QJsonValue& tag : t.toArray()) {
                tags.append(jsonTextForm(tag));
            }
        }
        QMap<QString, qint64> colors;
        // The colours are JSON text inside a JSON string, as the writer stores them, so they are
        // parsed a second time here. Anything unreadable results in no colours.
        if (const QJsonValue c = o.value(QStringLiteral("tag_colors")); c.isString()) {
            colors = tagColorsFromJson(QJsonDocument::fromJson(c.toString().toUtf8()).object());
        }
        book->setTags(tags, colors);
        if (const QJsonValue p = o.value(QStringLiteral("peers")); p.isArray()) {
            book->setPeers(peersFromJson(p.toArray(), false));
        }
        putBook(name.toString(), book);
    }
    legacyServer_ = this->book(kLegacyAddressBook) != nullptr;
    trySetCurrentToLast();
    // Applies when the remembered book is not among the cached ones: the personal book is taken
    // first, then the legacy one, and with neither the name is empty and the placeholder is shown.
    if (!this->book(currentBookName_)) {
        currentBookName_ = this->book(kMyAddressBook)       ? kMyAddressBook
                           : this->book(kLegacyAddressBook) ? kLegacyAddressBook
                                                            : QString();
    }
    emit booksChanged();
    emit currentChanged();
    if (books_.empty()) {
        return false;
    }
    peersChanged();
    return true;
}

QByteArray AbModel::serializeCache(const QString& tokenDigest) const
{
    QByteArray text;
    serializeCacheInto(text, tokenDigest);
    return text;
}

// Overwrites text but keeps its buffer, so that saveCache() can reuse the same memory from one
// save to the next.
void AbModel::serializeCacheInto(QByteArray& text, const QString& tokenDigest) const
{
    // Written as text: a book of thousands of peers as JSON objects costs
    // more than the rest of its pull.
    text.resize(0);
    text += QJsonDocument(QJsonObject{{QStringLiteral("access_token"), tokenDigest}}).toJson(QJsonDocument::Compact);
    // Removes the closing brace so that more members can follow: {"access_token":"x"} becomes
    // {"access_token":"x" and then gets ,"ab_entries":[ after it. The brace is put back by the
    // last append, and each book entry is opened and closed in the same way.
    text.chop(1);
    text += ",\"ab_entries\":[";
    bool firstEntry = true;
    for (const auto& [name, book] : books_) {
        // Of the shared books only the current one is stored, while a personal or legacy book is
        // always included. The other shared books come back with the next list pull.
        if (!book->isPersonal() && name != current().name()) {
            continue;
        }
        const auto* ab = dynamic_cast<const Ab*>(book.get());
        if (!firstEntry) {
            text += ',';
        }
        firstEntry = false;
        text += QJsonDocument(QJsonObject{
                                  {QStringLiteral("guid"), ab ? ab->profile().guid : QString()},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("tags"), QJsonArray::fromStringList(book->tags())},
                                  {QStringLiteral("tag_colors"),
                                   jsonText(QJsonDocument(tagColorsToJson(book->tagColors())))},
                              })
                    .toJson(QJsonDocument::Compact);
        text.chop(1);
        text += ",\"peers\":[";
        // A record is about a hundred bytes: one buffer for the whole book.
        text.reserve(text.size() + 128 * book->peers().size());
        bool firstPeer = true;
        for (const PeerPtr& peer : book->peers()) {
            if (!firstPeer) {
                text += ',';
            }
            firstPeer = false;
            appendCustomJsonText(text, *peer, book->isPersonal());
        }
        text += "]}";
    }
    text += "]}";
}

// Builds the text in cacheNext_ and compares it with cacheBytes_, the last text handed to the
// core. A failure is only logged, as the books in memory do not depend on the cache.
void AbModel::saveCache()
{
    if (!engine_) {
        return;
    }
    try {
        const QString token = engine_->registry().get<AppOptions>().get(kAccessToken);
        // The digest is part of the compared text, so a new token leads to a fresh save even when
        // the books are the same.
        serializeCacheInto(cacheNext_, accessTokenDigest(token));
        // Most pulls find the book as it was: the core already holds this
        // very text, so it is not handed over and written again.
        if (cacheSaved_ && cacheNext_ == cacheBytes_) {
            return;
        }
        // A swap in place of a copy: the new text becomes the one to compare with, and the old
        // buffer is filled at the next save.
        cacheBytes_.swap(cacheNext_);
        forgetSavedCache();
        // Decoded into the text kept from the last save: its buffer is
        // reused unless the core still shares it.
        cacheText_.resize(cacheBytes_.size());
        // One QChar per UTF-8 byte is always enough room: "a" takes 1 byte and 1 unit, "é" 2 bytes
        // and 1 unit, an emoji 4 bytes and 2 units. The surplus is cut off after decoding.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QChar* const end = decoder.appendToBuffer(cacheText_.data(), cacheBytes_);
        cacheText_.truncate(end - cacheText_.constData());
        // Only a save the core finished, and nothing written or cleared
        // since, lets the next identical text be skipped; a failed one is
        // written again.
        const quint64 save = cacheSaveCount_;
        coro::onResult(
            this, coreOf(*engine_).mainSaveAb(cacheText_), [this, save] { cacheSaved_ = save == cacheSaveCount_; },
            [this](const QString&) { cacheSaved_ = false; });
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("ab save:") + errorOf(e);
    }
}

// Must be called whenever the core's copy is replaced or cleared. Raising the count also makes the
// result of a save still under way not count as current.
void AbModel::forgetSavedCache()
{
    cacheSaved_ = false;
    ++cacheSaveCount_;
}

// Empties the model and tells its listeners before the core clears its file, so the display does
// not wait for the core. The returned future covers only the clearing.
QFuture<void> AbModel::reset()
{
    qCDebug(lcAccount) << "reset ab model";
    // The core's cache is cleared below.
    forgetSavedCache();
    books_.clear();
    currentBookName_.clear();
    bookListReady_ = false;
    emit booksChanged();
    emit currentChanged();
    notifyListeners();
    if (!engine_) {
        return coro::ready();
    }
    try {
        return coreOf(*engine_).mainClearAb();
    } catch (...) {
        // An exception thrown on the spot is put into the future, so callers meet failures in one
        // place only.
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

// Reads a changed book back so that it shows what the server made of the change. A legacy book is
// left out, because it sends its whole content after a change, and the placeholder has no server
// side. No name means the current book.
QFuture<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name)
{
    const AbPtr target = name ? book(*name) : currentPtr();
    if (!target || target->isLegacy() || target->isPlaceholder()) {
        return coro::ready();
    }
    return target->pullAb(true);
}

// The common path of the edits to the current book: change, pull, notify, save. The result is that
// of the change alone; a failed pull afterwards does not turn it into a failure.
template <class Change>
QFuture<bool> AbModel::changeCurrent(Change change, bool notifyPeers)
{
    // Fixed before the first await: if the user switches books while the change is under way, the
    // pull and the notification still go to the book that was changed.
    const AbPtr target = currentPtr();
    auto changeRun = change(*target);
    const bool result = co_await changeRun;
    auto pullAfterChange = pullNonLegacyAfterChange(target->name() == currentBookName_ ? std::nullopt
                                                                          : std::optional<QString>(target->name()));
    co_await pullAfterChange;
    if (notifyPeers) {
        target->notifyPeers();
    }
    saveCache();
    co_return result;
}

QFuture<bool> AbModel::addTags(QStringList names)
{
    // The untagged entry is a built-in filter with its own colour, not a tag that a book may hold.
    names.removeAll(kUntagged);
    // Blank pieces of the typed text are no tags.
    names.removeIf([](const QString& n) { return n.trimmed().isEmpty(); });
    return changeCurrent([names](BaseAb& b) { return b.addTags(names, {}); }, false);
}

QFuture<bool> AbModel::deleteTag(QString name)
{
    return changeCurrent([name](BaseAb& b) { return b.deleteTag(name); }, false);
}

QFuture<bool> AbModel::renameTag(QString oldName, QString newName)
{
    // Held from before the rename, since the selection to be updated belongs to this book even if
    // another one is current when the rename is done.
    const AbPtr target = currentPtr();
    auto renamed = changeCurrent([oldName, newName](BaseAb& b) { return b.renameTag(oldName, newName); }, false);
    const bool ok = co_await renamed;
    QStringList selected = target->selectedTags();
    if (ok && selected.contains(oldName)) {
        // Whole names only: "work" renamed must leave "network" as it is.
        std::replace(selected.begin(), selected.end(), oldName, newName);
        target->setSelectedTags(selected);
    }
    co_return ok;
}

QFuture<bool> AbModel::setTagColor(QString name, qint64 color)
{
    return changeCurrent([name, color](BaseAb& b) { return b.setTagColor(name, color); }, false);
}

QFuture<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags)
{
    return changeCurrent([ids, tags](BaseAb& b) { return b.changeTagForPeers(ids, tags); }, true);
}

QFuture<bool> AbModel::changeAlias(QString alias, QString id)
{
    return changeCurrent([alias, id](BaseAb& b) { return b.changeAlias(alias, id); }, true);
}

QFuture<bool> AbModel::deletePeers(QStringList ids)
{
    return runDeletePeers(std::move(ids));
}

// ids is copied into the change, because it is needed again after the await to look for peers that
// the core still stores.
QFuture<bool> AbModel::runDeletePeers(QStringList ids)
{
    auto deleteRun = changeCurrent([ids](BaseAb& b) { return b.deletePeers(ids); }, true);
    const bool result = co_await deleteRun;
    refreshTab();
    checkReadded(ids);
    peersChanged();
    co_return result;
}

// Applies to a legacy server only. The sync option is read when the two seconds are over, so
// turning it off in the meantime also cancels the check.
void AbModel::checkReadded(QStringList ids)
{
    if (!legacyServer_ || !current().isPersonal()) {
        return;
    }
    QPointer<AbModel> self(this);
    QTimer::singleShot(2000, this, [self, ids] {
        if (self && self->shouldSyncAb()) {
            self->runCheckReadded(ids);
        }
    });
}

// Stops at the first peer found, so deleting ten peers shows the notice once at most. engine_ is
// tested for each id, as it may go away during the await before.
QFuture<void> AbModel::runCheckReadded(QStringList ids)
{
    for (const QString& id : ids) {
        if (!engine_) {
            co_return;
        }
        auto exists = coreOf(*engine_).mainPeerExists(id);
        if (co_await exists) {
            // The core still stores the peer: the next sync would add it again.
            env().toast(QStringLiteral("info"), env().translate(QStringLiteral("synced_peer_readded_tip")));
            resyncAllRecent_ = true;
            co_return;
        }
    }
}

// Not a silent query: a full book also shows the user an error, so call it only when a peer is
// about to be added.
bool AbModel::isCurrentAbFull()
{
    const bool full = current().isFull();
    if (full) {
        env().errorToast(env().translate(QStringLiteral("exceed_max_devices")));
    }
    return full;
}

bool AbModel::idContainByCurrent(const QString& id) const
{
    const PeerList& peers = current().peers();
    return std::any_of(peers.cbegin(), peers.cend(), [&id](const PeerPtr& p) { return p->id == id; });
}

// A returned text is an error for the user. A duplicate is refused here without a request, and
// only the current book is searched, so the same id may exist in others.
QFuture<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tags)
{
    if (idContainByCurrent(id)) {
        return QtFuture::makeReadyFuture(std::optional<QString>(id + QStringLiteral(" already exists in address book ") +
                                                                currentBookName_));
    }
    QJsonObject peer{{QStringLiteral("id"), id},
                     {QStringLiteral("alias"), alias},
                     {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
    // An empty password is left out entirely, so the record does not carry a password field with
    // nothing in it.
    if (!password.isEmpty()) {
        peer.insert(QStringLiteral("password"), password);
    }
    resyncAllRecent_ = true;
    return addPeersTo({peer}, currentBookName_);
}

QFuture<std::optional<QString>> AbModel::addPeersTo(QList<QJsonObject> peers, QString name)
{
    return runAddPeersTo(std::move(peers), std::move(name));
}

// peers is the coroutine's own copy, so adapting the records to the target book's tags does not
// alter the caller's. The name is looked up before any request, and an unknown one gives an error
// text.
QFuture<std::optional<QString>> AbModel::runAddPeersTo(QList<QJsonObject> peers, QString name)
{
    const AbPtr target = book(name);
    if (!target) {
        co_return QStringLiteral("no such addressbook: ") + name;
    }
    for (QJsonObject& peer : peers) {
        target->removeNonExistentTags(peer);
    }
    auto addRun = target->addPeers(peers);
    const std::optional<QString> result = co_await addRun;
    auto pullAfterAdd = pullNonLegacyAfterChange(name);
    co_await pullAfterAdd;
    // Only the tab of the book on display needs a reload; the user may have switched while the
    // peers were being added.
    if (name == currentBookName_) {
        refreshTab();
    }
    resyncAllRecent_ = true;
    saveCache();
    co_return result;
}

QFuture<bool> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    return runChangePersonalHash(std::move(id), std::move(hash));
}

QFuture<bool> AbModel::runChangePersonalHash(QString id, QString hash)
{
    // Without a personal book no book holds the hash: nothing refuses its
    // forgetting (a signed-out user forgets remembered passwords too).
    bool result = true;
    // The hash belongs to the user, so it goes to the personal book even when a shared one is
    // current. The legacy book is used only when there is no personal one, and is not pulled
    // afterwards.
    if (const AbPtr personal = book(kMyAddressBook)) {
        auto personalHashChange = personal->changePersonalHashPassword(id, hash);
        result = co_await personalHashChange;
        auto personalBookPull = personal->pullAb(true);
        co_await personalBookPull;
    } else if (const AbPtr legacy = book(kLegacyAddressBook)) {
        auto legacyHashChange = legacy->changePersonalHashPassword(id, hash);
        result = co_await legacyHashChange;
    }
    saveCache();
    co_return result;
}

QFuture<bool> AbModel::changeSharedPassword(QString name, QString id, QString password)
{
    return runChangeShared(std::move(name), std::move(id), std::move(password));
}

// Works on a book given by name, which need not be the current one. An unknown name gives false
// without a request, and the result is that of the change, whatever the pull does.
QFuture<bool> AbModel::runChangeShared(QString name, QString id, QString password)
{
    const AbPtr target = book(name);
    if (!target) {
        co_return false;
    }
    auto sharedPasswordChange = target->changeSharedPassword(id, password);
    const bool result = co_await sharedPasswordChange;
    auto sharedBookPull = target->pullAb(true);
    co_await sharedBookPull;
    co_return result;
}

// Gives a colour for any tag. A stored value keeps its low 32 bits, so both 4294967295 and -1
// become 0xFFFFFFFF. For a tag without one, a colour is worked out from its name and the colours
// in use, and is not stored.
quint32 AbModel::currentAbTagColor(const QString& tag) const
{
    if (tag == kUntagged) {
        return kUntaggedColor;
    }
    const QMap<QString, qint64>& colors = current().tagColors();
    if (const auto it = colors.constFind(tag); it != colors.constEnd()) {
        return static_cast<quint32>(*it);
    }
    QList<quint32> used;
    for (qint64 c : colors) {
        used.append(static_cast<quint32>(c));
    }
    return str2color2(tag, used);
}

QJsonArray AbModel::getPeerTags(const QString& id) const
{
    const PeerPtr peer = find(id);
    return peer ? peer->tags : QJsonArray();
}

// Returns the book's own record and not a copy, so a change made through it shows in the book.
// Only the current book is searched.
PeerPtr AbModel::find(const QString& id) const
{
    for (const PeerPtr& peer : current().peers()) {
        if (peer->id == id) {
            return peer;
        }
    }
    return nullptr;
}

QStringList AbModel::idExistIn(const QString& id) const
{
    QStringList names;
    for (const auto& [name, book] : books_) {
        const PeerList& peers = book->peers();
        if (std::any_of(peers.cbegin(), peers.cend(), [&id](const PeerPtr& p) { return p->id == id; })) {
            names.append(name);
        }
    }
    return names;
}

QStringList AbModel::addressBooksCanWrite() const
{
    QStringList names;
    for (const auto& [name, book] : books_) {
        if (book->canWrite()) {
            names.append(name);
        }
    }
    return names;
}

// Gives copies, so callers may alter them without touching the books. A peer held by two books
// appears twice.
PeerList AbModel::allPeers() const
{
    PeerList peers;
    for (const auto& [name, book] : books_) {
        for (const PeerPtr& peer : book->peers()) {
            peers.append(peer->copy());
        }
    }
    return peers;
}

std::optional<QString> AbModel::getdefaultSharedPassword() const
{
    // The cast fails for the legacy book and the placeholder, so these have no default password,
    // and neither has a personal book.
    const auto* ab = dynamic_cast<const Ab*>(&current());
    if (!ab || ab->isPersonal()) {
        return std::nullopt;
    }
    const QJsonValue info = ab->profile().info;
    if (info.isObject()) {
        const QJsonValue password = info.toObject().value(QStringLiteral("password"));
        if (password.isString() && !password.toString().isEmpty()) {
            return password.toString();
        }
    }
    return std::nullopt;
}

bool AbModel::shouldSyncAb() const
{
    return engine_ && coreOf(*engine_).mainGetLocalOption(
                          QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

// Requests a full resync and sets the tick count to 0, so a running timer acts on the new setting
// at its next tick, within half a second, and not after up to three seconds.
QFuture<void> AbModel::setShouldAsync(bool on)
{
    resyncAllRecent_ = true;
    tickCount_ = 0;
    if (!engine_) {
        return coro::ready();
    }
    AppOptions& options = engine_->registry().get<AppOptions>();
    const QString value = on ? QStringLiteral("Y") : (options.isCustomClient() ? QStringLiteral("N") : QString());
    return options.store(kSyncAbWithRecentSessions, value);
}

void AbModel::startSyncTimer()
{
    syncTimer_.start();
}

// The current book must have been read successfully: adding peers to a book whose real content is
// unknown could create duplicates or, for a legacy book, overwrite the server's copy.
bool AbModel::syncAllowed() const
{
    if (!engine_ || engine_->registry().get<UserModel>().userName().value().isEmpty() || !bookListReady_) {
        return false;
    }
    const BaseAb& book = current();
    return book.pullSucceeded() && !book.isPlaceholder() && book.canWrite();
}

void AbModel::syncTick()
{
    // The count is tested before it grows, so ticks 0, 6, 12 and so on pass: at 500 ms each, the
    // first tick acts and then one every 3 seconds.
    if (tickCount_++ % 6 != 0) {
        return;
    }
    // A sync that takes longer than 3 seconds makes the following turns pass unused, so two syncs
    // do not add the same peers side by side.
    if (syncAllowed() && !syncRunning_) {
        syncFromRecent();
    }
}

QFuture<void> AbModel::syncFromRecent()
{
    syncRunning_ = true;
    try {
        if (shouldSyncAb()) {
            auto recentRead = getRecentPeers();
            const PeerList recent = co_await recentRead;
            if (!recent.isEmpty()) {
                qCDebug(lcAccount) << "sync from recent, len:" << recent.size();
                // Asked again because reading the recent peers was awaited: the user may have
                // signed out or switched to a book that cannot be written.
                if (syncAllowed()) {
                    auto syncRun = currentPtr()->syncFromRecent(recent);
                    co_await syncRun;
                }
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("_syncFromRecentWithoutLock: ") + errorOf(e);
    }
    syncRunning_ = false;
}

// Asks the core for recent peers, either all of them or just those newly stored since it was last
// asked. Errors give an empty list, which the caller treats as nothing to sync.
QFuture<PeerList> AbModel::getRecentPeers()
{
    try {
        bridge::PelloraImpl& core = coreOf(*engine_);
        QString filter;
        if (resyncAllRecent_) {
            // Cleared before the read is awaited, so a full resync requested in the meantime is
            // kept for the next turn.
            resyncAllRecent_ = false;
            filter = QStringLiteral("[]");
        } else {
            auto newStoredRead = core.mainGetNewStoredPeers();
            const QString changed = co_await newStoredRead;
            if (changed.isEmpty()) {
                co_return PeerList{};
            }
            QStringList ids;
            for (const QJsonValue& id : QJsonDocument::fromJson(changed.toUtf8()).array()) {
                ids.append(jsonTextForm(id));
            }
            // Needed because an empty list would be written as "[]", the very filter that the full
            // resync uses: no new peers would then load all of them.
            if (ids.isEmpty()) {
                co_return PeerList{};
            }
            filter = jsonText(QJsonDocument(QJsonArray::fromStringList(ids)));
        }
        if (!engine_) {
            co_return PeerList{};
        }
        auto recentForAbRead = coreOf(*engine_).mainLoadRecentPeersForAb(filter);
        const QString peers = co_await recentForAbRead;
        if (peers.isEmpty()) {
            co_return PeerList{};
        }
        co_return peersFromJson(QJsonDocument::fromJson(peers.toUtf8()).array(), false);
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << QStringLiteral("getRecentPeers: ") + errorOf(e);
        co_return PeerList{};
    }
}

// Created on first use. The callback asks for the current book each time it is called, so
// switching books needs no new Peers object, and it returns none if this model is gone by then.
Peers& AbModel::peersModel()
{
    if (!peersModel_) {
        QPointer<AbModel> self(this);
        auto* dispatch = engine_ ? &engine_->registry().get<PlatformFFI>() : nullptr;
        peersModel_ = std::make_unique<Peers>(
            QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers"),
            [self]() -> std::optional<PeerList> {
                if (!self) {
                    return std::nullopt;
                }
                return self->current().peers();
            },
            dispatch);
    }
    return *peersModel_;
}

} // namespace app
