#pragma once

// The address book of an account server with only the legacy interface: one
// document per user holding the whole book, fetched whole and replaced whole
// after every change.

#include "models/account/ab_books.h"

#include <deque>
#include <functional>

namespace app {

class LegacyAb : public BaseAb {
    Q_OBJECT
public:
    using BaseAb::BaseAb;

    QString name() const override { return kLegacyAddressBook; }
    bool isPersonal() const override { return true; }
    bool canWrite() const override { return true; }
    bool isLegacy() const override { return true; }

    // Sends the whole book; true when the server took it. Pushes go one at
    // a time, each with the book as it is when it starts.
    QFuture<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

    QFuture<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QFuture<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QFuture<bool> changeAlias(QString alias, QString id) override;
    QFuture<bool> changePersonalHashPassword(QString id, QString hash) override;
    QFuture<bool> changeSharedPassword(QString, QString) override { return QtFuture::makeReadyFuture(false); }
    QFuture<bool> deletePeers(QStringList ids) override;
    QFuture<bool> addTags(QStringList names, QMap<QString, qint64> colors) override;
    QFuture<bool> renameTag(QString oldName, QString newName) override;
    QFuture<bool> setTagColor(QString name, qint64 color) override;
    QFuture<bool> deleteTag(QString name) override;
    QFuture<void> syncFromRecent(PeerList recent) override;

    // The document as pushed: tags, peers with their hashes, tag colours.
    QJsonObject serialize();

protected:
    QFuture<bool> pullAbImpl(bool quiet) override;

private:
    // Why changes are refused now (the last pull failed, or none has
    // reached the server's book yet); none when they may go.
    std::optional<QString> refusal() const;
    QFuture<bool> runPush(bool toastIfFail, bool toastIfSucc);
    QFuture<std::optional<QString>> runAddPeers(QList<QJsonObject> peers);
    QFuture<void> runSyncFromRecent(PeerList recent);
    QFuture<bool> refusedOr(const std::function<void()>& change, bool toasts = true);
    void fillMissingColors(QMap<QString, qint64>& colors, const QStringList& tags) const;
    void mergePeerFromGroup(Peer& peer) const;

    // A pull has read the server's book (or found none); a failed pull
    // clears it, so an empty or partial book never replaces the server's.
    bool pulledWhole_ = false;
    QString lastPullError_;
    bool pushRunning_ = false;
    std::deque<std::function<void()>> pushWaiters_;
};

// Copies what the newer record knows into the stored one: hash, user,
// host and platform when not empty; the alias only where the stored has none.
void mergeLegacyPeer(const Peer& from, Peer& into);

} // namespace app
