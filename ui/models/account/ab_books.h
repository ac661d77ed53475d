#pragma once

// What every address book has and offers, the profile of a book on the
// newer interface, the share rule, the placeholder book, and the decoders
// of the address-book replies. The books themselves: Ab (ab_newer.h) and
// LegacyAb (ab_legacy.h); the model that holds them: AbModel (ab_model.h).

#include "models/account/http_service.h"
#include "models/base/observable.h"
#include "models/peers/peer.h"
#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace engine {
class Engine;
}

namespace app {

class AbModel;

inline const QString kMyAddressBook = QStringLiteral("My address book");
inline const QString kLegacyAddressBook = QStringLiteral("Legacy address book");
// The placeholder book's name, spelt as stored.
inline const QString kDummyAddressBook = QStringLiteral("dummpy");
inline const QString kUntagged = QStringLiteral("Untagged");
inline constexpr quint32 kUntaggedColor = 0xFF0071FF;

// A book on the newer interface as the server describes it.
struct AbProfile {
    QString guid;
    QString name;
    QString owner;
    std::optional<QString> note;
    QJsonValue info;
    qint64 rule = 0;

    // Absent texts are empty, an absent rule 0; a note that is no text throws.
    static AbProfile fromJson(const QJsonObject& json);
};

// Rules 2 (read/write) and 3 (full control) allow changes; 1 is read-only.
bool shareRuleCanWrite(qint64 rule);
// The rule's description, untranslated for 1 to 3, else its number.
QString shareRuleDesc(qint64 rule);

// The reply decoders of the address-book requests. The first two throw
// std::runtime_error with the message shown for a body of the wrong shape.
QJsonObject jsonDecodeRespMap(const QString& body, int status);
QJsonArray jsonDecodeRespList(const QString& body, int status);
// The same read of a reply, its malformed UTF-8 replaced rather than refused.
QJsonObject jsonDecodeRespMap(const HttpReply& reply);
QJsonArray jsonDecodeRespList(const HttpReply& reply);
// A change request's error text; empty for success.
QString jsonDecodeActionResp(const HttpReply& reply);

// What a book reaches: its window and the model that holds it.
struct AbEnv {
    QPointer<engine::Engine> engine;
    QPointer<AbModel> model;

    // Throws when the window has gone.
    engine::Engine& window() const;
    QString translate(const QString& text) const;
    void errorToast(const QString& text) const;
    void toast(const QString& type, const QString& text) const;
    // A request to the account server with the bearer header and the JSON
    // type; `query` pairs are appended in order.
    QFuture<HttpReply> request(HttpMethod method, QString path, std::vector<std::pair<QString, QString>> query = {},
                               std::optional<QString> body = std::nullopt, HttpHeaders extraHeaders = {}) const;
    // The same to a base asked once (`apiServer`), for the pages of one read.
    QFuture<QString> apiServer() const;
    QFuture<HttpReply> requestAt(QString base, HttpMethod method, QString path,
                                 std::vector<std::pair<QString, QString>> query = {},
                                 std::optional<QString> body = std::nullopt, HttpHeaders extraHeaders = {}) const;
    // A GET with the bearer header alone, for the device-group reads.
    QFuture<HttpReply> read(QString path, std::vector<std::pair<QString, QString>> query) const;
    // Signs the user out and forgets the books and groups (a rejected token).
    void signOut() const;
};

// One address book: its peers, tags and tag colours, and the changes it
// offers. Books are owned by the model through shared pointers and keep
// themselves alive while a request of theirs runs.
class BaseAb : public QObject, public std::enable_shared_from_this<BaseAb> {
    Q_OBJECT
public:
    explicit BaseAb(AbEnv env) : env_(std::move(env)) {}

    virtual QString name() const = 0;
    virtual bool isPersonal() const { return name() == kMyAddressBook || name() == kLegacyAddressBook; }
    virtual bool canWrite() const = 0;
    virtual bool isFull() const { return false; }
    virtual bool isPlaceholder() const { return false; }
    virtual bool isLegacy() const { return false; }

    // Pulls the book unless a pull of it runs; `quiet` keeps the loading
    // flag and the error text as they are.
    QFuture<void> pullAb(bool quiet);

    // The changes; a false result or an error text: it did not happen.
    virtual QFuture<std::optional<QString>> addPeers(QList<QJsonObject> peers) = 0;
    virtual QFuture<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
    virtual QFuture<bool> changeAlias(QString alias, QString id) = 0;
    virtual QFuture<bool> changePersonalHashPassword(QString id, QString hash) = 0;
    virtual QFuture<bool> changeSharedPassword(QString id, QString password) = 0;
    virtual QFuture<bool> deletePeers(QStringList ids) = 0;
    virtual QFuture<bool> addTags(QStringList names, QMap<QString, qint64> colors) = 0;
    virtual QFuture<bool> renameTag(QString oldName, QString newName) = 0;
    virtual QFuture<bool> setTagColor(QString name, qint64 color) = 0;
    virtual QFuture<bool> deleteTag(QString name) = 0;
    virtual QFuture<void> syncFromRecent(PeerList recent) = 0;

    // Keeps only the tags of `peer` that this book has; a "tags" value that
    // is no list goes.
    void removeNonExistentTags(QJsonObject& peer) const;
    bool tagContainBy(const QString& tag) const { return tags_.contains(tag); }

    const PeerList& peers() const { return peers_; }
    const QStringList& tags() const { return tags_; }
    const QMap<QString, qint64>& tagColors() const { return tagColors_; }
    const QStringList& selectedTags() const { return selectedTags_; }
    void setSelectedTags(const QStringList& tags);
    ObservableText& pullErrorText() { return pullErrorText_; }
    ObservableText& pushErrorText() { return pushErrorText_; }
    ObservableBool& loadingShown() { return loadingShown_; }
    bool pullBusy() const { return pullBusy_; }
    bool pullSucceeded() const { return pullSucceeded_; }

    // For the cache and the models: the lists set whole.
    void setPeers(PeerList peers);
    void setTags(QStringList tags, QMap<QString, qint64> colors);
    // Tells the views that peers changed in place.
    void notifyPeers() { emit peersChanged(); }

signals:
    void peersChanged();
    void tagsChanged();
    void selectedTagsChanged();

protected:
    virtual QFuture<bool> pullAbImpl(bool quiet) = 0;
    // The translated pull failure of `error`.
    QString pullFailure(const QString& error) const;

    AbEnv env_;
    PeerList peers_;
    QStringList tags_;
    QMap<QString, qint64> tagColors_;
    QStringList selectedTags_;
    ObservableText pullErrorText_;
    ObservableText pushErrorText_;
    ObservableBool loadingShown_;
    bool pullBusy_ = false;
    bool pullSucceeded_ = false;

private:
    QFuture<void> runPull(bool quiet);
};

// The book answered while none of the current name exists: empty, never
// writable, every change refused.
class DummyAb : public BaseAb {
    Q_OBJECT
public:
    using BaseAb::BaseAb;
    QString name() const override { return kDummyAddressBook; }
    bool isPersonal() const override { return false; }
    bool canWrite() const override { return false; }
    bool isPlaceholder() const override { return true; }

    QFuture<std::optional<QString>> addPeers(QList<QJsonObject>) override;
    QFuture<bool> changeTagForPeers(QStringList, QStringList) override { return no(); }
    QFuture<bool> changeAlias(QString, QString) override { return no(); }
    QFuture<bool> changePersonalHashPassword(QString, QString) override { return no(); }
    QFuture<bool> changeSharedPassword(QString, QString) override { return no(); }
    QFuture<bool> deletePeers(QStringList) override { return no(); }
    QFuture<bool> addTags(QStringList, QMap<QString, qint64>) override { return no(); }
    QFuture<bool> renameTag(QString, QString) override { return no(); }
    QFuture<bool> setTagColor(QString, qint64) override { return no(); }
    QFuture<bool> deleteTag(QString) override { return no(); }
    QFuture<void> syncFromRecent(PeerList) override;

protected:
    QFuture<bool> pullAbImpl(bool quiet) override;

private:
    static QFuture<bool> no() { return QtFuture::makeReadyFuture(false); }
};

using AbPtr = std::shared_ptr<BaseAb>;

// Reads a list of peers (full or custom form); elements that do not read are
// skipped when `strict` is false, else they throw.
PeerList peersFromJson(const QJsonArray& list, bool strict);
// A tag-colour map from its JSON object (name -> integer).
QMap<QString, qint64> tagColorsFromJson(const QJsonObject& object);
QJsonObject tagColorsToJson(const QMap<QString, qint64>& colors);
// A JSON value as text: a text as it is, anything else as JSON.
QString jsonTextForm(const QJsonValue& value);

} // namespace app
