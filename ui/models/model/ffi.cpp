/*
 * Builds the set of models that belong to one session and decides which are its own and which it
 * shares with the window. The constructor settles the engine first, since the models and peer
 * lists depend on it. The user, address-book and group models come from the engine's registry, or
 * without an engine are made on first use.
 */
#include "models/model/ffi.h"

#include "engine/engine.h"
#include "models/model/ab_model.h"
#include "models/model/ffi_model.h"
#include "models/model/group_model.h"
#include "models/model/input_model.h"
#include "models/model/peer_tab_model.h"
#include "models/model/peers.h"
#include "models/platform_model/platform_ffi.h"
#include "models/model/server_model.h"
#include "models/model/session_notifiers.h"
#include "models/model/user_model.h"

namespace app {
namespace {

PlatformFFI* dispatchOf(engine::Engine* engine)
{
    return engine ? &engine->registry().get<PlatformFFI>() : nullptr;
}

// Starts at the object itself and climbs its parents; null if none of them is an engine.
engine::Engine* enclosingEngine(QObject* object)
{
    for (QObject* o = object; o; o = o->parent()) {
        if (auto* engine = qobject_cast<engine::Engine*>(o)) {
            return engine;
        }
    }
    return nullptr;
}

} // namespace

// A null session id is replaced by a fresh random one, and an engine passed in wins over one found
// among the parents. Members are initialised in the order the class declares them, not as listed
// here, so engine_ must be declared ahead of the models that read it.
FFI::FFI(const QUuid& sessionId, QObject* parent, engine::Engine* engine)
    : QObject(parent), sessionId_(sessionId.isNull() ? QUuid::createUuid() : sessionId),
      engine_(engine ? engine : enclosingEngine(parent)), dialogManager_(new OverlayDialogManager(this)),
      ffiModel_(new FfiModel(engine_, this)), inputModel_(new InputModel(engine_, this)),
      imageModel_(new ImageModel(this)), cursorModel_(new CursorModel(this)), canvasModel_(new CanvasModel(this)),
      serverModel_(new ServerModel(*this)), peerTabModel_(new PeerTabModel(this)),
      recentPeersModel_(new Peers(QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"), {},
                                  dispatchOf(engine_), this)),
      favoritePeersModel_(
          new Peers(QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"), {}, dispatchOf(engine_), this)),
      lanPeersModel_(new Peers(QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"), {},
                               dispatchOf(engine_), this))
{
}

FFI::~FFI() = default;

UserModel& FFI::userModel()
{
    if (engine_) {
        return engine_->registry().get<UserModel>();
    }
    if (!ownUserModel_) {
        // Parented to this object, which deletes it; later calls return the same one.
        ownUserModel_ = new UserModel(nullptr, this);
    }
    return *ownUserModel_;
}

AbModel& FFI::abModel()
{
    if (engine_) {
        return engine_->registry().get<AbModel>();
    }
    if (!ownAbModel_) {
        // With no engine, this model's loadCache() and reset() complete at once without asking a
        // core.
        ownAbModel_ = new AbModel(nullptr, this);
    }
    return *ownAbModel_;
}

GroupModel& FFI::groupModel()
{
    if (engine_) {
        return engine_->registry().get<GroupModel>();
    }
    if (!ownGroupModel_) {
        ownGroupModel_ = new GroupModel(nullptr, this);
    }
    return *ownGroupModel_;
}

} // namespace app
