#pragma once

#include "engine/engine.h"
#include "models/model/observable.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

namespace app {

// One display of the peer, as the peer describes it.
struct DisplayInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DisplayInfo&) const = default;
};

inline constexpr int kAllDisplayValue = -1;
inline constexpr int kInvalidDisplayIndex = -1;

// What a session knows of its peer.
struct PeerInfo {
    QString version;
    QString username;
    QString hostname;
    QString platform;
    // kAllDisplayValue when the session shows every display at once.
    int currentDisplay = 0;
    QList<DisplayInfo> displays;
    bool isSupportMultiUiSession = false;
    int primaryDisplay = kInvalidDisplayIndex;
};

// The session's peer information and its event switch.
class FfiModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit FfiModel(engine::Engine* engine, QObject* parent = nullptr);

    const PeerInfo& pi() const { return pi_; }
    void setPeerInfo(const PeerInfo& info);
    // The display list is watched on its own: pages size themselves by it.
    void setDisplays(const QList<DisplayInfo>& displays);
    void setCurrentDisplay(int display);

    // Global events that no window handler takes go to this session's event
    // switch from now on; the last session to call this owns them.
    void updateEventListener(const QUuid& sessionId, const QString& peerId);

    // The event switch. Events without a model of their own yet are handed
    // on through sessionEvent, where later models attach.
    QFuture<void> handleEvent(const QVariantMap& event);
    const QUuid& listeningSessionId() const { return listeningSessionId_; }
    const QString& listeningPeerId() const { return listeningPeerId_; }

signals:
    void displaysChanged(int count);
    void sessionEvent(const QVariantMap& event);

private:
    QPointer<engine::Engine> engine_;
    PeerInfo pi_;
    QUuid listeningSessionId_;
    QString listeningPeerId_;
};

// Asks the core for a fresh picture: every display one after another when the
// session shows all of them, else the current one.
QFuture<void> sessionRefreshVideo(engine::Engine& engine, const QUuid& sessionId, const PeerInfo& pi);

} // namespace app
