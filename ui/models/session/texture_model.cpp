/*
 * Gives each display of a session an RGBA texture and, where the core can render into one, a GPU
 * texture, and tracks which of the two ids the view shows. A creation asks the plugin for a
 * texture, reports its id to the model, then asks for the address or output handle and registers
 * that with the core. A destroy goes the other way: it withdraws the registration, pauses, then
 * closes the texture on the plugin. The steps are coroutines, so a display may be removed between
 * any two of them; after each answer the code locks its weak reference again and checks
 * `dropped_`. The model's maps own the textures, and a running close holds its own reference.
 */
#include "models/session/texture_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/channel_call.h"
#include "models/base/future_coroutine.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"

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

// A future that finishes `ms` from now on the given timers; `timer` holds
// the wait, and its end cancels it.
QFuture<void> pause(QObject* owner, SessionTimers& timers, int ms, std::unique_ptr<SessionTimers::Handle>& timer)
{
    return coro::fromCallback<void>(owner, [&](auto resolve, auto) { timer = timers.start(ms, resolve); });
}

// A destroyed texture's end on the plugin side: the pause for a frame in
// flight (when `pauseOn` is given), then the plugin's close call. False when
// the pause was cut short and nothing is to be closed. A close that fails
// still ends the texture; the window's end (Canceled) passes on.
QFuture<bool> closeOnPlugin(QObject* owner, QPointer<engine::Engine> engine, std::shared_ptr<SessionTimers> pauseOn,
                            QString channel, QString method, QVariantMap argument)
{
    // Kept in this coroutine's frame so that the handle lasts through the wait; a handle that
    // ended sooner would cancel the pause.
    std::unique_ptr<SessionTimers::Handle> timer;
    if (pauseOn) {
        try {
            co_await pause(owner, *pauseOn, 100, timer);
        } catch (const std::exception&) {
            co_return false;
        }
    }
    try {
        co_await callChannel(engine, channel, method, argument);
    } catch (const coro::Canceled&) {
        throw; // the window went: nothing was closed
    } catch (const std::exception&) {
    }
    co_return true;
}

// The texture's destroy, or a finished future for a texture already gone.
template <class Texture> QFuture<void> destroyIfThere(const std::weak_ptr<Texture>& weak, bool unregisterNative)
{
    // The lock only has to last for the call: a destroy with something to close hands a shared
    // pointer of its own to the closing coroutine.
    const auto texture = weak.lock();
    return texture ? texture->destroy(unregisterNative) : coro::ready();
}

} // namespace

// Both ids are kept whatever the type, so a switch needs no new texture. With RGBA id 5 and GPU id
// 9, `true` shows 9 and `false` goes back to 5; a kind that has no id yet shows -1.
void TextureControl::setTextureType(bool isGpu)
{
    isGpuTexture = isGpu;
    textureId = isGpu ? gpuTextureId : rgbaTextureId;
}

// A new RGBA id is stored but stays hidden while the GPU type is chosen: with GPU id 9 shown,
// setting 6 here leaves `textureId` at 9 until the type changes.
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

PixelbufferTexture::PixelbufferTexture(TextureModel& model, engine::Engine* engine,
                                       std::shared_ptr<SessionTimers> timers)
    : model_(&model), engine_(engine), timers_(std::move(timers))
{
}

// The key is fetched here, ahead of the plugin call, so a destroy can name the texture even while
// the plugin's answer is outstanding. If fetching it fails, `textureKey_` stays -1 and
// `sessionId_` stays unset, and a later destroy finds nothing to close.
void PixelbufferTexture::create(int display, const QUuid& sessionId)
{
    if (!engine_ || !model_) {
        return;
    }
    display_ = display;
    try {
        textureKey_ = coreOf(*engine_).getNextTextureKey();
    } catch (const std::exception& e) {
        log(QStringLiteral("get_next_texture_key failed: ") + coro::errorText(e));
        return;
    }
    sessionId_ = sessionId;
    peerId_ = model_->session() ? model_->session()->id() : QString();
    // Static and given copies, because the texture may be gone when the coroutine resumes and
    // members must not be reached through `this`. The weak pointer needs the texture to be held by
    // a shared pointer already.
    made(model_.data(), weak_from_this(), engine_, textureKey_, display, sessionId);
}

QFuture<void> PixelbufferTexture::made(TextureModel* owner, std::weak_ptr<PixelbufferTexture> weak,
                                       QPointer<engine::Engine> engine, int key, int display, QUuid sessionId)
{
    const QVariantMap keyArgument{{QStringLiteral("key"), key}};
    // -1 stands for no id, both when the call fails and when the answer is invalid.
    qint64 id = -1;
    try {
        const QVariant answer = co_await callChannel(engine, pixelpost(), QStringLiteral("createTexture"), keyArgument);
        if (answer.isValid()) {
            id = answer.toLongLong();
        }
    } catch (const coro::Canceled&) {
        co_return; // the window went
    } catch (const std::exception&) {
    }
    {
        // The strong reference is confined to this block, so the creation does not keep the
        // texture alive during the next plugin call.
        const auto self = weak.lock();
        if (!self) {
            co_return;
        }
        // Stored before the check for a dropped texture, so the log line of a destroy still under
        // way can name the id.
        self->textureId_ = id;
        if (id == -1 || self->dropped_) {
            co_return;
        }
    }
    owner->setRgbaTextureId(display, int(id));
    QVariant pointer;
    try {
        pointer = co_await callChannel(engine, pixelpost(), QStringLiteral("getTexturePtr"), keyArgument);
    } catch (const coro::Canceled&) {
        co_return;
    } catch (const std::exception&) {
    }
    // Locked and checked a second time: the display may have been removed during the wait, and
    // registering its address now would undo the withdrawal its destroy has made.
    const auto self = weak.lock();
    if (!self || self->dropped_) {
        co_return;
    }
    if (!pointer.isValid() || !engine) {
        log(QStringLiteral("getTexturePtr gave no pointer for display %1").arg(display));
        co_return;
    }
    const quint64 address = pointer.toULongLong();
    try {
        engine->registry().get<PlatformFFI>().registerPixelbufferTexture(sessionId, display, address);
    } catch (const std::exception& e) {
        log(QStringLiteral("registering the texture failed: ") + coro::errorText(e));
        co_return;
    }
    log(QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
            .arg(self->peerId_)
            .arg(display)
            .arg(id)
            .arg(address));
}

// Runs the close at most once at a time. A call made while one is running gets a finished future,
// not the end of the running close, so only the first caller can wait for it.
QFuture<void> PixelbufferTexture::destroy(bool unregisterNative)
{
    // Set ahead of the early return, so that a creation still waiting stops even when there is
    // nothing to close here.
    dropped_ = true;
    if (destroying_ || textureKey_ == -1 || !sessionId_ || !engine_ || !model_) {
        return coro::ready();
    }
    destroying_ = true;
    // With the core left untold there is no withdrawal to wait out, so no timers are passed and
    // the close call goes out without the pause.
    if (!unregisterNative) {
        return closed(model_.data(), shared_from_this(), nullptr);
    }
    try {
        // Address 0 takes the place of the registered one. This has to precede the pause and the
        // close, or the core could go on drawing into a texture the plugin has released. A failure
        // is logged and the close still follows.
        engine_->registry().get<PlatformFFI>().registerPixelbufferTexture(*sessionId_, display_, 0);
    } catch (const std::exception& e) {
        log(QStringLiteral("withdrawing a texture failed: ") + coro::errorText(e));
    }
    return closed(model_.data(), shared_from_this(), timers_);
}

// A frame the core started before the withdrawal gets 100 ms to land
// (`pauseOn` given). The texture lives until it is closed, or the model went.
QFuture<void> PixelbufferTexture::closed(TextureModel* owner, std::shared_ptr<PixelbufferTexture> self,
                                         std::shared_ptr<SessionTimers> pauseOn)
{
    if (!co_await closeOnPlugin(owner, self->engine_, std::move(pauseOn), pixelpost(), QStringLiteral("closeTexture"),
                                {{QStringLiteral("key"), self->textureKey_}})) {
        co_return;
    }
    log(QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
            .arg(self->peerId_)
            .arg(self->display_)
            .arg(self->textureId_.value_or(-1)));
    // A key of -1 makes later destroys return at once, so the same key is not closed twice.
    self->textureKey_ = -1;
    self->destroying_ = false;
}

GpuTexture::GpuTexture(TextureModel& model, engine::Engine* engine, std::shared_ptr<SessionTimers> timers, bool enabled)
    : model_(&model), engine_(engine), timers_(std::move(timers)), enabled_(enabled)
{
}

// Unlike the pixel buffer there is no key to fetch first; the plugin picks the id. When not
// enabled, the object is an inert entry in the model's map: create and destroy both return without
// calling the plugin.
void GpuTexture::create(int display, const QUuid& sessionId)
{
    if (!enabled_ || !engine_ || !model_) {
        return;
    }
    sessionId_ = sessionId;
    display_ = display;
    peerId_ = model_->session() ? model_->session()->id() : QString();
    made(model_.data(), weak_from_this(), engine_, display, sessionId);
}

QFuture<void> GpuTexture::made(TextureModel* owner, std::weak_ptr<GpuTexture> weak, QPointer<engine::Engine> engine,
                               int display, QUuid sessionId)
{
    QVariant registered;
    try {
        registered = co_await callChannel(engine, surfacepost(), QStringLiteral("registerTexture"));
    } catch (const coro::Canceled&) {
        co_return;
    } catch (const std::exception& e) {
        log(QStringLiteral("Failed to register gpu texture:") + coro::errorText(e));
        co_return;
    }
    QVariantMap idArgument;
    bool unclaimed = false;
    {
        const auto self = weak.lock();
        if (self) {
            // The raw answer is kept for the destroy log, apart from `textureId_`, which goes back
            // to -1 after the close.
            self->registeredId_ = registered;
        }
        if (!registered.isValid()) {
            co_return;
        }
        // Decides who closes the texture. `textureId_` is set only when the texture is still
        // wanted; otherwise it stays -1, an earlier destroy has returned without closing, and this
        // coroutine must do it.
        unclaimed = !self || self->dropped_;
        if (!unclaimed) {
            self->textureId_ = registered.toInt();
            idArgument.insert(QStringLiteral("id"), self->textureId_);
            owner->setGpuTextureId(display, self->textureId_);
        }
    }
    if (unclaimed) {
        // Asked to go before the plugin answered: its destroy had no id to
        // close, and the plugin would keep the texture for the window's
        // life. The core never had it, so closing it on the plugin is all.
        co_await closeOnPlugin(owner, engine, nullptr, surfacepost(), QStringLiteral("unregisterTexture"),
                               {{QStringLiteral("id"), registered.toInt()}});
        co_return;
    }
    std::optional<qint64> output;
    try {
        const QVariant answer = co_await callChannel(engine, surfacepost(), QStringLiteral("output"), idArgument);
        if (answer.isValid()) {
            output = answer.toLongLong();
        }
    } catch (const coro::Canceled&) {
        co_return;
    } catch (const std::exception&) {
    }
    // Returning is enough here: by now `textureId_` was set, so a destroy that came during the
    // wait had the id and closes the texture itself.
    const auto self = weak.lock();
    if (!self || self->dropped_) {
        co_return;
    }
    if (output) {
        self->output_ = output;
    }
    // Without an output handle nothing is registered with the core, yet the texture and its id
    // stay and the log line shows "null".
    if (self->output_ && engine) {
        try {
            engine->registry().get<PlatformFFI>().registerGpuTexture(sessionId, display, quint64(*self->output_));
        } catch (const std::exception& e) {
            log(QStringLiteral("registering the gpu texture failed: ") + coro::errorText(e));
        }
    }
    log(QStringLiteral("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
            .arg(self->peerId_)
            .arg(display)
            .arg(self->textureId_)
            .arg(self->output_ ? QString::number(*self->output_) : QStringLiteral("null")));
}

QFuture<void> GpuTexture::destroy(bool unregisterNative)
{
    dropped_ = true;
    // An id of -1 covers a plugin that has not answered yet; `dropped_`, set just above, then
    // makes the creation do the closing.
    if (destroying_ || !enabled_ || !sessionId_ || textureId_ == -1 || !engine_ || !model_) {
        return coro::ready();
    }
    destroying_ = true;
    if (!unregisterNative) {
        return closed(model_.data(), shared_from_this(), nullptr);
    }
    try {
        // Output 0 withdraws the handle, before the pause and the close for the same reason as
        // with the pixel buffer.
        engine_->registry().get<PlatformFFI>().registerGpuTexture(*sessionId_, display_, 0);
    } catch (const std::exception& e) {
        log(QStringLiteral("withdrawing a texture failed: ") + coro::errorText(e));
    }
    return closed(model_.data(), shared_from_this(), timers_);
}

QFuture<void> GpuTexture::closed(TextureModel* owner, std::shared_ptr<GpuTexture> self,
                                 std::shared_ptr<SessionTimers> pauseOn)
{
    if (!co_await closeOnPlugin(owner, self->engine_, std::move(pauseOn), surfacepost(),
                                QStringLiteral("unregisterTexture"), {{QStringLiteral("id"), self->textureId_}})) {
        co_return;
    }
    log(QStringLiteral("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
            .arg(self->peerId_)
            .arg(self->display_)
            .arg(self->registeredId_.toString())
            .arg(self->output_ ? QString::number(*self->output_) : QStringLiteral("null")));
    self->textureId_ = -1;
    self->destroying_ = false;
}

// The session is remembered in a guarded pointer and is not the QObject parent, so it does not
// delete the model, and `parent_` turns null when the session goes first.
TextureModel::TextureModel(FFI* parent) : QObject(nullptr), parent_(parent), timers_(loopTimers()) {}

TextureModel::~TextureModel() = default;

// Null for a display without an entry. The pointer leads into the map: other displays coming or
// going leave it valid, but removing this display ends it.
const TextureControl* TextureModel::control(int display) const
{
    const auto it = controls_.find(display);
    return it == controls_.end() ? nullptr : &it->second;
}

void TextureModel::ensureControl(int display)
{
    controls_.try_emplace(display);
}

// The signal goes out on every call, even if the shown id stays the same, as when an RGBA id
// arrives while the GPU type is chosen.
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
    // Without support for several UI sessions, the type also goes to the display now shown. If a
    // call names display 0 while display 2 is current, both controls get the type and both are
    // signalled.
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

// A value given by the setter wins. Otherwise the core is asked each time and the answer is not
// stored; a missing session or engine, or a failing core, counts as no.
bool TextureModel::gpuEnabled()
{
    if (gpuEnabled_) {
        return *gpuEnabled_;
    }
    try {
        return parent_ && parent_->engine() &&
               coreOf(*parent_->engine()).mainHasGpuTextureRender();
    } catch (const std::exception&) {
        return false;
    }
}

// Does nothing for a kind the display already has, so repeated calls are harmless. The caller must
// have checked `parent_` and its engine, which are used here unchecked.
void TextureModel::tryCreateTexture(int display)
{
    if (!pixelbufferTextures_.count(display)) {
        auto texture = std::make_shared<PixelbufferTexture>(*this, parent_->engine(), timers_);
        // Into the map before `create`, since the map is the lasting owner; the creation itself
        // holds only a weak pointer.
        pixelbufferTextures_[display] = texture;
        texture->create(display, parent_->sessionId());
    }
    if (!gpuTextures_.count(display)) {
        auto texture = std::make_shared<GpuTexture>(*this, parent_->engine(), timers_, gpuEnabled());
        gpuTextures_[display] = texture;
        texture->create(display, parent_->sessionId());
    }
}

void TextureModel::tryRemoveTexture(int display)
{
    controls_.erase(display);
    // Out of the maps at once (a new create for the display may follow);
    // a destroy that runs keeps its texture until it is closed.
    if (const auto it = pixelbufferTextures_.find(display); it != pixelbufferTextures_.end()) {
        // This copy keeps the texture alive after the erase, until `destroy` has taken its own
        // reference or found nothing to close.
        const auto texture = it->second;
        pixelbufferTextures_.erase(it);
        texture->destroy(true);
    }
    if (const auto it = gpuTextures_.find(display); it != gpuTextures_.end()) {
        const auto texture = it->second;
        gpuTextures_.erase(it);
        texture->destroy(true);
    }
}

// With three displays, 1 creates textures for 1 and removes those of 0 and 2, while
// `kAllDisplayValue` creates for 0, 1 and 2 and removes none.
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
    // Collected first because `tryRemoveTexture` erases from all three maps, which would break a
    // loop running over them. The set also merges a display found in several maps.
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

// Works on weak copies of the maps' entries, since the maps may change during the waits. The
// entries themselves are not erased here.
QFuture<void> TextureModel::onRemotePageDispose(bool closeSession)
{
    std::vector<std::weak_ptr<PixelbufferTexture>> pixelbuffers;
    for (const auto& entry : pixelbufferTextures_) {
        pixelbuffers.push_back(entry.second);
    }
    std::vector<std::weak_ptr<GpuTexture>> gpus;
    for (const auto& entry : gpuTextures_) {
        gpus.push_back(entry.second);
    }
    return destroyInTurn(std::move(pixelbuffers), std::move(gpus), closeSession);
}

// One after the other, each whatever the previous one's end; the model owns
// the textures, and one gone by its turn is skipped.
QFuture<void> TextureModel::destroyInTurn(std::vector<std::weak_ptr<PixelbufferTexture>> pixelbuffers,
                                          std::vector<std::weak_ptr<GpuTexture>> gpus, bool closeSession)
{
    // The waits add up: two displays with both kinds of texture and `closeSession` set take four
    // pauses of 100 ms, at least 400 ms.
    for (const auto& texture : pixelbuffers) {
        try {
            co_await destroyIfThere(texture, closeSession);
        } catch (const std::exception&) {
        }
    }
    for (const auto& texture : gpus) {
        try {
            co_await destroyIfThere(texture, closeSession);
        } catch (const std::exception&) {
        }
    }
}

} // namespace app
