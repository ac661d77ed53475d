#include "models/session/texture_model.h"

#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/base/channel_call.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"

#include <QPromise>

namespace app {
namespace {

QString pixelpost()
{
    return QStringLiteral("pixelpost");
}

QString surfacepost()
{
    return QStringLiteral("surfacepost");
}

void log(const QString& line)
{
    qCDebug(lcSession).noquote() << line;
}

// Runs `then` once `ms` passed on the given timers; the handle keeps the
// wait alive.
std::shared_ptr<SessionTimers::Handle> after(SessionTimers& timers, int ms, std::function<void()> then)
{
    return std::shared_ptr<SessionTimers::Handle>(timers.start(ms, std::move(then)));
}

// Withdraws a texture from the core when asked (`withdraw`), leaves a frame
// the core started before that 100 ms to land, then closes the texture on the
// plugin's side (`close(texture, done)`). The wait holds the texture weakly:
// whoever owns the texture owns the wait.
template <class Texture, class Withdraw, class Close>
QFuture<void> withdrawThenClose(const std::shared_ptr<Texture>& texture, bool unregisterNative, SessionTimers& timers,
                                std::shared_ptr<SessionTimers::Handle>& pause, Withdraw withdraw, Close close)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto done = [promise] { promise->finish(); };
    if (!unregisterNative) {
        close(texture, done);
        return promise->future();
    }
    try {
        withdraw();
    } catch (const std::exception& e) {
        log(QStringLiteral("withdrawing a texture failed: ") + QString::fromUtf8(e.what()));
    }
    std::weak_ptr<Texture> weak = texture;
    pause = after(timers, 100, [weak, close, done] {
        if (auto self = weak.lock()) {
            close(self, done);
        }
    });
    return promise->future();
}

} // namespace

void TextureControl::setTextureType(bool isGpu)
{
    isGpuTexture = isGpu;
    textureId = isGpu ? gpuTextureId : rgbaTextureId;
}

void TextureControl::setRgbaTextureId(int id)
{
    rgbaTextureId = id;
    textureId = isGpuTexture ? gpuTextureId : id;
}

void TextureControl::setGpuTextureId(int id)
{
    gpuTextureId = id;
    textureId = isGpuTexture ? id : rgbaTextureId;
}

PixelbufferTexture::PixelbufferTexture(engine::Engine* engine, std::shared_ptr<SessionTimers> timers)
    : engine_(engine), timers_(std::move(timers))
{
}

void PixelbufferTexture::create(int display, const QUuid& sessionId, TextureModel& model)
{
    if (!engine_) {
        return;
    }
    display_ = display;
    PlatformFFI& platform = engine_->registry().get<PlatformFFI>();
    try {
        textureKey_ = platform.core().getNextTextureKey();
    } catch (const std::exception& e) {
        log(QStringLiteral("get_next_texture_key failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    sessionId_ = sessionId;
    peerId_ = model.session() ? model.session()->id() : QString();
    const QVariantMap key{{QStringLiteral("key"), textureKey_}};
    QPointer<TextureModel> modelPtr(&model);
    QPointer<engine::Engine> engine = engine_;
    // The texture outlives its map entry while its calls are in flight.
    model_async::whenFinished(
        callChannel(engine_, pixelpost(), QStringLiteral("createTexture"), key),
        [self = shared_from_this(), modelPtr, engine, key, display, sessionId](QFuture<QVariant> f,
                                                                                std::exception_ptr error) {
            PixelbufferTexture* const t = self.get();
            const qint64 id = error || !f.result().isValid() ? -1 : f.result().toLongLong();
            t->textureId_ = id;
            if (id == -1 || !modelPtr) {
                return;
            }
            modelPtr->setRgbaTextureId(display, int(id));
            model_async::whenFinished(
                callChannel(engine, pixelpost(), QStringLiteral("getTexturePtr"), key),
                [self, engine, display, sessionId, id](QFuture<QVariant> p, std::exception_ptr failed) {
                    if (failed || !p.result().isValid() || !engine) {
                        log(QStringLiteral("getTexturePtr gave no pointer for display %1").arg(display));
                        return;
                    }
                    const quint64 pointer = p.result().toULongLong();
                    try {
                        engine->registry().get<PlatformFFI>().registerPixelbufferTexture(sessionId, display, pointer);
                    } catch (const std::exception& e) {
                        log(QStringLiteral("registering the texture failed: ") + QString::fromUtf8(e.what()));
                        return;
                    }
                    log(QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                            .arg(self->peerId_)
                            .arg(display)
                            .arg(id)
                            .arg(pointer));
                });
        });
}

QFuture<void> PixelbufferTexture::destroy(bool unregisterNative)
{
    if (destroying_ || textureKey_ == -1 || !sessionId_ || !engine_) {
        return model_async::ready();
    }
    destroying_ = true;
    return withdrawThenClose(
        shared_from_this(), unregisterNative, *timers_, pause_,
        [this] { engine_->registry().get<PlatformFFI>().registerPixelbufferTexture(*sessionId_, display_, 0); },
        [](const std::shared_ptr<PixelbufferTexture>& self, auto done) {
            // The fired wait would keep the texture alive through its callback.
            self->pause_.reset();
            const QVariantMap key{{QStringLiteral("key"), self->textureKey_}};
            model_async::whenFinished(callChannel(self->engine_, pixelpost(), QStringLiteral("closeTexture"), key),
                                      [self, done](QFuture<QVariant>, std::exception_ptr) {
                                          log(QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, "
                                                             "textureId:%3")
                                                  .arg(self->peerId_)
                                                  .arg(self->display_)
                                                  .arg(self->textureId_.value_or(-1)));
                                          self->textureKey_ = -1;
                                          self->destroying_ = false;
                                          done();
                                      });
        });
}

GpuTexture::GpuTexture(engine::Engine* engine, std::shared_ptr<SessionTimers> timers, bool enabled)
    : engine_(engine), timers_(std::move(timers)), enabled_(enabled)
{
}

void GpuTexture::create(int display, const QUuid& sessionId, TextureModel& model)
{
    if (!enabled_ || !engine_) {
        return;
    }
    sessionId_ = sessionId;
    display_ = display;
    peerId_ = model.session() ? model.session()->id() : QString();
    QPointer<TextureModel> modelPtr(&model);
    QPointer<engine::Engine> engine = engine_;
    model_async::whenFinished(
        callChannel(engine_, surfacepost(), QStringLiteral("registerTexture")),
        [self = shared_from_this(), modelPtr, engine, display, sessionId](QFuture<QVariant> f,
                                                                           std::exception_ptr error) {
            GpuTexture* const t = self.get();
            if (error) {
                log(QStringLiteral("Failed to register gpu texture:") + model_async::errorText(error));
                return;
            }
            t->registeredId_ = f.result();
            if (!t->registeredId_.isValid()) {
                return;
            }
            t->textureId_ = t->registeredId_.toInt();
            if (modelPtr) {
                modelPtr->setGpuTextureId(display, t->textureId_);
            }
            model_async::whenFinished(
                callChannel(engine, surfacepost(), QStringLiteral("output"), QVariantMap{{QStringLiteral("id"), t->textureId_}}),
                [self, engine, display, sessionId](QFuture<QVariant> o, std::exception_ptr failed) {
                    GpuTexture* const inner = self.get();
                    if (!failed && o.result().isValid()) {
                        inner->output_ = o.result().toLongLong();
                    }
                    if (inner->output_ && engine) {
                        try {
                            engine->registry().get<PlatformFFI>().registerGpuTexture(sessionId, display,
                                                                                     quint64(*inner->output_));
                        } catch (const std::exception& e) {
                            log(QStringLiteral("registering the gpu texture failed: ") + QString::fromUtf8(e.what()));
                        }
                    }
                    log(QStringLiteral("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                            .arg(inner->peerId_)
                            .arg(display)
                            .arg(inner->textureId_)
                            .arg(inner->output_ ? QString::number(*inner->output_) : QStringLiteral("null")));
                });
        });
}

QFuture<void> GpuTexture::destroy(bool unregisterNative)
{
    if (destroying_ || !enabled_ || !sessionId_ || textureId_ == -1 || !engine_) {
        return model_async::ready();
    }
    destroying_ = true;
    return withdrawThenClose(
        shared_from_this(), unregisterNative, *timers_, pause_,
        [this] { engine_->registry().get<PlatformFFI>().registerGpuTexture(*sessionId_, display_, 0); },
        [](const std::shared_ptr<GpuTexture>& self, auto done) {
            self->pause_.reset();
            model_async::whenFinished(
                callChannel(self->engine_, surfacepost(), QStringLiteral("unregisterTexture"),
                            QVariantMap{{QStringLiteral("id"), self->textureId_}}),
                [self, done](QFuture<QVariant>, std::exception_ptr) {
                    log(QStringLiteral("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                            .arg(self->peerId_)
                            .arg(self->display_)
                            .arg(self->registeredId_.toString())
                            .arg(self->output_ ? QString::number(*self->output_) : QStringLiteral("null")));
                    self->textureId_ = -1;
                    self->destroying_ = false;
                    done();
                });
        });
}

TextureModel::TextureModel(FFI* parent) : QObject(nullptr), parent_(parent), timers_(loopTimers()) {}

TextureModel::~TextureModel() = default;

const TextureControl* TextureModel::control(int display) const
{
    const auto it = controls_.find(display);
    return it == controls_.end() ? nullptr : &it->second;
}

void TextureModel::ensureControl(int display)
{
    controls_.try_emplace(display);
}

void TextureModel::setRgbaTextureId(int display, int id)
{
    ensureControl(display);
    controls_[display].setRgbaTextureId(id);
    emit controlChanged(display);
}

void TextureModel::setGpuTextureId(int display, int id)
{
    ensureControl(display);
    controls_[display].setGpuTextureId(id);
    emit controlChanged(display);
}

void TextureModel::setTextureType(int display, bool isGpuTexture)
{
    log(QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(isGpuTexture));
    ensureControl(display);
    controls_[display].setTextureType(isGpuTexture);
    emit controlChanged(display);
    if (!parent_ || !parent_->engine() || parent_->ffiModel().pi().isSupportMultiUiSession) {
        return;
    }
    const ObservableInt* current = CurrentDisplayState::find(*parent_->engine(), parent_->id());
    if (current && current->value() != display) {
        log(QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current->value()).arg(isGpuTexture));
        ensureControl(current->value());
        controls_[current->value()].setTextureType(isGpuTexture);
        emit controlChanged(current->value());
    }
}

bool TextureModel::gpuEnabled()
{
    if (gpuEnabled_) {
        return *gpuEnabled_;
    }
    try {
        return parent_ && parent_->engine() &&
               parent_->engine()->registry().get<PlatformFFI>().core().mainHasGpuTextureRender();
    } catch (const std::exception&) {
        return false;
    }
}

void TextureModel::tryCreateTexture(int display)
{
    if (!pixelbufferTextures_.count(display)) {
        auto texture = std::make_shared<PixelbufferTexture>(parent_->engine(), timers_);
        pixelbufferTextures_[display] = texture;
        texture->create(display, parent_->sessionId(), *this);
    }
    if (!gpuTextures_.count(display)) {
        auto texture = std::make_shared<GpuTexture>(parent_->engine(), timers_, gpuEnabled());
        gpuTextures_[display] = texture;
        texture->create(display, parent_->sessionId(), *this);
    }
}

void TextureModel::tryRemoveTexture(int display)
{
    controls_.erase(display);
    // Out of the maps at once (a new create for the display may follow);
    // kept by the model until the destroy finished.
    const auto keepUntilDestroyed = [this](std::shared_ptr<void> texture, QFuture<void> destroyed) {
        closing_.insert(texture);
        QPointer<TextureModel> self(this);
        std::weak_ptr<void> weak = texture;
        model_async::whenFinished(destroyed, [self, weak](QFuture<void>, std::exception_ptr) {
            if (self) {
                self->closing_.erase(weak.lock());
            }
        });
    };
    if (const auto it = pixelbufferTextures_.find(display); it != pixelbufferTextures_.end()) {
        auto texture = it->second;
        pixelbufferTextures_.erase(it);
        keepUntilDestroyed(texture, texture->destroy(true));
    }
    if (const auto it = gpuTextures_.find(display); it != gpuTextures_.end()) {
        auto texture = it->second;
        gpuTextures_.erase(it);
        keepUntilDestroyed(texture, texture->destroy(true));
    }
}

void TextureModel::updateCurrentDisplay(int display)
{
    if (!parent_ || !parent_->engine()) {
        return;
    }
    const PeerInfo& pi = parent_->ffiModel().pi();
    if (display == kAllDisplayValue) {
        for (int i = 0; i < pi.displays.size(); ++i) {
            tryCreateTexture(i);
        }
        return;
    }
    tryCreateTexture(display);
    for (int i = 0; i < pi.displays.size(); ++i) {
        if (i != display) {
            tryRemoveTexture(i);
        }
    }
}

void TextureModel::removeAll()
{
    std::set<int> displays;
    for (const auto& entry : controls_) {
        displays.insert(entry.first);
    }
    for (const auto& entry : pixelbufferTextures_) {
        displays.insert(entry.first);
    }
    for (const auto& entry : gpuTextures_) {
        displays.insert(entry.first);
    }
    for (const int display : displays) {
        tryRemoveTexture(display);
    }
}

namespace {

struct Chain {
    std::vector<std::function<QFuture<void>()>> steps;
    QPromise<void> promise;
};

void runFrom(const std::shared_ptr<Chain>& chain, std::size_t i)
{
    if (i >= chain->steps.size()) {
        chain->promise.finish();
        return;
    }
    model_async::whenFinished(chain->steps[i](), [chain, i](QFuture<void>, std::exception_ptr) { runFrom(chain, i + 1); });
}

} // namespace

QFuture<void> TextureModel::onRemotePageDispose(bool closeSession)
{
    // One after the other, each texture kept alive until its destroy finished.
    auto chain = std::make_shared<Chain>();
    // The model owns the textures; a texture gone with it is skipped.
    const auto step = [closeSession](auto weak) {
        return [weak, closeSession] {
            auto texture = weak.lock();
            return texture ? texture->destroy(closeSession) : model_async::ready();
        };
    };
    for (const auto& entry : pixelbufferTextures_) {
        chain->steps.push_back(step(std::weak_ptr<PixelbufferTexture>(entry.second)));
    }
    for (const auto& entry : gpuTextures_) {
        chain->steps.push_back(step(std::weak_ptr<GpuTexture>(entry.second)));
    }
    chain->promise.start();
    QFuture<void> done = chain->promise.future();
    runFrom(chain, 0);
    return done;
}

} // namespace app
