#pragma once

// A book on the account server's newer interface: the user's personal book
// or one shared with the user, named by its profile's guid in every request.
// It keeps no change of its own: the model pulls it again after each.

#include "models/account/ab_books.h"

namespace app {

class Ab : public BaseAb {
    Q_OBJECT
public:
    // Pages of peers and profiles.
    static constexpr int kPageSize = 100;
    // Paged reads stop after this many pages whatever "total" says.
    static constexpr int kMaxPages = 1000;

    Ab(AbEnv env, AbProfile profile, bool personal);

    QString name() const override { return personal_ ? kMyAddressBook : profile_.name; }
    bool isPersonal() const override { return personal_; }
    bool canWrite() const override { return personal_ || shareRuleCanWrite(profile_.rule); }
    bool isFull() const override;
    const AbProfile& profile() const { return profile_; }
    void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }

    QFuture<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QFuture<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QFuture<bool> changeAlias(QString alias, QString id) override;
    QFuture<bool> changePersonalHashPassword(QString id, QString hash) override;
    QFuture<bool> changeSharedPassword(QString id, QString password) override;
    QFuture<bool> deletePeers(QStringList ids) override;
    QFuture<bool> addTags(QStringList names, QMap<QString, qint64> colors) override;
    QFuture<bool> renameTag(QString oldName, QString newName) override;
    QFuture<bool> setTagColor(QString name, qint64 color) override;
    QFuture<bool> deleteTag(QString name) override;
    QFuture<void> syncFromRecent(PeerList recent) override;

protected:
    QFuture<bool> pullAbImpl(bool quiet) override;

private:
    QFuture<bool> fetchPeers(PeerList* into, bool quiet);
    QFuture<bool> fetchTags(QStringList* names, QMap<QString, qint64>* colors, bool quiet);
    void pullFailed(const std::exception& e, bool quiet);
    void signOutOnRejectedToken(int status);
    // One change request; the server's refusal shows as a red toast.
    QFuture<bool> change(QString what, HttpMethod method, QString path, QString body);
    QFuture<std::optional<QString>> runAddPeers(QList<QJsonObject> peers);
    QFuture<bool> runChangeTagForPeers(QStringList ids, QStringList tags);
    QFuture<bool> runAddTags(QStringList names, QMap<QString, qint64> colors);
    QFuture<void> runSyncFromRecent(PeerList recent);
    QFuture<bool> trySyncOnePeer(PeerPtr peer, PeerPtr recent, bool* hashChanged);
    QString path(const char* prefix) const { return QLatin1String(prefix) + profile_.guid; }

    AbProfile profile_;
    bool personal_;
};

} // namespace app
