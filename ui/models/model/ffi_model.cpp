#include "models/model/ffi_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/platform_model/platform_ffi.h"

#include <QPromise>

#include <memory>
#include <vector>

namespace app {

FfiModel::FfiModel(engine::Engine* engine, QObject* parent) : ChangeNotifier(parent), engine_(engine) {}

void FfiModel::setPeerInfo(const PeerInfo& info)
{
    const bool displaysDiffer = info.displays != pi_.displays;
    pi_ = info;
    if (displaysDiffer) {
        emit displaysChanged(static_cast<int>(pi_.displays.size()));
    }
    notifyListeners();
}

void FfiModel::setDisplays(const QList<DisplayInfo>& displays)
{
    if (displays == pi_.displays) {
        return;
    }
    pi_.displays = displays;
    emit displaysChanged(static_cast<int>(pi_.displays.size()));
    notifyListeners();
}

void FfiModel::setCurrentDisplay(int display)
{
    if (pi_.currentDisplay != display) {
        pi_.currentDisplay = display;
        notifyListeners();
    }
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId)
{
    if (!engine_) {
        qCWarning(lcModels) << "updateEventListener: the session object belongs to no window";
        return;
    }
    listeningSessionId_ = sessionId;
    listeningPeerId_ = peerId;
    QPointer<FfiModel> self(this);
    engine_->registry().get<PlatformFFI>().setEventCallback([self](const QVariantMap& event) {
        return self ? self->handleEvent(event) : model_async::ready();
    });
}

QFuture<void> FfiModel::handleEvent(const QVariantMap& event)
{
    emit sessionEvent(event);
    return model_async::ready();
}

namespace {

void refreshNext(QPointer<engine::Engine> engine, QUuid sessionId, std::shared_ptr<std::vector<quint64>> displays,
                 size_t index, std::shared_ptr<QPromise<void>> promise)
{
    if (index >= displays->size()) {
        promise->finish();
        return;
    }
    if (!engine) {
        promise->setException(std::make_exception_ptr(std::runtime_error("the window closed")));
        promise->finish();
        return;
    }
    QFuture<void> step;
    try {
        step = engine->registry().get<PlatformFFI>().ffiBind().sessionRefresh(sessionId, (*displays)[index]);
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return;
    }
    model_async::whenFinished(step, [engine, sessionId, displays, index, promise](QFuture<void>,
                                                                                  std::exception_ptr error) {
        if (error) {
            promise->setException(error);
            promise->finish();
            return;
        }
        refreshNext(engine, sessionId, displays, index + 1, promise);
    });
}

} // namespace

QFuture<void> sessionRefreshVideo(engine::Engine& engine, const QUuid& sessionId, const PeerInfo& pi)
{
    auto displays = std::make_shared<std::vector<quint64>>();
    if (pi.currentDisplay == kAllDisplayValue) {
        for (qsizetype i = 0; i < pi.displays.size(); ++i) {
            displays->push_back(static_cast<quint64>(i));
        }
    } else if (pi.currentDisplay >= 0) {
        displays->push_back(static_cast<quint64>(pi.currentDisplay));
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    refreshNext(QPointer<engine::Engine>(&engine), sessionId, displays, 0, promise);
    return promise->future();
}

} // namespace app
